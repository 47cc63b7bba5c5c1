/*
 * Reads the program's TOML settings. LoadSettings picks the file: an explicit path, then
 * CORVANE_CONFIG, then the default location. It reads at most kMaxSettingsFileBytes of it and
 * hands the text to ParseSettings. ParseSettings parses with toml++ and fills a Settings, starting
 * from its defaults, through the Read* helpers. It stops at the first wrong type, out-of-range
 * number or invalid value with a "FILE:LINE: message" error, and only on success lists unknown
 * keys and tables as warnings with a nearest-name suggestion. LoadSettings then refuses a file
 * that holds an aria2 secret when group or others can read it.
 */
#include "support/settings.h"

#include "support/folder_rules.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

// Builds a result with ok left false and settings at their defaults, carrying only the path and
// the message.
SettingsResult Failure(const std::string& path, const std::string& message) {
    SettingsResult result;
    result.path = path;
    result.error = message;
    return result;
}

// Reads one string key; a key of another type is an error naming its line.
bool ReadString(const toml::table& table, std::string_view section, std::string_view key,
                std::string& out, const std::string& source, std::string& error) {
    // at_path joins section and key with a dot, so "service.api_base_url" reaches the key inside
    // [service]. An absent key leaves out untouched, which is how the default survives.
    const toml::node* node = table.at_path(std::string(section) + "." + std::string(key)).node();
    if (node == nullptr) return true;
    if (const auto* value = node->as_string()) {
        out = value->get();
        return true;
    }
    error = source + ":" + std::to_string(node->source().begin.line) + ": " + std::string(section) +
            "." + std::string(key) + " 应为字符串";
    return false;
}

// Reads one whole-number key within [min, max]; another type or a value out
// of range is an error naming its line.
bool ReadInt(const toml::table& table, std::string_view section, std::string_view key, int min,
             int max, int& out, const std::string& source, std::string& error) {
    const toml::node* node = table.at_path(std::string(section) + "." + std::string(key)).node();
    if (node == nullptr) return true;
    // Built before the type check so both error messages share the same "FILE:LINE: section.key"
    // prefix.
    const std::string where = source + ":" + std::to_string(node->source().begin.line) + ": " +
                              std::string(section) + "." + std::string(key);
    const auto* value = node->as_integer();
    if (value == nullptr) {
        error = where + " 应为整数";
        return false;
    }
    // The 64-bit value is compared before the cast, so a huge number is rejected rather than
    // wrapped into range. For example, connections_per_file = 65 fails against [0, 64] and
    // stall_timeout_seconds = 0 fails against [1, 3600].
    if (value->get() < min || value->get() > max) {
        error = where + " 应在 " + std::to_string(min) + " 到 " + std::to_string(max) + " 之间";
        return false;
    }
    out = static_cast<int>(value->get());
    return true;
}

// Permission failures get a fixed message; any other errno goes through strerror.
std::string WhyUnreadable(int error) {
    if (error == EACCES || error == EPERM) return "没有读取权限";
    return std::strerror(error);
}

// The whole file, or false when it cannot be read or is longer than the
// limit (a settings file is small; /dev/zero or a wrong path must not fill
// the memory).
bool ReadSmallFile(const std::string& path, std::string& text, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": 无法读取 (" + WhyUnreadable(errno) + ")";
        return false;
    }
    // The buffer is one byte longer than the limit, so a single read tells a file of exactly the
    // limit from a longer one: reading 1048577 bytes means the file is too long.
    text.assign(kMaxSettingsFileBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // Checks bad() rather than fail(), because a file shorter than the buffer sets eofbit and
    // failbit, which is the normal case here.
    if (in.bad()) {
        error = path + ": 无法读取 (" + WhyUnreadable(errno) + ")";
        return false;
    }
    // gcount is the number of bytes really read, so the text shrinks to the file's length.
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxSettingsFileBytes) {
        // kMaxSettingsFileBytes >> 20 turns bytes into MiB: 1 << 20 gives 1.
        error =
            path + ": 超过 " + std::to_string(kMaxSettingsFileBytes >> 20) + " MiB,不是设置文件";
        return false;
    }
    return true;
}

// Gives the "FILE:LINE: " prefix for a message about node.
std::string LineOf(const std::string& source, const toml::node& node) {
    return source + ":" + std::to_string(node.source().begin.line) + ": ";
}

