#include "support/settings.h"

#include "support/folder_rules.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <type_traits>
#include <utility>

#include <sys/stat.h>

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

// Reads one whole-number key within [min, max]; another type or a value out
// of range is an error naming its line.
bool ReadInt(const toml::table& table, std::string_view section, std::string_view key, int min,
             int max, int& out, const std::string& source, std::string& error) {
    const toml::node* node = table.at_path(std::string(section) + "." + std::string(key)).node();
    if (node == nullptr) return true;
    const std::string where = source + ":" + std::to_string(node->source().begin.line) + ": " +
                              std::string(section) + "." + std::string(key);
    const auto* value = node->as_integer();
    if (value == nullptr) {
        error = where + " must be a whole number";
        return false;
    }
    if (value->get() < min || value->get() > max) {
        error = where + " must be between " + std::to_string(min) + " and " + std::to_string(max);
        return false;
    }
    out = static_cast<int>(value->get());
    return true;
}

// The whole file, or false when it cannot be read or is longer than the
// limit (a settings file is small; /dev/zero or a wrong path must not fill
// the memory).
bool ReadSmallFile(const std::string& path, std::string& text, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot be read";
        return false;
    }
    text.assign(kMaxSettingsFileBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) {
        error = path + ": cannot be read";
        return false;
    }
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxSettingsFileBytes) {
        error = path + ": longer than " + std::to_string(kMaxSettingsFileBytes >> 20) +
                " MiB, not a settings file";
        return false;
    }
    return true;
}

std::string LineOf(const std::string& source, const toml::node& node) {
    return source + ":" + std::to_string(node.source().begin.line) + ": ";
}

bool ReadAria2Keys(const toml::table& table, Settings& s, const std::string& source,
                   std::string& error) {
    if (const toml::node* engine = table.at_path("download.engine").node();
        engine && s.downloadEngine != "builtin" && s.downloadEngine != "aria2") {
        error = LineOf(source, *engine) + "download.engine must be \"builtin\" or \"aria2\"";
        return false;
    }
    const toml::node* node = table.at_path("aria2.endpoints").node();
    if (node == nullptr) return true;
    const toml::array* list = node->as_array();
    if (list == nullptr) {
        error = LineOf(source, *node) + "aria2.endpoints must be a list of addresses";
        return false;
    }
    for (const toml::node& item : *list) {
        const auto* url = item.as_string();
        const bool ok =
            url && (url->get().rfind("http://", 0) == 0 || url->get().rfind("https://", 0) == 0);
        if (!ok) {
            error = LineOf(source, item) +
                    "aria2.endpoints: each one is an http:// or https:// address";
            return false;
        }
        s.aria2Endpoints.push_back(url->get());
    }
    return true;
}

// Reads one boolean key; another type is an error naming its line.
bool ReadBool(const toml::table& table, std::string_view section, std::string_view key, bool& out,
              const std::string& source, std::string& error) {
    const toml::node* node = table.at_path(std::string(section) + "." + std::string(key)).node();
    if (node == nullptr) return true;
    if (const auto* value = node->as_boolean()) {
        out = value->get();
        return true;
    }
    error = source + ":" + std::to_string(node->source().begin.line) + ": " + std::string(section) +
            "." + std::string(key) + " must be true or false";
    return false;
}

std::string Where(const std::string& source, const toml::node& node) {
    return source + ":" + std::to_string(node.source().begin.line) + ": ";
}

// Keys read outside ParseSettings' table of string keys (numbers, flags,
// lists). A key missing from both is warned about as a typo.
constexpr std::pair<const char*, const char*> kOtherKeys[] = {
    {"service", "stall_timeout_seconds"}, {"service", "keep_saved_copies"},
    {"download", "connections_per_file"}, {"aria2", "endpoints"},
    {"download", "retry_window"},
};

