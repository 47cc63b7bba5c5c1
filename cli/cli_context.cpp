/*
 * Builds the context every subcommand shares: the settings read from the --config file, the
 * executable's folder and the data folders derived from them. On top of that it offers error
 * printing, a check that a share tree exists, the mapping of a command-line item to a path inside
 * the share folder, and the account route for the stored cookies.
 */
#include "cli/cli_context.h"

#include <filesystem>
#include <iostream>
#include <system_error>

#include "account/account_store.h"
#include "app/account_route.h"

namespace corvane::cli {

namespace fs = std::filesystem;

bool LoadContext(const std::string& configPath, CliContext& context) {
    context.executableDir = ExecutableDir();
    SettingsResult loaded = LoadSettings(configPath, context.executableDir);
    if (!loaded.ok) {
        PrintError("设置文件有误: " + loaded.error);
        return false;
    }
    // Warnings are printed but do not stop the command.
    for (const std::string& warning : loaded.warnings) PrintError("设置文件警告: " + warning);
    context.settings = std::move(loaded.settings);
    context.settingsPath = loaded.path;
    // The folders come from the data folder the loaded settings name, so they are set only after
    // the settings succeed.
    context.folders = MakeAppFolders(DataDir(context.settings, context.executableDir));
    return true;
}

void PrintError(const std::string& message) {
    std::cerr << "corvane-cli: " << message << "\n";
}

bool HaveShareTree(const CliContext& context, std::string& error) {
    std::error_code ec;
    if (fs::is_directory(context.folders.shareFolder, ec)) return true;
    error = "还没有解析过分享 (" + context.folders.shareFolder +
            " 不存在): 请先运行 corvane-cli resolve LINK";
    return false;
}

bool FindTreeItem(const CliContext& context, const std::string& item, TreeItem& found,
                  std::string& error) {
    if (!HaveShareTree(context, error)) return false;
    // Only a leading slash marks an absolute path; this is checked before the item is split.
    if (!item.empty() && item[0] == '/') {
        error = "项目须是分享目录中的相对路径: " + item;
        return false;
    }
    std::string relative;
    std::size_t start = 0;
    // Using <= also handles the text after the last slash; empty parts are skipped, so "a//b/"
    // maps to "/a/b" and "" to the share folder itself.
    while (start <= item.size()) {
        std::size_t end = item.find('/', start);
        if (end == std::string::npos) end = item.size();
        const std::string component = item.substr(start, end - start);
        start = end + 1;
        if (component.empty()) continue;
        if (component == "." || component == "..") {
            error = "项目须是分享目录中的相对路径: " + item;
            return false;
        }
        relative += "/" + component;
    }
    found.path = context.folders.shareFolder + relative;
    std::error_code ec;
    // symlink_status does not follow links, so a link counts as present and is never taken for a
    // folder.
    const fs::file_status status = fs::symlink_status(found.path, ec);
    if (ec || !fs::exists(status)) {
        error = "分享目录中没有这一项: " + item;
        return false;
    }
    found.isFolder = fs::is_directory(status);
    return true;
}

std::unique_ptr<AccountRoute> SignedInRoute(const CliContext& context, HttpClient& http) {
    const AccountStore::Loaded loaded =
        AccountStore(AccountStore::PathIn(context.folders.dataDir)).Load();
    // Any status but kOk (no file, unreadable, malformed) gives null, which callers treat as
    // signed out.
    if (loaded.status != AccountStore::Status::kOk) return nullptr;
    return std::make_unique<AccountRoute>(http, context.settings, loaded.cookie,
                                          context.folders.shareFolder);
}

}  // namespace corvane::cli
