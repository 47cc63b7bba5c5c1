/*
 * Builds the account's requests to the disk service, sends them and hands each answer body to a
 * parser. Each public method shapes a Call, either directly, through Read (a GET with the disk
 * page's headers) or through Write (a form POST with an Origin and a caller-given Referer). It
 * passes the Call to Send, which retries transport failures and rate-limit answers, and then
 * parses the body with a Parse function. WhoAmI stores the bdstoken that CreateFolder, Transfer,
 * TaskQuery and Delete put in their queries, so WhoAmI or SetBdstoken must run before those calls.
 * Every Call starts from the account cookie in the config.
 */
#include "account/account_api.h"

#include <thread>

#include "support/encoding.h"
#include "support/http_request.h"

namespace corvane {
namespace {

// Every request built here carries this User-Agent, except the one from ResolveDownload, which
// takes the caller's agent instead.
constexpr const char* kBrowserAgent =
    "User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like "
    "Gecko) Chrome/124.0 Safari/537.36";

// Formats the ids as a JSON array of decimal numbers: {12, 7} gives "[12,7]", and an empty vector
// gives "[]".
std::string IdArray(const std::vector<std::uint64_t>& ids) {
    std::string text = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i) text += ",";
        text += std::to_string(ids[i]);
    }
    return text + "]";
}

// Escapes quotes and backslashes, and drops control characters below 0x20 instead of escaping
// them. Bytes from 0x80 up pass through unchanged, so UTF-8 paths keep their bytes.
std::string JsonString(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        if (static_cast<unsigned char>(c) < 0x20) continue;
        out += c;
    }
    return out + "\"";
}

// Reads the leading digits of a status line, so "302 Found" gives 302. Text that starts with no
// digit gives 0, and a digit run is cut to 0 as soon as it passes 999.
int StatusNumber(const std::string& statusText) {
    int n = 0;
    for (char c : statusText) {
        if (c < '0' || c > '9') break;
        n = n * 10 + (c - '0');
        if (n > 999) return 0;
    }
    return n;
}

// A JSON array of paths, as the disk's list parameters take them.
std::string PathArray(const std::vector<std::string>& paths) {
    std::string list = "[";
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (i) list += ',';
        // Each path goes through JsonString, so a quote inside a name cannot end its array element
        // early.
        list += JsonString(paths[i]);
    }
    list += ']';
    return list;
}

}  // namespace

// Measures the wait on the steady clock, so a change to the wall clock does not shorten or stretch
// it. A 50 ms pause sleeps about 20, 20 and 10 ms and calls hook after each slice. A zero or
// negative pause returns at once without calling hook.
void SleepResponsive(std::chrono::milliseconds pause, const std::function<void()>& hook) {
    const auto end = std::chrono::steady_clock::now() + pause;
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) return;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            end - now, std::chrono::milliseconds(20)));
        if (hook) hook();
    }
}

DiskApi::DiskApi(HttpClient& http, AccountConfig config) : http_(http), config_(std::move(config)) {
    while (!config_.apiBaseUrl.empty() && config_.apiBaseUrl.back() == '/')
        config_.apiBaseUrl.pop_back();
}

// A sleep function set in the config takes over completely, and waitHook is then not called from
// here.
void DiskApi::Sleep(std::chrono::milliseconds pause) const {
    if (config_.sleep)
        config_.sleep(pause);
    else
        SleepResponsive(pause, config_.waitHook);
}

// The fixed query parameters added to most disk requests; callers join them after their own
// parameters with "&".
std::string DiskApi::Common() const {
    return "channel=chunlei&web=1&app_id=250528&clienttype=0";
}

// Only stored in the config; Send copies these values into the options of each attempt, so they
// take effect at its next attempt.
void DiskApi::SetProxy(std::string address, std::string user, std::string password) {
    config_.proxyAddress = std::move(address);
    config_.proxyUser = std::move(user);
    config_.proxyPassword = std::move(password);
}

