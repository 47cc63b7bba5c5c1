/*
 * Helpers the aria2 engine uses to build its requests. SafeAria2Task screens a TaskRequest before
 * anything is sent, and MirrorUnder turns a local save folder into the matching folder on the
 * daemon's side. Aria2RpcBody and Aria2InnerCall wrap parameters as a full JSON-RPC request or as
 * one system.multicall entry, with the token put first when there is one. TaskOptions lists the
 * options aria2.addUri gets.
 */
#include "download/aria2_rpc_task.h"

#include <algorithm>
#include <filesystem>

#include "download/aria2_rpc_engine.h"

namespace corvane {
namespace {

bool StartsWithNoCase(const std::string& text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] + 32) : text[i];
        if (c != prefix[i]) return false;
    }
    return true;
}

// Bytes below 0x20 and DEL count as control characters, so a CR or LF in a header value is
// refused.
bool HasControl(const std::string& text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

}  // namespace

bool SafeAria2Task(const TaskRequest& wanted) {
    const bool schemeOk = StartsWithNoCase(wanted.url, "http://") ||
                          StartsWithNoCase(wanted.url, "https://") ||
                          StartsWithNoCase(wanted.url, "ftp://");
    if (!schemeOk || HasControl(wanted.url)) return false;
    if (HasControl(wanted.referer) || HasControl(wanted.cookies) || HasControl(wanted.userAgent))
        return false;
    const std::string& name = wanted.fileName;
    // A name that contains '/' is rejected, which keeps it a single component of its folder.
    return !(name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
             HasControl(name));
}

bool MirrorUnder(const std::string& dir, const std::string& localRoot, const std::string& path,
                 std::string& mirrored) {
    if (dir.empty()) {
        mirrored = path;
        return true;
    }
    namespace fs = std::filesystem;
    // Both paths are normalised, and the save folder is taken relative to localRoot; for example,
    // root /home/u and path /home/u/dl/a give "dl/a", which under dir /srv becomes /srv/dl/a.
    const std::string rel = fs::path(path)
                                .lexically_normal()
                                .lexically_relative(fs::path(localRoot).lexically_normal())
                                .generic_string();
    // An empty relative path means none could be formed, and a leading ".." means the folder lies
    // above localRoot; both fall outside the mirrored tree.
    if (rel.empty() || rel == ".." || rel.rfind("../", 0) == 0) return false;
    mirrored = dir;
    // localRoot itself maps to dir unchanged.
    if (rel == "." || rel == "./") return true;
    if (mirrored.back() != '/') mirrored += '/';
    mirrored += rel;
    while (mirrored.size() > 1 && mirrored.back() == '/') mirrored.pop_back();
    return true;
}

std::string Aria2RpcBody(long id, const char* method, const std::string& secret,
                         nlohmann::json params) {
    nlohmann::json body;
    body["jsonrpc"] = "2.0";
    // The id is sent as a decimal string.
    body["id"] = std::to_string(id);
    body["method"] = method;
    // The token goes in as the first positional parameter, with the prefix "token:"; with no
    // secret, nothing is inserted.
    if (!secret.empty()) params.insert(params.begin(), "token:" + secret);
    body["params"] = std::move(params);
    return body.dump();
}

nlohmann::json Aria2InnerCall(const char* method, const std::string& secret,
                              nlohmann::json params) {
    if (!secret.empty()) params.insert(params.begin(), "token:" + secret);
    return nlohmann::json{{"methodName", method}, {"params", std::move(params)}};
}

std::vector<std::pair<std::string, std::string>> Aria2RpcEngine::TaskOptions(
    const TaskRequest& wanted, const std::string& dir) {
    std::vector<std::pair<std::string, std::string>> o;
    o.emplace_back("dir", dir);
    o.emplace_back("out", wanted.fileName);
    // aria2's own options for the agent and the referrer replace its defaults
    // instead of adding a second header line.
    if (!wanted.userAgent.empty()) o.emplace_back("user-agent", wanted.userAgent);
    if (!wanted.referer.empty()) o.emplace_back("referer", wanted.referer);
    if (!wanted.cookies.empty()) o.emplace_back("header", "Cookie: " + wanted.cookies);
    // Created tasks wait for their start, as the built-in engine's do.
    o.emplace_back("pause", "true");
    // Resuming goes by the control file only, never by a stale file of the same name.
    o.emplace_back("continue", "false");
    // With overwriting allowed and renaming off, the file is written under exactly the requested
    // name.
    o.emplace_back("allow-overwrite", "true");
    o.emplace_back("auto-file-renaming", "false");
    return o;
}

}  // namespace corvane
