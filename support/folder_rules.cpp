/*
 * Decides where settings and data live. DetectFolderLayout chooses portable or installed from
 * marker files beside the executable. DefaultSettingsFile and DefaultDataDir follow that choice,
 * and for an installed layout build their paths from an XdgEnvironment through BaseFolder.
 * FromProcess fills that struct from the process; the rules read only the struct they are given.
 */
#include "support/folder_rules.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace corvane {

namespace fs = std::filesystem;

namespace {

std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string HomeFromPasswordDatabase() {
    // getpwuid_r writes the entry's strings into this caller-owned buffer. An entry that does not
    // fit in 16384 bytes makes the call fail, which gives an empty home.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // A nonzero return is an error. A zero return with found null means the user has no entry;
    // either way the home is empty.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir)
        return {};
    return found->pw_dir;
}

// $XDG_..._HOME when absolute (the base directory rules ignore a relative
// one), else HOME/fallback; empty without a home.
std::string BaseFolder(const std::string& variable, const std::string& home, const char* fallback) {
    // For example, XDG_CONFIG_HOME "conf" is relative and ignored, so with home "/h" the base
    // becomes "/h/.config".
    if (!variable.empty() && fs::path(variable).is_absolute()) return variable;
    if (home.empty()) return {};
    return (fs::path(home) / fallback).string();
}

}  // namespace

XdgEnvironment XdgEnvironment::FromProcess() {
    XdgEnvironment env;
    env.home = Variable("HOME");
    if (env.home.empty()) env.home = HomeFromPasswordDatabase();
    env.configHome = Variable("XDG_CONFIG_HOME");
    env.dataHome = Variable("XDG_DATA_HOME");
    return env;
}

FolderLayout DetectFolderLayout(const std::string& executableDir) {
    std::error_code ec;
    for (const char* marker : {"corvane.toml", "libxldl.so"}) {
        // With the error_code overload, a failing check does not throw; it counts as absent, so
        // the layout falls back to Installed.
        if (fs::exists(fs::path(executableDir) / marker, ec)) return FolderLayout::Portable;
    }
    return FolderLayout::Installed;
}

std::string DefaultSettingsFile(const std::string& executableDir, const XdgEnvironment& env) {
    if (DetectFolderLayout(executableDir) == FolderLayout::Portable)
        return (fs::path(executableDir) / "corvane.toml").string();
    const std::string base = BaseFolder(env.configHome, env.home, ".config");
    return base.empty() ? std::string() : (fs::path(base) / "corvane" / "corvane.toml").string();
}

std::string DefaultDataDir(const std::string& executableDir, const XdgEnvironment& env) {
    if (DetectFolderLayout(executableDir) == FolderLayout::Portable) return executableDir;
    const std::string base = BaseFolder(env.dataHome, env.home, ".local/share");
    // Without any home the executable's folder is all that is left.
    return base.empty() ? executableDir : (fs::path(base) / "corvane").string();
}

}  // namespace corvane
