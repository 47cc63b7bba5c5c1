#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace corvane {

// The contents of corvane.toml. Every field has its default when the file or
// the key is absent.
struct Settings {
    // [service]
    std::string apiBaseUrl = "https://pan.baidu.com";   // scheme and host of every API request
    std::string shareLinkPrefix = "https://pan.baidu";  // a share link must start with this
    std::string passportBaseUrl = "https://passport.baidu.com";  // the QR sign-in's host
    int stallTimeoutSeconds = 30;         // a request that receives nothing for this long fails
    std::string linkRoute = "auto";       // "auto" (save when signed in), "share" or "save"
    std::string saveFolder = "/Corvane";  // the save route's folder in the user's disk
    bool keepSavedCopies = false;         // keep the saved copies after the downloads
    // [proxy]
    std::string proxyAddress;  // host:port; empty: the proxy check fails
    std::string proxyUser;
    std::string proxyPassword;
    // [download]
    std::string rewriteFrom;                 // first download prefix; empty: links stay as they are
    std::string rewriteTo;                   // second download prefix
    std::string downloadEngine = "builtin";  // "builtin" or "aria2"
    // [aria2]: daemons reached over JSON-RPC when the engine is "aria2"
    std::vector<std::string> aria2Endpoints;  // "http://host:6800/jsonrpc", ...
    std::string aria2Secret;     // the RPC token; the file must then be readable by its owner only
    std::string aria2Dir;        // the daemons' base folder; empty: the local download folder
    int connectionsPerFile = 0;  // 0: 1 with the save route, the engine's own else
    std::string userAgent = "pan.baidu.com";  // the client the download hosts of copies want
    // How long, in seconds, a download whose server stops answering is tried
    // again before it fails; 0: not at all.
    int downloadRetryWindowSeconds = 60;  // retry_window
    // [app]
    std::string dataDir;  // holds 分享目录 and 下载目录; empty: DefaultDataDir (folder_rules.h)
    std::string forumName;
    std::string forumUrl;
};

struct SettingsResult {
    bool ok = false;
    Settings settings;
    std::string path;   // the file that was read; empty when none was found
    std::string error;  // "FILE:LINE: message" when ok is false
    // "FILE:LINE: message" for each key or table the program does not know
    // (a typo would otherwise fall back to the default unseen).
    std::vector<std::string> warnings;
};

// Largest settings file read; a longer one is an error.
inline constexpr std::size_t kMaxSettingsFileBytes = std::size_t{1} << 20;
// Allowed range of stall_timeout_seconds.
inline constexpr int kMinStallTimeoutSeconds = 1;
inline constexpr int kMaxStallTimeoutSeconds = 3600;

// Reads the settings file from its lookup order: explicitPath (the command
// line's --config), else $CORVANE_CONFIG, else DefaultSettingsFile (next to
// the executable, or in the XDG config folder of an installed Corvane).
// An explicit or environment path that does not exist is an error; a missing
// default file means the defaults.
SettingsResult LoadSettings(const std::string& explicitPath, const std::string& executableDir);

// Parses settings from text; sourceName names the file in error messages.
SettingsResult ParseSettings(const std::string& text, const std::string& sourceName);

// The folder of the running executable, without a trailing slash.
std::string ExecutableDir();

// The folder that holds 分享目录 and 下载目录: dataDir, else DefaultDataDir.
std::string DataDir(const Settings& settings, const std::string& executableDir);

}  // namespace corvane