bool ReadAria2Keys(const toml::table& table, Settings& s, const std::string& source,
                   std::string& error) {
    // downloadEngine was already filled by the string pass in ParseSettings. It is checked here
    // only when the key is present in the file, since the default value is valid.
    if (const toml::node* engine = table.at_path("download.engine").node();
        engine && s.downloadEngine != "builtin" && s.downloadEngine != "aria2") {
        error = LineOf(source, *engine) + "download.engine 应为 \"builtin\" 或 \"aria2\"";
        return false;
    }
    const toml::node* node = table.at_path("aria2.endpoints").node();
    if (node == nullptr) return true;
    const toml::array* list = node->as_array();
    if (list == nullptr) {
        error = LineOf(source, *node) + "aria2.endpoints 应为地址的列表";
        return false;
    }
    for (const toml::node& item : *list) {
        const auto* url = item.as_string();
        const bool ok =
            url && (url->get().rfind("http://", 0) == 0 || url->get().rfind("https://", 0) == 0);
        if (!ok) {
            error = LineOf(source, item) + "aria2.endpoints: 每一项都应为 http:// 或 https:// 地址";
            return false;
        }
        s.aria2Endpoints.push_back(url->get());
    }
    return true;
}

// Reads one boolean key; another type is an error naming its line.
bool ReadBool(const toml::table& table, std::string_view section, std::string_view key, bool& out,
              const std::string& source, std::string& error) {
    // Same shape as ReadString: an absent key keeps the default, and a wrong type is an error
    // naming its line.
    const toml::node* node = table.at_path(std::string(section) + "." + std::string(key)).node();
    if (node == nullptr) return true;
    if (const auto* value = node->as_boolean()) {
        out = value->get();
        return true;
    }
    error = source + ":" + std::to_string(node->source().begin.line) + ": " + std::string(section) +
            "." + std::string(key) + " 应为 true 或 false";
    return false;
}

// Gives the same "FILE:LINE: " prefix as LineOf, here for warnings.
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

// Edits (insert, delete, replace) from a to b.
std::size_t EditDistance(std::string_view a, std::string_view b) {
    // Single-row Levenshtein. row[j] holds the distance from the first i characters of a to the
    // first j of b, and diagonal keeps the previous row's row[j-1] before it is overwritten. For
    // example, "save_fodler" to "save_folder" costs 2 replacements.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            // Takes the cheapest of deletion (from above), insertion (from the left) and match or
            // replace (from the diagonal, costing 0 when the characters are equal).
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The candidate nearest to name when it is a plausible typo of it; empty otherwise.
std::string Nearest(std::string_view name, const std::vector<std::string>& candidates) {
    std::string best;
    // The allowed distance is a third of the name's length, kept between 1 and 3. "dir" allows 1
    // and the 11-character "save_fodler" allows 3.
    std::size_t bestDistance = std::max<std::size_t>(1, std::min<std::size_t>(3, name.size() / 3));
    for (const std::string& candidate : candidates) {
        const std::size_t distance = EditDistance(name, candidate);
        // Once a candidate is taken, only a strictly closer one replaces it, so on a tie the
        // earlier candidate wins. With no candidates the result stays empty.
        if (distance <= bestDistance && (best.empty() || distance < bestDistance)) {
            best = candidate;
            bestDistance = distance;
        }
    }
    return best;
}

// An empty nearest gives no suffix, so callers can append the result unconditionally.
std::string Suggestion(const std::string& nearest) {
    return nearest.empty() ? std::string() : " (是否想写 " + nearest + "?)";
}

// Names every key and table that no setting reads, in the file's line order,
// with the known name nearest to a typo.
std::vector<std::string> UnknownKeys(
    const toml::table& table, const std::string& source,
    const std::vector<std::pair<const char*, const char*>>& known) {
    // Each warning is paired with its line so the list can be sorted into file order at the end.
    std::vector<std::pair<std::uint32_t, std::string>> found;
    const auto warn = [&](const toml::node& node, const std::string& text) {
        found.emplace_back(node.source().begin.line, Where(source, node) + text);
    };
    // "[app] 下的 data_dir" for a key that belongs in another table.
    const auto home = [&known](const std::string& key) {
        // The first known section that has a key of this name wins; the result is empty when no
        // section has it.
        for (const auto& k : known)
            if (key == k.second) return "[" + std::string(k.first) + "] 下的 " + key;
        return std::string();
    };
    // Collects the known sections in first-seen order without duplicates; they are the candidates
    // for an unknown table name.
    std::vector<std::string> sections;
    for (const auto& k : known)
        if (std::find(sections.begin(), sections.end(), k.first) == sections.end())
            sections.emplace_back(k.first);
    for (const auto& [section, node] : table) {
        const std::string name(section.str());
        const bool knownSection =
            std::find(sections.begin(), sections.end(), name) != sections.end();
        // A top-level entry outside the known sections is one of two things. A whole unknown table
        // is matched against the section names. A bare key above all tables is matched to the
        // table that has a key of that name.
        if (!knownSection) {
            if (node.is_table()) {
                warn(node, "未知的表 [" + name + "],已忽略" + Suggestion(Nearest(name, sections)));
                continue;
            }
            // A key above every table: the table it belongs in, if it is known in one.
            warn(node, "未知的键 " + name + ",已忽略" + Suggestion(home(name)));
            continue;
        }
        // A known section name given as a plain value rather than a table has no keys to check
        // here.
        if (!node.is_table()) continue;
        std::vector<std::string> keys;
        for (const auto& k : known)
            if (name == k.first) keys.emplace_back(k.second);
        for (const auto& [key, value] : *node.as_table()) {
            const std::string keyName(key.str());
            if (std::find(keys.begin(), keys.end(), keyName) != keys.end()) continue;
            // An unknown key is first compared with its own section's keys. Only when none is
            // close does it fall back to naming another section that has this key, so data_dir
            // under [service] points to [app].
            const std::string nearest = Nearest(keyName, keys);
            warn(value, "未知的键 " + name + "." + keyName + ",已忽略" +
                            Suggestion(nearest.empty() ? home(keyName) : name + "." + nearest));
        }
    }
    // Sorting by line puts the warnings in file order, whatever order the table iterates in. The
    // sort is stable so entries on the same line keep their order.
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> warnings;
    for (auto& entry : found) warnings.push_back(std::move(entry.second));
    return warnings;
}

// True when line ends inside a one-line string: a quote that was opened and
// never closed, which the parser reports as a stray control character or the
// end of the input.
bool EndsInsideString(std::string_view line) {
    // quote holds the open quote character, or 0 outside any string.
    char quote = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quote == 0) {
            // Outside a string, a # starts a comment, so nothing after it can leave a string open.
            if (c == '#') return false;
            if (c == '"' || c == '\'') {
                // A multi-line string goes on legitimately.
                if (line.substr(i, 3) == std::string(3, c)) return false;
                quote = c;
            }
        } else if (quote == '"' && c == '\\') {
            ++i;
        } else if (c == quote) {
            quote = 0;
        }
    }
    return quote != 0;
}