// Returns true with the answer set once an attempt has no transport error and is not rate-limited.
// It also returns true when the rate-limit retries run out on an errno 31034 body, leaving that
// errno for the caller's parser. It returns false with the answer cleared after three transport
// failures, or when the retries run out on an HTTP 429 status. The two counters are kept apart, so
// one call can wait out both kinds of failure in turn.
bool DiskApi::Send(const Call& call, std::string& answer) {
    int transportFailures = 0;
    int rateLimited = 0;
    for (;;) {
        HttpRequestOptions o;
        // A whole URL in call.url wins; otherwise pathAndQuery is appended to the slash-trimmed
        // base.
        o.url = call.url.empty() ? config_.apiBaseUrl + call.pathAndQuery : call.url;
        o.method = call.method;
        o.body = call.body;
        o.extraHeaders = call.extraHeaders;
        // A copy: answers may set cookies, the account's own stay as they are.
        std::string cookie = call.cookie;
        o.cookies = &cookie;
        o.mergeCookies = false;
        o.noRedirect = call.noRedirect;
        o.proxyAddress = config_.proxyAddress;
        o.proxyUser = config_.proxyUser;
        o.proxyPassword = config_.proxyPassword;
        o.timeoutSeconds = config_.timeoutSeconds;
        o.location = call.location;
        std::string status;
        o.statusText = &status;
        std::string transportError;
        o.transportError = &transportError;
        // Counts every attempt, retries included, so RequestsSent can exceed the number of public
        // calls made.
        ++requests_;
        answer = http_.Request(o);
        // Written on every attempt, so the caller sees the status of the last one.
        if (call.status != nullptr) *call.status = status;
        if (!transportError.empty()) {
            lastTransportError_ = transportError;
            // The third transport failure ends the loop: one first try plus two retries, each
            // after retryPause.
            if (++transportFailures >= 3) break;
            Sleep(config_.retryPause);
            continue;
        }
        // Too many requests: wait longer each time rather than press on.
        const bool tooMany = status.rfind("429", 0) == 0 || IsRateLimited(answer);
        if (tooMany) {
            if (rateLimited >= config_.rateLimitRetries) {
                if (status.rfind("429", 0) == 0) {
                    lastTransportError_ = "HTTP 429,请求过于频繁,请稍后再试";
                    break;
                }
                // An errno 31034 body that outlasts the retries still counts as delivered; the
                // caller's parser sees the errno.
                lastTransportError_.clear();
                return true;
            }
            // With the default 2000 ms pause and 3 retries, the waits are 2000, 4000 and 8000 ms,
            // and the fourth rate-limited answer then reaches the limit check above.
            Sleep(config_.rateLimitPause * (1 << rateLimited));
            ++rateLimited;
            continue;
        }
        lastTransportError_.clear();
        return true;
    }
    answer.clear();
    return false;
}

// The fields list asks for the token, user id, name and login state. The Referer here is the disk
// home page, not the main page that Read uses.
WhoAmIAnswer DiskApi::WhoAmI() {
    Call call;
    call.pathAndQuery = "/api/gettemplatevariable?clienttype=0&app_id=250528&web=1&fields=" +
                        UrlEncode(R"(["bdstoken","uk","username","loginstate"])");
    call.extraHeaders = std::string(kBrowserAgent) + "\r\nReferer: " + config_.apiBaseUrl +
                        "/disk/home\r\nX-Requested-With: XMLHttpRequest";
    call.cookie = config_.cookie;
    std::string answer;
    if (!Send(call, answer)) return {};
    WhoAmIAnswer who = ParseWhoAmI(answer);
    // Only a signed-in answer replaces the stored bdstoken, so a failed or signed-out check keeps
    // any token set earlier.
    if (who.SignedIn()) bdstoken_ = who.bdstoken;
    return who;
}

AccountHealthAnswer DiskApi::CheckHealth() {
    Call call = Read("/api/checkapl/download?" + Common());
    std::string answer;
    // A failed Send gives the default answer, with parsed false; every method below follows the
    // same pattern.
    if (!Send(call, answer)) return {};
    return ParseAccountHealth(answer);
}

// A GET (method left at 0) with the disk main page as its Referer, used by CheckHealth, List,
// TaskQuery and both FileMetas calls.
DiskApi::Call DiskApi::Read(std::string pathAndQuery) const {
    Call call;
    call.pathAndQuery = std::move(pathAndQuery);
    call.extraHeaders = std::string(kBrowserAgent) + "\r\nReferer: " + config_.apiBaseUrl +
                        "/disk/main\r\nX-Requested-With: XMLHttpRequest";
    call.cookie = config_.cookie;
    return call;
}

// A POST (method 1) whose form body must already be URL-encoded piece by piece, as each caller
// does with UrlEncode. The Origin is always the base URL, while the Referer is the page the caller
// names.
DiskApi::Call DiskApi::Write(std::string pathAndQuery, std::string body,
                             const std::string& referer) const {
    Call call;
    call.method = 1;
    call.pathAndQuery = std::move(pathAndQuery);
    call.body = std::move(body);
    call.extraHeaders = std::string(kBrowserAgent) + "\r\nReferer: " + referer +
                        "\r\nOrigin: " + config_.apiBaseUrl +
                        "\r\nX-Requested-With: XMLHttpRequest\r\nContent-Type: "
                        "application/x-www-form-urlencoded; charset=UTF-8";
    call.cookie = config_.cookie;
    return call;
}

DiskItemsAnswer DiskApi::List(const std::string& dir, int page, int num) {
    std::string answer;
    if (!Send(Read("/api/list?dir=" + UrlEncode(dir) + "&order=name&desc=0&num=" +
                   std::to_string(num) + "&page=" + std::to_string(page) +
                   "&showempty=0&web=1&app_id=250528&clienttype=0"),
              answer))
        return {};
    return ParseDiskList(answer);
}

