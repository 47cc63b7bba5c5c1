#pragma once

#include <memory>
#include <string>

#include "app/share_tree.h"
#include "support/settings.h"

namespace corvane {
class AccountRoute;
class HttpClient;
}  // namespace corvane

namespace corvane::cli {

// What every subcommand works with: the settings and the data folders.
struct CliContext {
    Settings settings;
    std::string settingsPath;  // the file read; empty: defaults
    std::string executableDir;
    AppFolders folders;
};

// Reads the settings; on failure prints the error (file and line) and
// returns false.
bool LoadContext(const std::string& configPath, CliContext& context);

// Prints "corvane-cli: " + message on stderr.
void PrintError(const std::string& message);

// An item of the share tree named on the command line ("a/b/c.txt", "" for
// the root). Absolute paths and "." or ".." components are refused.
struct TreeItem {
    std::string path;  // full local path
    bool isFolder = false;
};
bool FindTreeItem(const CliContext& context, const std::string& item, TreeItem& found,
                  std::string& error);

// The save route's parts for the stored account; null when signed out or
// when the store cannot be used.
std::unique_ptr<AccountRoute> SignedInRoute(const CliContext& context, HttpClient& http);

// How a user of this program signs in.
inline constexpr const char* kSignInHint = "corvane-cli login";

// False with the message when there is no share tree to work on yet.
bool HaveShareTree(const CliContext& context, std::string& error);

}  // namespace corvane::cli