// Returns the text of the 1-based line numbered line, without its newline, or empty when the text
// has fewer lines.
std::string LineText(std::string_view text, std::uint32_t line) {
    std::size_t start = 0;
    for (std::uint32_t at = 1; at < line; ++at) {
        start = text.find('\n', start);
        if (start == std::string_view::npos) return {};
        ++start;
    }
    // find returns npos on the last line, and min clamps that to the end of the text.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    return std::string(text.substr(start, end - start));
}

std::string ParseErrorText(std::string_view text, const std::string& sourceName,
                           const toml::source_region& where, std::string_view description) {
    const std::string head = sourceName + ":" + std::to_string(where.begin.line) + ": ";
    // A line ending inside an open quote gets an unclosed-quote message instead of the parser's
    // own description.
    if (EndsInsideString(LineText(text, where.begin.line))) return head + "引号未闭合";
    return head + "格式错误 (" + std::string(description) + ")";
}

}  // namespace

SettingsResult ParseSettings(const std::string& text, const std::string& sourceName) {
#if TOML_EXCEPTIONS
    // toml++ either throws parse_error or returns a failed parse_result, depending on
    // TOML_EXCEPTIONS; both branches build the same message.
    toml::table table;
    try {
        table = toml::parse(text, sourceName);
    } catch (const toml::parse_error& e) {
        return Failure(sourceName, ParseErrorText(text, sourceName, e.source(), e.description()));
    }
#else
    toml::parse_result parsed = toml::parse(text, sourceName);
    if (!parsed) {
        const auto& e = parsed.error();
        return Failure(sourceName, ParseErrorText(text, sourceName, e.source(), e.description()));
    }
    toml::table table = std::move(parsed).table();
#endif
    // From here on, the first error returns the result with ok false and the settings read so far.
    // Warnings are filled only on success.
    SettingsResult result;
    result.path = sourceName;
    Settings& s = result.settings;
    struct Key {
        const char* section;
        const char* key;
        std::string* out;
    };
    // Lists every string key with the field it fills. The same list later marks these keys as
    // known for the unknown-key warnings.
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
    // Order matters here: ReadAria2Keys checks downloadEngine, which the string pass above has
    // already filled.
    if (!ReadInt(table, "service", "stall_timeout_seconds", kMinStallTimeoutSeconds,
                 kMaxStallTimeoutSeconds, s.stallTimeoutSeconds, sourceName, result.error))
        return result;
    if (!ReadAria2Keys(table, s, sourceName, result.error)) return result;
    if (!ReadBool(table, "service", "keep_saved_copies", s.keepSavedCopies, sourceName,
                  result.error) ||
        !ReadInt(table, "download", "connections_per_file", 0, 64, s.connectionsPerFile, sourceName,
                 result.error))
        return result;
    // linkRoute is checked whether or not the file set it; the line is 0 when no node is found.
    if (s.linkRoute != "auto" && s.linkRoute != "share" && s.linkRoute != "save") {
        const toml::node* node = table.at_path("service.link_route").node();
        result.error = sourceName + ":" + std::to_string(node ? node->source().begin.line : 0) +
                       ": service.link_route 应为 \"auto\"、\"share\" 或 \"save\"";
        return result;
    }
    // save_folder must be absolute and contain none of the listed characters and no "..". So
    // "/Corvane/j" passes, while "Corvane", "" and "/a/../b" fail.
    if (s.saveFolder.empty() || s.saveFolder[0] != '/' ||
        s.saveFolder.find_first_of("<>|*?\\:\"") != std::string::npos ||
        s.saveFolder.find("..") != std::string::npos) {
        const toml::node* node = table.at_path("service.save_folder").node();
        result.error = sourceName + ":" + std::to_string(node ? node->source().begin.line : 0) +
                       ": service.save_folder 应为绝对路径,不含 < > | * ? \\ : \" 或 ..";
        return result;
    }
    // A line break in the user agent would split the request header line. This error carries no
    // line number.
    if (s.userAgent.find_first_of("\r\n") != std::string::npos) {
        result.error = sourceName + ": download.user_agent 只能有一行";
        return result;
    }
    if (!ReadInt(table, "download", "retry_window", 0, 86400, s.downloadRetryWindowSeconds,
                 sourceName, result.error))
        return result;
    // The known keys are kOtherKeys plus every row of keys. A key read by ReadInt, ReadBool or
    // ReadAria2Keys that is missing from kOtherKeys would be warned about as unknown.
    std::vector<std::pair<const char*, const char*>> known(std::begin(kOtherKeys),
                                                           std::end(kOtherKeys));
    for (const Key& k : keys) known.emplace_back(k.section, k.key);
    result.warnings = UnknownKeys(table, sourceName, known);
    result.ok = true;
    return result;
}

