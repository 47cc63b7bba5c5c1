#include <iostream>

#include "app/file_commands.h"
#include "cli/arguments.h"
#include "cli/cli_context.h"
#include "cli/commands.h"

namespace corvane::cli {

const char* LsCommand::Usage() {
    return "usage: corvane-cli [--config FILE] ls [FOLDER]\n"
           "  Lists a folder of the share tree (\"/\"-separated, relative; none: the root):\n"
           "  sub-folders first, with a trailing \"/\", then files.\n";
}

int LsCommand::Run(const std::vector<std::string>& arguments, const std::string& configPath) {
    const ParsedArguments parsed = ParseArguments(arguments, {});
    if (parsed.help) {
        std::cout << Usage();
        return kExitOk;
    }
    if (!parsed.error.empty()) return UsageError(parsed.error, Usage());
    if (parsed.positional.size() > 1) return UsageError("ls takes at most one FOLDER", Usage());

    CliContext context;
    if (!LoadContext(configPath, context)) return kExitUsage;
    TreeItem folder;
    std::string error;
    const std::string name = parsed.positional.empty() ? std::string() : parsed.positional[0];
    if (!FindTreeItem(context, name, folder, error)) {
        PrintError(error);
        return kExitFailed;
    }
    if (!folder.isFolder) {
        PrintError("不是文件夹: " + name);
        return kExitFailed;
    }
    for (const FileRow& row : ListFileRows(folder.path))
        std::cout << row.name << (row.IsFolder() ? "/" : "") << "\n";
    return kExitOk;
}

const char* LinkCommand::Usage() {
    return "usage: corvane-cli [--config FILE] link FILE\n"
           "  Prints the download link of a file of the share tree, moved to the second\n"
           "  download host where the settings say so.\n";
}

int LinkCommand::Run(const std::vector<std::string>& arguments, const std::string& configPath) {
    const ParsedArguments parsed = ParseArguments(arguments, {});
    if (parsed.help) {
        std::cout << Usage();
        return kExitOk;
    }
    if (!parsed.error.empty()) return UsageError(parsed.error, Usage());
    if (parsed.positional.size() != 1) return UsageError("link takes one FILE", Usage());

    CliContext context;
    if (!LoadContext(configPath, context)) return kExitUsage;
    TreeItem file;
    std::string error;
    if (!FindTreeItem(context, parsed.positional[0], file, error)) {
        PrintError(error);
        return kExitFailed;
    }
    if (file.isFolder) {
        PrintError("是文件夹, 不是文件: " + parsed.positional[0]);
        return kExitFailed;
    }
    const FileCommands commands(context.folders, context.settings.rewriteFrom,
                                context.settings.rewriteTo);
    std::cout << commands.DownloadLinkOf(file.path) << std::endl;
    return kExitOk;
}

}  // namespace corvane::cli
