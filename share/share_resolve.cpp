// The requests of a resolution: share page, password, captcha, folder
// listings and download links.
#include <algorithm>
#include <cstdlib>
#include <iterator>

#include <nlohmann/json.hpp>

#include "share/page_data.h"
#include "share/share_link.h"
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
    // Appended piece by piece: "literal" + string trips GCC 12's false -Wrestrict at -O3.
    std::string key;
    key.reserve(name.size() + 2);
    key += '"';
    key += name;
    key += '"';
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

Outcome Dead(DeadReason reason) {
    Outcome dead = Failure(ServiceApi::kShare, OutcomeKind::kShareDead);
    dead.dead = reason;
    return dead;
}

// The outcome of a page that holds no share data.
Outcome DeadPageOutcome(PageState state) {
    switch (state) {
        case PageState::kNotFound:
            return Failure(ServiceApi::kShare, OutcomeKind::kLinkMissing);
        case PageState::kCancelled:
            return Dead(DeadReason::kCancelled);
        case PageState::kDeleted:
            return Dead(DeadReason::kDeleted);
        case PageState::kExpired:
            return Dead(DeadReason::kExpired);
        case PageState::kForbidden:
            return Dead(DeadReason::kForbidden);
        case PageState::kMaintenance:
            return Failure(ServiceApi::kShare, OutcomeKind::kServiceMaintenance);
        default:
            return Failure(ServiceApi::kShare, OutcomeKind::kPageDataMissing);
    }
}

// The page asks for the extraction code: the old marker text, or today's
// verification form.
bool AsksForPassword(std::string_view page) {
    return page.find("请输入提取密码") != std::string_view::npos ||
           page.find("verify-form") != std::string_view::npos;
}

}  // namespace

bool ShareSession::LoadSharePage(const std::string& pageUrl, std::string& page) {
    Call call;
    call.url = RequestableUrl(pageUrl);
    call.maxBytes = kMaxPageBytes;
    if (!Send(call, page)) return false;
    if (page.find("页面不存在") != std::string::npos) return Send(call, page);
    return true;
}

std::string ShareSession::BdclndValue() const {
    // The cookie's own value, also when it is the last pair of the text.
    std::string_view cookies = cookie_text;
    while (!cookies.empty()) {
        const size_t semicolon = cookies.find(';');
        std::string_view entry = cookies.substr(0, semicolon);
        while (!entry.empty() && entry.front() == ' ') entry.remove_prefix(1);
        if (entry.starts_with("BDCLND=")) return std::string(entry.substr(7));
        if (semicolon == std::string_view::npos) break;
        cookies.remove_prefix(semicolon + 1);
    }
    return {};
}

std::string ShareSession::ExtraValue() const {
    // The cookie travels as the service set it (percent-encoded); the sekey is
    // its value decoded once, so a "+" is sent as "%2B" by the one encoding of
    // the whole field.
    const std::string sekey = UrlDecode(BdclndValue());
    if (sekey.empty()) return {};
    return nlohmann::json({{"sekey", sekey}})
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Outcome ShareSession::VerifyPassword(const std::string& shareLink, const std::string& password,
                                     const std::string& captchaAnswer) {
    // The id without its leading "1"; the last seven bytes of a link of no known form.
    const ShareLinkParts parts = ParseShareLink(shareLink);
    const std::string shortKey = !parts.surl.empty()    ? parts.surl
                                 : shareLink.size() > 7 ? shareLink.substr(shareLink.size() - 7)
                                                        : shareLink;
    Call call;
    call.method = 1;
    call.url = ApiUrl("/share/verify?surl=" + UrlEncode(shortKey) + "&t=" + TimestampText(false) +
                      CommonTail());
    call.body = "pwd=" + UrlEncode(password) + "&vcode=" + UrlEncode(captchaAnswer) +
                "&vcode_str=" + UrlEncode(vcode_str);
    call.extraHeaders = RefererHeader(parts.pageUrl.empty() ? shareLink : parts.pageUrl) +
                        "\r\nX-Requested-With: XMLHttpRequest";
    vcode_str.clear();  // the identifier serves this one request, whatever the answer
    std::string answer;
    if (!Send(call, answer)) return TransportFailure();
    return ShareOutcome(ReadErrno(answer));
}

Outcome ShareSession::GetCaptcha(std::string& image, CaptchaKind kind) {
    std::string_view prod;
    if (kind == CaptchaKind::kAccess)
        prod = "shareverify";
    else if (kind == CaptchaKind::kDownload)
        prod = "share";  // what the service's own page asks for today
    else
        return Failure(ServiceApi::kShare, OutcomeKind::kUnknownCaptchaKind);

    Call call;
    call.url = ApiUrl("/api/getcaptcha?prod=" + std::string(prod) + "&web=1&t=0." +
                      RandomDigits(16) + CommonTail());
    call.withCookies = false;
    std::string answer;
    if (!Send(call, answer)) return TransportFailure();
    if (const int errnoValue = ReadErrno(answer); errnoValue != 0) return ShareOutcome(errnoValue);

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
        if (!Send(fetch, text)) return TransportFailure();
    }
    vcode_str = identifier;
    image = std::move(picture);
    return {};
}