// mustExist marks a path the user chose, by argument or environment; only the default location may
// be absent.
SettingsResult LoadSettings(const std::string& explicitPath, const std::string& executableDir) {
    std::string path = explicitPath;
    bool mustExist = !path.empty();
    if (path.empty()) {
        // An empty CORVANE_CONFIG counts as unset.
        if (const char* env = std::getenv("CORVANE_CONFIG"); env != nullptr && *env != '\0') {
            path = env;
            mustExist = true;
        }
    }
    if (path.empty()) path = DefaultSettingsFile(executableDir, XdgEnvironment::FromProcess());

    std::error_code ec;
    // With an error code, exists also returns false when the check itself fails, so such a
    // location is treated like a missing file.
    if (!fs::exists(path, ec)) {
        if (mustExist) return Failure(path, path + ": 设置文件不存在");
        // A missing default file yields ok with default settings and an empty path.
        SettingsResult defaults;
        defaults.ok = true;
        return defaults;
    }
    if (fs::is_directory(path, ec)) return Failure(path, path + ": 是文件夹,不是设置文件");
    std::string text;
    std::string error;
    if (!ReadSmallFile(path, text, error)) return Failure(path, error);
    SettingsResult result = ParseSettings(text, path);
    // A file holding a secret token must be private, as ssh asks of its keys.
    struct stat info {};
    // Runs only after a successful parse with a non-empty aria2 secret. Any group or other
    // permission bit (mask 077) refuses the file: 0640 & 077 = 040 fails, 0600 passes. A failed
    // stat skips the check. The refusal replaces the parsed result, warnings included.
    if (result.ok && !result.settings.aria2Secret.empty() && ::stat(path.c_str(), &info) == 0 &&
        (info.st_mode & 077) != 0) {
        return Failure(path, path + ": 含有 [aria2] secret,但其他用户也能读取 (请运行: chmod 600 " +
                                 path + ")");
    }
    return result;
}

std::string ExecutableDir() {
    std::error_code ec;
    // /proc/self/exe names the running executable on Linux. When it cannot be read, the current
    // folder is used instead, which is empty if that lookup fails too.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fs::current_path(ec).string();
    return exe.parent_path().string();
}

std::string DataDir(const Settings& settings, const std::string& executableDir) {
    // An empty data_dir setting means the default folder.
    return settings.dataDir.empty() ? DefaultDataDir(executableDir, XdgEnvironment::FromProcess())
                                    : settings.dataDir;
}

}  // namespace corvane
