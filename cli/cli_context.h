#pragma once

#include <string>

#include "app/share_tree.h"
#include "support/settings.h"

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

// False with the message when there is no share tree to work on yet.
bool HaveShareTree(const CliContext& context, std::string& error);

}  // namespace corvane::cli