// The folder is requested with isdir=1, size 0 and an empty block list, and the bdstoken from
// WhoAmI goes in the query.
WriteAnswer DiskApi::CreateFolder(const std::string& path) {
    std::string answer;
    if (!Send(Write("/api/create?a=commit&bdstoken=" + UrlEncode(bdstoken_) + "&" + Common(),
                    "path=" + UrlEncode(path) + "&isdir=1&block_list=" + UrlEncode("[]") +
                        "&size=0&rtype=0",
                    config_.apiBaseUrl + "/disk/main"),
              answer))
        return {};
    return ParseWrite(answer);
}

TransferAnswer DiskApi::Transfer(const ShareKey& share, const std::vector<std::uint64_t>& fsIds,
                                 const std::string& destination) {
    // from carries the sharer's id taken from the ShareKey, not the signed-in account's id.
    std::string query =
        "/share/transfer?shareid=" + UrlEncode(share.shareid) + "&from=" + UrlEncode(share.shareUk);
    // The sekey is the BDCLND value decoded once; the cookie stays as set.
    if (!share.bdclnd.empty()) query += "&sekey=" + UrlEncode(UrlDecode(share.bdclnd));
    query += "&ondup=newcopy&async=1&bdstoken=" + UrlEncode(bdstoken_) + "&" + Common();
    Call call = Write(std::move(query),
                      "fsidlist=" + UrlEncode(IdArray(fsIds)) + "&path=" + UrlEncode(destination),
                      share.referer);
    // The raw BDCLND is appended after the account cookie, while the query above carries its
    // decoded form. An open share with no BDCLND sends neither.
    if (!share.bdclnd.empty()) call.cookie += "; BDCLND=" + share.bdclnd;
    std::string answer;
    if (!Send(call, answer)) return {};
    return ParseTransfer(answer);
}

TaskAnswer DiskApi::TaskQuery(const std::string& taskId) {
    std::string answer;
    if (!Send(Read("/share/taskquery?taskid=" + UrlEncode(taskId) +
                   "&bdstoken=" + UrlEncode(bdstoken_) + "&" + Common()),
              answer))
        return {};
    return ParseTaskQuery(answer);
}

DiskItemsAnswer DiskApi::FileMetas(const std::vector<std::uint64_t>& fsIds) {
    std::string answer;
    // The ids go as the JSON array from IdArray, for example "[12,7]", URL-encoded, with dlink=1
    // alongside.
    if (!Send(Read("/api/filemetas?dlink=1&fsids=" + UrlEncode(IdArray(fsIds)) + "&" + Common()),
              answer))
        return {};
    return ParseFileMetas(answer);
}

DiskItemsAnswer DiskApi::FileMetasByPath(const std::vector<std::string>& paths) {
    std::string answer;
    // target takes the same JSON array form that Delete's filelist uses, built by PathArray.
    if (!Send(Read("/api/filemetas?dlink=1&target=" + UrlEncode(PathArray(paths)) + "&" + Common()),
              answer))
        return {};
    return ParseFileMetas(answer);
}

WriteAnswer DiskApi::Delete(const std::vector<std::string>& paths) {
    std::string answer;
    // The paths go in the form body, not in the URL; the query carries only fixed flags, the
    // bdstoken and Common.
    if (!Send(Write("/api/filemanager?opera=delete&async=2&onnest=fail&newVerify=1&bdstoken=" +
                        UrlEncode(bdstoken_) + "&" + Common(),
                    "filelist=" + UrlEncode(PathArray(paths)), config_.apiBaseUrl + "/disk/main"),
              answer))
        return {};
    return ParseWrite(answer);
}

DownloadTarget DiskApi::ResolveDownload(const std::string& dlink, const std::string& userAgent) {
    DownloadTarget target;
    // Only an absolute http or https dlink is requested. Anything else returns the default target,
    // with ok and transportFailed false and both numbers 0.
    if (dlink.rfind("http://", 0) != 0 && dlink.rfind("https://", 0) != 0) return target;
    Call call;
    call.url = dlink;
    call.extraHeaders = "User-Agent: " + userAgent + "\r\nReferer: " + config_.apiBaseUrl + "/";
    call.cookie = config_.cookie;
    // Because the redirect is not followed, its 3xx status and Location header come back to this
    // call.
    call.noRedirect = true;
    std::string status, location, answer;
    call.status = &status;
    call.location = &location;
    if (!Send(call, answer)) {
        target.transportFailed = true;
        return target;
    }
    target.httpStatus = StatusNumber(status);
    if (target.httpStatus >= 300 && target.httpStatus < 400 && !location.empty() &&
        (location.rfind("http://", 0) == 0 || location.rfind("https://", 0) == 0)) {
        target.ok = true;
        target.url = location;
        return target;
    }
    // Any other answer is read as JSON for an error_code; a body that is not a JSON object gives
    // 0.
    target.hostError = ParseHostErrorCode(answer);
    return target;
}

}  // namespace corvane