Outcome ShareSession::ListFolder(const std::string& uk, const std::string& shareid,
                                 const std::string& folderPath, ShareEntryList& entries) {
    listedFolders_.clear();
    skippedFolders_ = 0;
    return ListInto(uk, shareid, folderPath, 1, entries);
}

Outcome ShareSession::ListInto(const std::string& uk, const std::string& shareid,
                               const std::string& folderPath, int depth, ShareEntryList& entries) {
    listedFolders_.insert(folderPath);
    std::unordered_set<std::string> seen;  // items of this folder: a page may repeat
    Outcome result;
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
        if (!Send(call, answer)) return TransportFailure();
        const int errnoValue = ReadErrno(answer);
        if (page == 1) result = ShareOutcome(errnoValue);

        JsonDocument document;
        document.Load(answer);
        const size_t count = ArrayLength(document, "list");
        bool anyNew = false;
        for (size_t n = 0; n < count; ++n) {
            const std::string item = "list[" + std::to_string(n) + "].";
            ShareEntry entry;
            entry.fs_id = ReadShareFsId(document.GetText(item + "fs_id", true));
            entry.app_id = kListAppId;
            entry.server_filename = document.GetText(item + "server_filename");
            entry.size = ReadShareSize(document.GetText(item + "size"));
            ReadShareKind(document.GetText(item + "isdir"), entry);
            entry.path = document.GetText(item + "path");
            if (!seen.insert(FsIdText(entry) + '\n' + entry.path).second) continue;
            anyNew = true;
            if (entry.isdir && listedFolders_.contains(entry.path)) {
                ++skippedFolders_;  // a folder that lists itself or an ancestor
                continue;
            }
            const bool descend = entry.isdir;
            const std::string path = entry.path;
            entries.push_back(std::move(entry));
            if (!descend) continue;
            if (path.empty() || depth >= kMaxFolderDepth) {
                ++skippedFolders_;
                continue;
            }
            if (Outcome sub = ListInto(uk, shareid, path, depth + 1, entries);
                sub.Is(OutcomeKind::kTransportError))
                return sub;
        }
        // A short page is the last; a page with nothing new means the service
        // ignores paging and would repeat itself forever.
        if (count < static_cast<size_t>(kPageSize) || !anyNew || errnoValue != 0) break;
    }
    return result;
}

Outcome ShareSession::FetchSign(const std::string& surl, const std::string& shareid,
                                const std::string& shareUk, const std::string& referer) {
    Call call;
    // tplconfig wants the id with its leading "1"; a link of no known form
    // names the share by shareid and the sharer instead.
    call.url = ApiUrl("/share/tplconfig?" +
                      (surl.empty() ? "shareid=" + UrlEncode(shareid) + "&uk=" + UrlEncode(shareUk)
                                    : "surl=1" + UrlEncode(surl)) +
                      "&fields=sign,timestamp&channel=chunlei&web=1&app_id=250528&clienttype=0");
    call.extraHeaders = RefererHeader(referer);
    std::string answer;
    if (!Send(call, answer)) return TransportFailure();
    lastSignErrno_ = ReadErrno(answer);
    JsonDocument document;
    document.Load(answer);
    const std::string sign = document.GetText("data.sign");
    const std::string timestamp = document.GetText("data.timestamp");
    if (lastSignErrno_ != 0 || sign.empty() || timestamp.empty()) {
        Outcome none = Failure(ServiceApi::kShare, OutcomeKind::kSignUnavailable);
        none.serviceErrno = lastSignErrno_;
        return none;
    }
    sign_ = sign;
    timestamp_ = timestamp;
    signFetchedAt_ = std::chrono::steady_clock::now();
    return {};
}

