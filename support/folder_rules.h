#pragma once

#include <string>

namespace corvane {

// Where Corvane keeps its settings and data. A build tree or a portable copy
// keeps both next to the executable; an installed Corvane, whose executable
// lies in a shared bin/ folder, follows the XDG base directories.
enum class FolderLayout { Portable, Installed };

// The environment the rules read.
struct XdgEnvironment {
    std::string home;        // $HOME, else the password database's entry
    std::string configHome;  // $XDG_CONFIG_HOME
    std::string dataHome;    // $XDG_DATA_HOME

    static XdgEnvironment FromProcess();
};

// Portable when the executable's folder holds corvane.toml or the engine
// library (a portable copy carries its engine, a build tree builds it there);
// installed otherwise.
FolderLayout DetectFolderLayout(const std::string& executableDir);

// The settings file read when neither --config nor $CORVANE_CONFIG names one:
// portable, corvane.toml next to the executable; installed,
// $XDG_CONFIG_HOME/corvane/corvane.toml (~/.config when the variable is unset
// or not absolute). Empty when there is no home to look in.
std::string DefaultSettingsFile(const std::string& executableDir, const XdgEnvironment& env);

// The folder of 分享目录, 下载目录 and the account store when the settings name
// none: portable, the executable's folder; installed, $XDG_DATA_HOME/corvane
// (~/.local/share when the variable is unset or not absolute).
std::string DefaultDataDir(const std::string& executableDir, const XdgEnvironment& env);

}  // namespace corvane
