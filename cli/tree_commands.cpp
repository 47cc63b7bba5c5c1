/*
 * Implements two commands on the share tree: ls prints one folder's entries and link prints one
 * file's download link. Both load the context from the configuration path, resolve the name with
 * FindTreeItem and check whether the item is a folder before doing anything else. For a deferred
 * tree, link first saves the file into the signed-in account while holding the data folder lock.
 * It then prints the file server's address on stdout and, on stderr, the User-Agent that
 * downloading it needs.
 */
#include <iostream>
#include <memory>

#include "app/account_downloads.h"
#include "app/account_route.h"
#include "app/data_folder_lock.h"
#include "app/file_commands.h"
#include "cli/arguments.h"
#include "cli/cli_context.h"
#include "cli/commands.h"
#include "support/http_request.h"

namespace corvane::cli {

void LsCommand::Define(CLI::App& app) {
    app.footer("Sub-folders come first, with a trailing \"/\", then files.");
    app.add_option("FOLDER", folder_,
                   "a folder of the share tree (\"/\"-separated; none: the root)");
}

// A configuration that cannot be loaded ends with kExitUsage; an unknown name or a file given
// where a folder is wanted ends with kExitFailed.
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
    // Rows come out in the order ListFileRows returns them; only folders get the trailing "/",
    // which is what tells them apart from files in the output.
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
    // When the tree is not deferred, its links are known as they stand, so the link is printed at
    // once and no account or lock is needed.
    if (!AccountDownloads::TreeIsDeferred(commands)) {
        std::cout << commands.DownloadLinkOf(file.path) << std::endl;
        return kExitOk;
    }
    return SavedFileLink(context, commands, file.path);
}

int LinkCommand::SavedFileLink(const CliContext& context, const FileCommands& commands,
                               const std::string& path) {
    // The file is saved into the account first: its copy's link needs the
    // account, the file server's address it leads to does not.
    const DataFolderLock lock =
        DataFolderLock::Acquire(context.folders.dataDir, DataFolderLock::Wait::No);
    // Wait::No: when another process holds the data folder, the command fails at once with the
    // lock's error and does not wait for it.
    if (!lock.Held()) {
        PrintError(lock.Error());
        return kExitFailed;
    }
    HttpClient http;
    std::unique_ptr<AccountRoute> route = SignedInRoute(context, http);
    if (!route) {
        PrintError("这个分享通过网盘账号解析, 文件要先转存才有链接: 请先登录 (" +
                   std::string(kSignInHint) + ")");
        return kExitFailed;
    }
    // The path is split at its last slash into folder and file name; for example "docs/a/b.txt"
    // gives the folder "docs/a" and the name "b.txt".
    const std::size_t slash = path.rfind('/');
    std::string userAgent, reason;
    const std::string address = SavedFileAddress(
        *route, commands, commands.RequestForFile(path.substr(0, slash), path.substr(slash + 1)),
        userAgent, reason);
    // An empty address means the save or the lookup failed, and reason then says why.
    if (address.empty()) {
        PrintError(reason);
        return kExitFailed;
    }
    std::cout << address << std::endl;
    std::cerr
        << "这是文件服务器的地址, 不需要登录信息, 约 8 小时内有效; 下载时请用 User-Agent: "
        << userAgent << " (例如 curl -A '" << userAgent
        << "' -o 文件名 '地址')。文件的网盘副本保留到下次 corvane-cli get 或 corvane-cli clean"
        << std::endl;
    return kExitOk;
}

}  // namespace corvane::cli
