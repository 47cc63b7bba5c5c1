#include <iostream>

#include "app/file_commands.h"
#include "cli/arguments.h"
#include "cli/cli_context.h"
#include "cli/commands.h"

namespace corvane::cli {

void LsCommand::Define(CLI::App& app) {
    app.footer("Sub-folders come first, with a trailing \"/\", then files.");
    app.add_option("FOLDER", folder_,
                   "a folder of the share tree (\"/\"-separated; none: the root)");
}

int LsCommand::Run(const std::string& configPath) {
    CliContext context;
    if (!LoadContext(configPath, context)) return kExitUsage;
    TreeItem folder;
    std::string error;
    const std::string& name = folder_;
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

void LinkCommand::Define(CLI::App& app) {
    app.footer("The link is moved to the second download host where the settings say so.");
    app.add_option("FILE", file_, "a file of the share tree")->required()->check(kNotEmpty);
}

int LinkCommand::Run(const std::string& configPath) {
    CliContext context;
    if (!LoadContext(configPath, context)) return kExitUsage;
    TreeItem file;
    std::string error;
    if (!FindTreeItem(context, file_, file, error)) {
        PrintError(error);
        return kExitFailed;
    }
    if (file.isFolder) {
        PrintError("是文件夹, 不是文件: " + file_);
        return kExitFailed;
    }
    const FileCommands commands(context.folders, context.settings.rewriteFrom,
                                context.settings.rewriteTo);
    std::cout << commands.DownloadLinkOf(file.path) << std::endl;
    return kExitOk;
}

}  // namespace corvane::cli
