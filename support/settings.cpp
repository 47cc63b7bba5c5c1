#include "support/settings.h"

#include "support/folder_rules.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include <toml++/toml.h>

namespace corvane {
namespace {

namespace fs = std::filesystem;

SettingsResult Failure(const std::string& path, const std::string& message) {
    SettingsResult result;
    result.path = path;
    result.error = message;
    return result;
}

// Reads one string key; a key of another type is an error naming its line.
bool ReadString(const toml::table& table, std::string_view section, std::string_view key,
                std::string& out, const std::string& source, std::string& error) {
    const toml::node* node = table.at_path(std::string(section) + "." + std::string(key)).node();
    if (node == nullptr) return true;
    if (const auto* value = node->as_string()) {
        out = value->get();
        return true;
    }
    error = source + ":" + std::to_string(node->source().begin.line) + ": " + std::string(section) +
            "." + std::string(key) + " must be a string";
    return false;
}

}  // namespace

SettingsResult ParseSettings(const std::string& text, const std::string& sourceName) {
#if TOML_EXCEPTIONS
    toml::table table;
    try {
        table = toml::parse(text, sourceName);
    } catch (const toml::parse_error& e) {
        return Failure(sourceName, sourceName + ":" + std::to_string(e.source().begin.line) + ": " +
                                       std::string(e.description()));
    }
#else
    toml::parse_result parsed = toml::parse(text, sourceName);
    if (!parsed) {
        const auto& e = parsed.error();
        return Failure(sourceName, sourceName + ":" + std::to_string(e.source().begin.line) + ": " +
                                       std::string(e.description()));
    }
    toml::table table = std::move(parsed).table();
#endif
    SettingsResult result;
    result.path = sourceName;
    Settings& s = result.settings;
    struct Key {
        const char* section;
        const char* key;
        std::string* out;
    };
    const Key keys[] = {
        {"service", "api_base_url", &s.apiBaseUrl},
        {"service", "share_link_prefix", &s.shareLinkPrefix},
        {"proxy", "address", &s.proxyAddress},
        {"proxy", "user", &s.proxyUser},
        {"proxy", "password", &s.proxyPassword},
        {"download", "rewrite_from", &s.rewriteFrom},
        {"download", "rewrite_to", &s.rewriteTo},
        {"app", "data_dir", &s.dataDir},
        {"app", "forum_name", &s.forumName},
        {"app", "forum_url", &s.forumUrl},
    };
    for (const Key& k : keys) {
        if (!ReadString(table, k.section, k.key, *k.out, sourceName, result.error)) return result;
    }
    result.ok = true;
    return result;
}

SettingsResult LoadSettings(const std::string& explicitPath, const std::string& executableDir) {
    std::string path = explicitPath;
    bool mustExist = !path.empty();
    if (path.empty()) {
        if (const char* env = std::getenv("CORVANE_CONFIG"); env != nullptr && *env != '\0') {
            path = env;
            mustExist = true;
        }
    }
    if (path.empty()) path = DefaultSettingsFile(executableDir, XdgEnvironment::FromProcess());

    std::error_code ec;
    if (!fs::exists(path, ec)) {
        if (mustExist) return Failure(path, path + ": no such settings file");
        SettingsResult defaults;
        defaults.ok = true;
        return defaults;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return Failure(path, path + ": cannot be read");
    std::ostringstream text;
    text << in.rdbuf();
    return ParseSettings(text.str(), path);
}

std::string ExecutableDir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fs::current_path(ec).string();
    return exe.parent_path().string();
}

std::string DataDir(const Settings& settings, const std::string& executableDir) {
    return settings.dataDir.empty() ? DefaultDataDir(executableDir, XdgEnvironment::FromProcess())
                                    : settings.dataDir;
}

}  // namespace corvane
