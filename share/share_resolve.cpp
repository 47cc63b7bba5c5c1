// The requests of a resolution: share page, password, captcha, folder
// listings and download links.
#include <algorithm>
#include <cstdlib>
#include <iterator>

#include <nlohmann/json.hpp>

#include "share/share_session.h"
#include "support/encoding.h"
#include "support/json_document.h"

namespace corvane {

namespace {

constexpr std::string_view kListAppId = "250528";
constexpr int kPageSize = 100;
// Pages of one folder at most (100,000 items): a service that keeps sending
// new items must not keep the walk going for ever.
constexpr int kMaxListPages = 1000;

// The link as the user gave it, with the bytes a URL may not hold escaped; the
// "%" escapes already in it stay.
std::string RequestableUrl(std::string_view link) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : link) {
        const bool unsafe = c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' ||
                            c == '\\' || c == '^' || c == '`' || c == '{' || c == '|' || c == '}';
        if (unsafe) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// "Referer:" and the link; a line break in the link must not start a header of its own.
std::string RefererHeader(std::string_view link) {
    std::string out = "Referer:";
    for (char c : link)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out += c;
    return out;
}

// The string value of the first member called name, JSON escapes decoded
// ("\/" included); empty when there is none.
std::string StringMember(std::string_view answer, std::string_view name) {
    const std::string key = "\"" + std::string(name) + "\"";
    size_t pos = 0;
    while ((pos = answer.find(key, pos)) != std::string_view::npos) {
        size_t i = pos + key.size();
        pos = i;
        while (i < answer.size() && (answer[i] == ' ' || answer[i] == '\t')) ++i;
        if (i >= answer.size() || answer[i] != ':') continue;
        ++i;
        while (i < answer.size() && (answer[i] == ' ' || answer[i] == '\t')) ++i;
        if (i >= answer.size() || answer[i] != '"') continue;
        const size_t open = i++;
        while (i < answer.size() && answer[i] != '"') i += answer[i] == '\\' ? 2 : 1;
        if (i >= answer.size()) return {};
        const std::string_view literal = answer.substr(open, i - open + 1);
        nlohmann::json value = nlohmann::json::parse(literal, nullptr, false);
        if (value.is_string()) return value.get<std::string>();
        // Not a valid JSON string: drop the escaping backslashes as the page script would.
        return ShareSession::RemoveBackslashes(literal.substr(1, literal.size() - 2));
    }
    return {};
}

// A non-negative decimal count; anything else is 0.
size_t CountOf(const std::string& text) {
    if (text.empty() || text.size() > 9) return 0;
    for (char c : text)
        if (c < '0' || c > '9') return 0;
    return static_cast<size_t>(std::strtoul(text.c_str(), nullptr, 10));
}

// Number of elements of the array at path, 0 when it is not an array.
size_t ArrayLength(const JsonDocument& document, std::string_view path) {
    if (document.GetType(path) != kJsonArray) return 0;
    return CountOf(document.GetText(std::string(path) + ".length"));
}

// The page's script data. A name holding ");" ends the first cut early, so
// later end markers are tried while the cut does not load.
bool LoadPageData(std::string_view page, JsonDocument& document) {
    static constexpr std::string_view kStart = "yunData.setData(";
    static constexpr std::string_view kEnd = ");";
    constexpr int kTries = 8;
    const size_t from = page.find(kStart);
    if (from == std::string_view::npos) return false;
    const size_t begin = from + kStart.size();
    size_t end = begin;
    for (int tried = 0; tried < kTries; ++tried) {
        end = page.find(kEnd, end);
        if (end == std::string_view::npos) return false;
        if (document.Load(page.substr(begin, end - begin))) return true;
        end += kEnd.size();
    }
    return false;
}

}  // namespace

bool ShareSession::LoadSharePage(const std::string& shareLink, std::string& page) {
    Call call;
    call.url = RequestableUrl(shareLink);
    call.maxBytes = kMaxPageBytes;
    if (!Send(call, page)) return false;
    if (page.find("页面不存在") != std::string::npos) return Send(call, page);
    return true;
}

std::string ShareSession::ExtraValue() const {
    // The cookie's own value, also when it is the last pair of the text.
    std::string_view cookies = cookie_text;
    while (!cookies.empty()) {
        const size_t semicolon = cookies.find(';');
        std::string_view entry = cookies.substr(0, semicolon);
        while (!entry.empty() && entry.front() == ' ') entry.remove_prefix(1);
        if (entry.starts_with("BDCLND=")) {
            const std::string_view value = entry.substr(7);
            if (value.empty()) return {};
            return "{\"sekey\":\"" + std::string(value) + "\"}";
        }
        if (semicolon == std::string_view::npos) break;
        cookies.remove_prefix(semicolon + 1);
    }
    return {};
}

int ShareSession::VerifyPassword(const std::string& shareLink, const std::string& password,
                                 const std::string& captchaAnswer) {
    const std::string shortKey =
        shareLink.size() > 7 ? shareLink.substr(shareLink.size() - 7) : shareLink;
    Call call;
    call.method = 1;
    call.url = ApiUrl("/share/verify?surl=" + UrlEncode(shortKey) + "&t=" + TimestampText(false) +
                      CommonTail());
    call.body = "pwd=" + UrlEncode(password) + "&vcode=" + UrlEncode(captchaAnswer) +
                "&vcode_str=" + UrlEncode(vcode_str);
    call.extraHeaders = RefererHeader(shareLink);
    vcode_str.clear();  // the identifier serves this one request, whatever the answer
    std::string answer;
    if (!Send(call, answer)) return kTransportFailed;
    return ReadErrno(answer);
}

int ShareSession::GetCaptcha(std::string& image, int kind) {
    std::string_view prod;
    if (kind == kAccessCaptcha)
        prod = "shareverify";
    else if (kind == kDownloadCaptcha)
        prod = "pan";
    else
        return kUnknownCaptchaKind;

    Call call;
    call.url = ApiUrl("/api/getcaptcha?prod=" + std::string(prod) + "&web=1&t=0." +
                      RandomDigits(16) + CommonTail());
    call.withCookies = false;
    std::string answer;
    if (!Send(call, answer)) return kTransportFailed;
    if (const int errnoValue = ReadErrno(answer); errnoValue != 0) return errnoValue;

    std::string pictureUrl = StringMember(answer, "vcode_img");
    const std::string identifier = StringMember(answer, "vcode_str");
    if (pictureUrl.starts_with("/")) pictureUrl = ApiUrl(pictureUrl);
    std::string picture;
    // Only web addresses: the service must not make us read local files.
    if (pictureUrl.starts_with("http://") || pictureUrl.starts_with("https://")) {
        Call fetch;
        fetch.url = RequestableUrl(pictureUrl);
        fetch.withCookies = false;
        fetch.viaProxy = false;
        fetch.bytes = &picture;
        fetch.maxBytes = kMaxCaptchaPictureBytes;
        std::string text;
        if (!Send(fetch, text)) return kTransportFailed;
    }
    vcode_str = identifier;
    image = std::move(picture);
    return 0;
}

int ShareSession::ListFolder(const std::string& uk, const std::string& shareid,
                             const std::string& folderPath, ShareEntryList& entries) {
    listedFolders_.clear();
    skippedFolders_ = 0;
    return ListInto(uk, shareid, folderPath, 1, entries);
}

int ShareSession::ListInto(const std::string& uk, const std::string& shareid,
                           const std::string& folderPath, int depth, ShareEntryList& entries) {
    listedFolders_.insert(folderPath);
    std::unordered_set<std::string> seen;  // items of this folder: a page may repeat
    int result = 0;
    for (int page = 1;; ++page) {
        if (page > kMaxListPages) {
            ++skippedFolders_;
            break;
        }
        Call call;
        call.url =
            ApiUrl("/share/list?uk=" + UrlEncode(uk) + "&shareid=" + UrlEncode(shareid) +
                   "&order=server_filename&desc=1&showempty=0&web=1&page=" + std::to_string(page) +
                   "&num=" + std::to_string(kPageSize) + "&dir=" + UrlEncode(folderPath) + "&t=0." +
                   RandomDigits(16) + CommonTail());
        std::string answer;
        if (!Send(call, answer)) return kTransportFailed;
        const int errnoValue = ReadErrno(answer);
        if (page == 1) result = errnoValue;

        JsonDocument document;
        document.Load(answer);
        const size_t count = ArrayLength(document, "list");
        bool anyNew = false;
        for (size_t n = 0; n < count; ++n) {
            const std::string item = "list[" + std::to_string(n) + "].";
            ShareEntry entry;
            entry.fs_id = document.GetText(item + "fs_id", true);
            entry.app_id = kListAppId;
            entry.server_filename = document.GetText(item + "server_filename");
            entry.size = document.GetText(item + "size");
            entry.isdir = document.GetText(item + "isdir");
            entry.path = document.GetText(item + "path");
            if (!seen.insert(entry.fs_id + '\n' + entry.path).second) continue;
            anyNew = true;
            if (entry.isdir == "1" && listedFolders_.contains(entry.path)) {
                ++skippedFolders_;  // a folder that lists itself or an ancestor
                continue;
            }
            const bool descend = entry.isdir == "1";
            const std::string path = entry.path;
            entries.push_back(std::move(entry));
            if (!descend) continue;
            if (path.empty() || depth >= kMaxFolderDepth) {
                ++skippedFolders_;
                continue;
            }
            if (ListInto(uk, shareid, path, depth + 1, entries) == kTransportFailed)
                return kTransportFailed;
        }
        // A short page is the last; a page with nothing new means the service
        // ignores paging and would repeat itself forever.
        if (count < static_cast<size_t>(kPageSize) || !anyNew || errnoValue != 0) break;
    }
    return result;
}

int ShareSession::Resolve(const std::string& shareLink, ShareEntryList& entries,
                          int& resumePosition, const std::string& password,
                          const std::string& captchaAnswer) {
    std::string page;
    if (!LoadSharePage(shareLink, page)) return kTransportFailed;
    if (page.find("链接不存在") != std::string::npos) return kLinkMissing;
    if (page.find("请输入提取密码") != std::string::npos) {
        const int verified = VerifyPassword(shareLink, password, captchaAnswer);
        if (verified != 0) return verified;
        Call reload;
        reload.url = RequestableUrl(shareLink);
        reload.maxBytes = kMaxPageBytes;
        if (!Send(reload, page)) return kTransportFailed;
    }
    const std::string extra = ExtraValue();

    JsonDocument document;
    if (!LoadPageData(page, document)) return kPageDataMissing;
    const std::string sign = document.GetText("sign");
    const std::string timestamp = document.GetText("timestamp");
    const std::string bdstoken = document.GetText("bdstoken");
    const std::string logId = MakeLogId();
    const std::string uk = document.GetText("uk");
    const std::string shareid = document.GetText("shareid");
    const size_t count = ArrayLength(document, "file_list.list");

    if (entries.empty() && count > 0) {
        // Built aside so a failed walk leaves the list empty for the next try.
        ShareEntryList built(count);
        ShareEntryList tail;
        listedFolders_.clear();
        skippedFolders_ = 0;
        for (size_t n = 0; n < count; ++n) {
            const std::string item = "file_list.list[" + std::to_string(n) + "].";
            ShareEntry& entry = built[n];
            entry.size = document.GetText(item + "size");
            entry.path = document.GetText(item + "path");
            entry.fs_id = document.GetText(item + "fs_id", true);
            entry.isdir = document.GetText(item + "isdir");
            entry.app_id = document.GetText(item + "app_id");
            entry.parent_path = document.GetText(item + "parent_path");
            entry.parent_path_decoded = UrlDecode(entry.parent_path, true);
            entry.server_filename = document.GetText(item + "server_filename");
            if (entry.isdir == "0") {
                tail.push_back(entry);
            } else if (entry.isdir == "1") {
                if (entry.path.empty() || listedFolders_.contains(entry.path)) {
                    ++skippedFolders_;
                    continue;
                }
                if (ListInto(uk, shareid, entry.path, 1, tail) == kTransportFailed)
                    return kTransportFailed;
            }
        }
        built.reserve(built.size() + tail.size());
        std::move(tail.begin(), tail.end(), std::back_inserter(built));
        entries = std::move(built);
    }

    const std::string linkUrl =
        ApiUrl("/api/sharedownload?sign=" + UrlEncode(sign) + "&timestamp=" + UrlEncode(timestamp) +
               "&bdstoken=" + UrlEncode(bdstoken) + "&channel=chunlei&clienttype=0&web=1");
    const std::string bodyHead = "encrypt=0&product=share&uk=" + UrlEncode(uk) +
                                 "&primaryid=" + UrlEncode(shareid) +
                                 "&vcode_input=" + UrlEncode(captchaAnswer) + "&vcode_str=";
    const std::string extraField = "&extra=" + UrlEncode(extra) + "&fid_list=%5B";
    const std::string referer = RefererHeader(shareLink);

    const int last = static_cast<int>(entries.size());
    if (resumePosition < 1) resumePosition = 1;
    for (int p = resumePosition; p <= last; ++p) {
        resumePosition = p;
        ShareEntry& entry = entries[static_cast<size_t>(p - 1)];
        if (entry.isdir != "0") continue;
        if (linkProgress_) linkProgress_(p, last);
        Call call;
        call.method = 1;
        call.url = linkUrl + "&app_id=" + UrlEncode(entry.app_id) + "&logid=" + UrlEncode(logId);
        call.body = bodyHead + UrlEncode(vcode_str) + extraField + UrlEncode(entry.fs_id) + "%5D";
        call.extraHeaders = referer;
        vcode_str.clear();  // the identifier serves one request only
        std::string answer;
        if (!Send(call, answer)) return kTransportFailed;
        if (const int errnoValue = ReadErrno(answer); errnoValue != 0) return errnoValue;
        entry.dlink = StringMember(answer, "dlink");
    }
    resumePosition = last + 1;
    return 0;
}

}  // namespace corvane