Outcome ShareSession::Resolve(const std::string& shareLink, ShareEntryList& entries,
                              int& resumePosition, const std::string& password,
                              const std::string& captchaAnswer) {
    const ShareLinkParts parts = ParseShareLink(shareLink);
    const std::string pageUrl = parts.pageUrl.empty() ? shareLink : parts.pageUrl;
    std::string page;
    if (!LoadSharePage(pageUrl, page)) return TransportFailure();
    if (page.find("链接不存在") != std::string::npos) {
        // A dead page that gives its reason says more than "链接不存在".
        const SharePage dead = ReadSharePage(page);
        if (dead.state == PageState::kData && dead.data.errnoValue != 0)
            return ShareOutcome(dead.data.errnoValue);
        if (dead.state == PageState::kData || dead.state == PageState::kNoData)
            return Failure(ServiceApi::kShare, OutcomeKind::kLinkMissing);
        return DeadPageOutcome(dead.state);
    }
    if (AsksForPassword(page)) {
        Outcome verified = VerifyPassword(shareLink, password, captchaAnswer);
        if (!verified.Done()) return verified;
        Call reload;
        reload.url = RequestableUrl(pageUrl);
        reload.maxBytes = kMaxPageBytes;
        if (!Send(reload, page)) return TransportFailure();
    }
    const std::string extra = ExtraValue();

    const SharePage read = ReadSharePage(page);
    if (read.state != PageState::kData) return DeadPageOutcome(read.state);
    const PageData& data = read.data;
    if (data.errnoValue != 0) return ShareOutcome(data.errnoValue);
    // Data without a file list is not an empty share: nothing would be written.
    if (!data.hasFileList) return Failure(ServiceApi::kShare, OutcomeKind::kPageDataMissing);
    opened_ = {data.shareid, data.shareUk, BdclndValue(), pageUrl};
    // Old pages carry sign and timestamp; today's get them from /share/tplconfig.
    const bool pageSign = !data.sign.empty();
    const std::string& uk = data.shareUk;
    const std::string& shareid = data.shareid;
    const std::string logId = MakeLogId();
    const size_t count = data.items.size();

    if (entries.empty() && count > 0) {
        // Built aside so a failed walk leaves the list empty for the next try.
        ShareEntryList built = data.items;
        ShareEntryList tail;
        listedFolders_.clear();
        skippedFolders_ = 0;
        for (const ShareEntry& entry : data.items) {
            if (entry.unknown_kind) continue;
            if (!entry.isdir) {
                tail.push_back(entry);
            } else {
                if (entry.path.empty() || listedFolders_.contains(entry.path)) {
                    ++skippedFolders_;
                    continue;
                }
                if (Outcome listed = ListInto(uk, shareid, entry.path, 1, tail);
                    listed.Is(OutcomeKind::kTransportError))
                    return listed;
            }
        }
        built.reserve(built.size() + tail.size());
        std::move(tail.begin(), tail.end(), std::back_inserter(built));
        entries = std::move(built);
    }

    if (!linkRequests_) {
        resumePosition = static_cast<int>(entries.size()) + 1;
        return {};
    }

    const std::string bodyHead = "encrypt=0&product=share&uk=" + UrlEncode(uk) +
                                 "&primaryid=" + UrlEncode(shareid) +
                                 "&vcode_input=" + UrlEncode(captchaAnswer) + "&vcode_str=";
    const std::string extraField = "&extra=" + UrlEncode(extra) + "&fid_list=%5B";
    const std::string referer = RefererHeader(pageUrl);
    const auto linkUrl = [&](const ShareEntry& entry) {
        const std::string& sign = pageSign ? data.sign : sign_;
        const std::string& timestamp = pageSign ? data.timestamp : timestamp_;
        return ApiUrl("/api/sharedownload?sign=" + UrlEncode(sign) + "&timestamp=" +
                      UrlEncode(timestamp) + "&bdstoken=" + UrlEncode(data.bdstoken) +
                      "&channel=chunlei&clienttype=0&web=1&app_id=" + UrlEncode(entry.app_id) +
                      "&logid=" + UrlEncode(logId));
    };

    const int last = static_cast<int>(entries.size());
    if (resumePosition < 1) resumePosition = 1;
    for (int p = resumePosition; p <= last; ++p) {
        resumePosition = p;
        ShareEntry& entry = entries[static_cast<size_t>(p - 1)];
        if (entry.isdir || entry.unknown_kind) continue;
        if (linkProgress_) linkProgress_(p, last);
        if (!pageSign && (sign_.empty() || std::chrono::steady_clock::now() - signFetchedAt_ >=
                                               config_.signMaxAge)) {
            if (Outcome fetched = FetchSign(parts.surl, shareid, uk, pageUrl); !fetched.Done())
                return fetched;
        }
        std::string answer;
        int errnoValue = 0;
        // A sign that expired (112) is fetched again once and the record resent.
        for (int attempt = 0; attempt < 2; ++attempt) {
            Call call;
            call.method = 1;
            call.url = linkUrl(entry);
            call.body = bodyHead + UrlEncode(vcode_str) + extraField + FsIdText(entry) + "%5D";
            call.extraHeaders = referer;
            vcode_str.clear();  // the identifier serves one request only
            if (!Send(call, answer)) return TransportFailure();
            errnoValue = ReadErrno(answer);
            if (errnoValue != 112 || pageSign || attempt > 0) break;
            if (Outcome fetched = FetchSign(parts.surl, shareid, uk, pageUrl); !fetched.Done())
                return fetched;
        }
        if (errnoValue != 0) return ShareOutcome(errnoValue);
        entry.dlink = StringMember(answer, "dlink");
    }
    resumePosition = last + 1;
    return {};
}

}  // namespace corvane