// Names every key and table that no setting reads.
std::vector<std::string> UnknownKeys(
    const toml::table& table, const std::string& source,
    const std::vector<std::pair<const char*, const char*>>& known) {
    std::vector<std::string> warnings;
    for (const auto& [section, node] : table) {
        const std::string name(section.str());
        const bool knownSection =
            std::any_of(known.begin(), known.end(), [&](const auto& k) { return name == k.first; });
        if (!knownSection || !node.is_table()) {
            if (!knownSection)
                warnings.push_back(Where(source, node) + "unknown " +
                                   (node.is_table() ? "table [" + name + "]" : "key " + name) +
                                   " (ignored)");
            continue;
        }
        for (const auto& [key, value] : *node.as_table()) {
            const std::string keyName(key.str());
            const bool knownKey =
                std::any_of(std::begin(known), std::end(known),
                            [&](const auto& k) { return name == k.first && keyName == k.second; });
            if (!knownKey)
                warnings.push_back(Where(source, value) + "unknown key " + name + "." + keyName +
                                   " (ignored)");
        }
    }
    return warnings;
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
        {"service", "passport_base_url", &s.passportBaseUrl},
        {"service", "link_route", &s.linkRoute},
        {"service", "save_folder", &s.saveFolder},
        {"download", "user_agent", &s.userAgent},
        {"proxy", "address", &s.proxyAddress},
        {"proxy", "user", &s.proxyUser},
        {"proxy", "password", &s.proxyPassword},
        {"download", "rewrite_from", &s.rewriteFrom},
        {"download", "rewrite_to", &s.rewriteTo},
        {"download", "engine", &s.downloadEngine},
        {"aria2", "secret", &s.aria2Secret},
        {"aria2", "dir", &s.aria2Dir},
        {"app", "data_dir", &s.dataDir},
        {"app", "forum_name", &s.forumName},
        {"app", "forum_url", &s.forumUrl},
    };
    for (const Key& k : keys) {
        if (!ReadString(table, k.section, k.key, *k.out, sourceName, result.error)) return result;
    }
    if (!ReadInt(table, "service", "stall_timeout_seconds", kMinStallTimeoutSeconds,
                 kMaxStallTimeoutSeconds, s.stallTimeoutSeconds, sourceName, result.error))
        return result;
    if (!ReadAria2Keys(table, s, sourceName, result.error)) return result;
    if (!ReadBool(table, "service", "keep_saved_copies", s.keepSavedCopies, sourceName,
                  result.error) ||
        !ReadInt(table, "download", "connections_per_file", 0, 64, s.connectionsPerFile, sourceName,
                 result.error))
        return result;
    if (s.linkRoute != "auto" && s.linkRoute != "share" && s.linkRoute != "save") {
        const toml::node* node = table.at_path("service.link_route").node();
        result.error = sourceName + ":" + std::to_string(node ? node->source().begin.line : 0) +
                       ": service.link_route must be \"auto\", \"share\" or \"save\"";
        return result;
    }
    if (s.saveFolder.empty() || s.saveFolder[0] != '/' ||
        s.saveFolder.find_first_of("<>|*?\\:\"") != std::string::npos ||
        s.saveFolder.find("..") != std::string::npos) {
        const toml::node* node = table.at_path("service.save_folder").node();
        result.error =
            sourceName + ":" + std::to_string(node ? node->source().begin.line : 0) +
            ": service.save_folder must be an absolute folder without < > | * ? \\ : \" or ..";
        return result;
    }
    if (s.userAgent.find_first_of("\r\n") != std::string::npos) {
        result.error = sourceName + ": download.user_agent must be one line";
        return result;
    }
    if (!ReadInt(table, "download", "retry_window", 0, 86400, s.downloadRetryWindowSeconds,
                 sourceName, result.error))
        return result;
    std::vector<std::pair<const char*, const char*>> known(std::begin(kOtherKeys),
                                                           std::end(kOtherKeys));
    for (const Key& k : keys) known.emplace_back(k.section, k.key);
    result.warnings = UnknownKeys(table, sourceName, known);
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
    if (fs::is_directory(path, ec))
        return Failure(path, path + ": is a folder, not a settings file");
    std::string text;
    std::string error;
    if (!ReadSmallFile(path, text, error)) return Failure(path, error);
    SettingsResult result = ParseSettings(text, path);
    // A file holding a secret token must be private, as ssh asks of its keys.
    struct stat info {};
    if (result.ok && !result.settings.aria2Secret.empty() && ::stat(path.c_str(), &info) == 0 &&
        (info.st_mode & 077) != 0) {
        return Failure(
            path,
            path + ": holds [aria2] secret but others may read it (run: chmod 600 " + path + ")");
    }
    return result;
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
