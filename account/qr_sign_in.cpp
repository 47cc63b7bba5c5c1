/*
 * Signs in by QR code. It asks the passport for a code, polls that code's channel until the phone
 * confirms, and trades the confirmation value for BDUSS and STOKEN cookies. It then tries
 * candidate STOKENs against the disk until one allows a write, and stores that cookie. SignInByQr
 * builds a QrFlow whose Run calls NewCode and PollOnce, then Exchange, which uses StokenViaAuth
 * and Check. One gid_ and the trimmed base URLs are shared by every request. Cancellation is
 * checked between steps and during each pause, and the store is written only after Check returns
 * kSignedIn.
 */
#include "account/qr_sign_in.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "account/cookie_filter.h"
#include "support/encoding.h"
#include "support/http_request.h"
#include "support/json_document.h"

namespace corvane {
namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// Sent with a Referer header on every request that goes through Get, to the passport and to the
// disk alike.
constexpr const char* kBrowserAgent =
    "User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like "
    "Gecko) Chrome/124.0 Safari/537.36";
// Polls that fail in transport one after another before the wait gives up.
constexpr int kPollFailures = 3;
// How many times StokenViaAuth asks the auth endpoint, with authRetryPause between tries.
constexpr int kAuthTries = 3;

std::string TrimSlash(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

// Wall-clock milliseconds, used for the callback, tt and _ parameters; waits are timed with the
// steady Clock instead.
long long NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The passport's gid: an upper-case UUID of the browser's form.
std::string NewGid() {
    std::random_device device;
    // Seeded once per call; each QrFlow makes one gid, so the code request and all its polls send
    // the same value.
    std::mt19937_64 random(device());
    const char* digits = "0123456789ABCDEF";
    std::string gid;
    for (int i = 0; i < 32; ++i) {
        // Dashes before indexes 8, 12, 16 and 20 give the 8-4-4-4-12 grouping of 36 characters.
        if (i == 8 || i == 12 || i == 16 || i == 20) gid += '-';
        // Index 12 is always '4', the version digit of a random UUID.
        gid += i == 12 ? '4' : digits[random() % 16];
    }
    return gid;
}

// The value of one cookie in a "NAME=value; ..." text.
std::string CookieValue(const std::string& cookies, const std::string& name) {
    // Walks the ';'-separated pairs and returns the first match. The '=' check keeps "BDUSS" from
    // matching "BDUSS_BFESS=x". A pair "BDUSS=" yields an empty value, and a missing name also
    // yields "".
    std::size_t start = 0;
    while (start < cookies.size()) {
        std::size_t end = cookies.find(';', start);
        if (end == std::string::npos) end = cookies.size();
        std::string pair = cookies.substr(start, end - start);
        while (!pair.empty() && pair.front() == ' ') pair.erase(0, 1);
        if (pair.size() > name.size() && pair.compare(0, name.size(), name) == 0 &&
            pair[name.size()] == '=')
            return pair.substr(name.size() + 1);
        // When end was set to size(), start becomes size()+1 and the loop stops.
        start = end + 1;
    }
    return {};
}

// A JSONP answer's object (single-quoted or not); a plain JSON answer as it is.
std::optional<Json> ParseJsonp(const std::string& text) {
    std::string_view body = text;
    // If '(' comes before any '{', the text is a callback wrapper such as "cb({...})", and only
    // the part between it and the last ')' is parsed. If '{' comes first, the whole text is
    // parsed.
    const std::size_t open = body.find_first_of("({");
    if (open != std::string_view::npos && body[open] == '(') {
        // The last ')' is used so that parentheses inside the object's strings stay in the body.
        const std::size_t close = body.rfind(')');
        if (close == std::string_view::npos || close < open) return std::nullopt;
        body = body.substr(open + 1, close - open - 1);
    }
    JsonDocument doc;
    if (!doc.Load(body) || !doc.Root().is_object()) return std::nullopt;
    return doc.Root();
}

// A member as text, whether the service sent a string or a number.
std::string Text(const Json& object, const char* name) {
    // Floats, booleans, null, a missing member or a non-object all give "". Callers comparing with
    // "0" therefore treat those as failures; a numeric errno 0 becomes "0".
    if (!object.is_object()) return {};
    auto it = object.find(name);
    if (it == object.end()) return {};
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number_integer()) return std::to_string(it->get<long long>());
    return {};
}

// Service text shown to the user: no control characters, not endless.
std::string Shown(std::string text) {
    // Drops bytes below 0x20 and DEL but keeps bytes of 0x80 and above, so non-ASCII UTF-8 text
    // passes.
    std::string out;
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out += c;
    if (out.size() > 200) out.resize(200);
    return out;
}

// Accepts 1 to 256 letters, digits, '-' or '_'. Every token that is put into a URL or a cookie
// text passes through this check first.
bool PlainToken(const std::string& s) {
    if (s.empty() || s.size() > 256) return false;
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
    return true;
}

// The "netdisk#<STOKEN>" entry of the exchange's token list, which comes as
// an HTML-escaped JSON array in a string (or, from some servers, the array).
std::string NetdiskStoken(const Json& list) {
    Json entries = list;
    if (list.is_string()) {
        std::string text = list.get<std::string>();
        // The entity list is applied in order, so "&quot;" and "&#34;" become '"' before "&amp;"
        // becomes "&". As a result, "&amp;quot;" ends up as "&quot;", not '"'.
        for (const auto& [from, to] : {std::pair<std::string, std::string>{"&quot;", "\""},
                                       {"&#34;", "\""},
                                       {"&amp;", "&"}}) {
            // The next search starts after the inserted text, so a replacement is never scanned
            // again.
            for (std::size_t at = text.find(from); at != std::string::npos;
                 at = text.find(from, at + to.size()))
                text.replace(at, from.size(), to);
        }
        // Parses without throwing; invalid text gives a discarded value, which is not an array, so
        // the function returns "".
        entries = Json::parse(text, nullptr, false);
    }
    if (!entries.is_array()) return {};
    for (const Json& entry : entries) {
        if (!entry.is_string()) continue;
        const std::string value = entry.get<std::string>();
        // The first "netdisk#" entry with a plain remainder wins; for example, "netdisk#abc" gives
        // "abc".
        if (value.rfind("netdisk#", 0) == 0 && PlainToken(value.substr(8))) return value.substr(8);
    }
    return {};
}

// Codes of the passport's answers that ask for a security verification.
bool RiskCode(const std::string& code) {
    return code == "120016" || code == "120021" || code == "400031" || code == "400032" ||
           code == "50052";
}

// Builds a failed result; username stays empty, and serviceCode is empty unless a code is given.
QrSignInResult Fail(QrOutcome outcome, std::string message, std::string code = {}) {
    QrSignInResult result;
    result.outcome = outcome;
    result.message = std::move(message);
    result.serviceCode = std::move(code);
    return result;
}

std::string NetworkText(const std::string& why) {
    return "网络请求失败," + why + "：请检查网络后重新扫码登录";
}

// One sign-in attempt. It holds references to the client, config, options and hooks, so the caller
// must keep them alive while Run executes.
class QrFlow {
public:
    QrFlow(HttpClient& http, const AccountConfig& config, const QrSignInOptions& options,
           const QrSignInHooks& hooks)
        : http_(http),
          config_(config),
          options_(options),
          hooks_(hooks),
          passport_(TrimSlash(config.passportBaseUrl)),
          pan_(TrimSlash(config.apiBaseUrl)),
          gid_(NewGid()) {}

    QrSignInResult Run(const AccountStore& store);

private:
    // Only transport success counts in ok; the HTTP status text is captured but not checked here.
    struct Reply {
        bool ok = false;
        HttpFailure failure = HttpFailure::None;
        std::string error, body, status, location, setCookies;
    };
    enum class Poll { kWaiting, kScanned, kConfirmed, kExpired, kFailed };

    // A missing cancelled hook means the sign-in is never cancelled.
    bool Cancelled() const { return hooks_.cancelled && hooks_.cancelled(); }
    void Show(QrStage stage, const std::string& name = {}) const {
        if (hooks_.showStage) hooks_.showStage(stage, name);
    }
    // Waits in short slices, handling events; false once cancelled.
    bool Pause(std::chrono::milliseconds pause) const {
        // Sleeps in slices of at most 20 ms, so a cancel or waitHook reacts within about 20 ms;
        // the 2000 ms default pause is about 100 slices.
        const auto end = Clock::now() + pause;
        while (Clock::now() < end) {
            if (Cancelled()) return false;
            std::this_thread::sleep_for(
                std::min<Clock::duration>(end - Clock::now(), std::chrono::milliseconds(20)));
            if (config_.waitHook) config_.waitHook();
        }
        // Checked again so that a cancel during the last slice is still reported.
        return !Cancelled();
    }

    Reply Get(const std::string& url, const std::string& cookie, bool noRedirect,
              const std::string& referer) {
        Reply reply;
        HttpRequestOptions o;
        o.url = url;
        o.extraHeaders = std::string(kBrowserAgent) + "\r\nReferer: " + referer;
        // Each request gets its own copy of the cookie text. With mergeCookies false, the reply's
        // Set-Cookie values land only in reply.setCookies and do not build up across requests.
        std::string jar = cookie;
        o.cookies = &jar;
        o.mergeCookies = false;
        o.newCookies = &reply.setCookies;
        o.noRedirect = noRedirect;
        o.proxyAddress = config_.proxyAddress;
        o.proxyUser = config_.proxyUser;
        o.proxyPassword = config_.proxyPassword;
        o.timeoutSeconds = config_.timeoutSeconds;
        o.statusText = &reply.status;
        o.location = &reply.location;
        o.transportError = &reply.error;
        o.failure = &reply.failure;
        // Passing the hook down lets a long-held request stop early with HttpFailure::Cancelled.
        o.cancelled = hooks_.cancelled;
        reply.body = http_.Request(o);
        reply.ok = reply.failure == HttpFailure::None;
        return reply;
    }

    std::optional<QrSignInResult> NewCode(QrTicket& ticket);
    Poll PollOnce(const QrTicket& ticket, std::string& v, std::string& error);
    QrSignInResult Exchange(const std::string& v, const AccountStore& store);
    std::string StokenViaAuth(const std::string& passportCookies, const std::string& bduss);
    // Checks the account with one STOKEN; kSignedIn stores nothing yet.
    QrSignInResult Check(const std::string& bduss, const std::string& stoken,
                         const std::string& baiduid, std::string& cookie);

    HttpClient& http_;
    const AccountConfig& config_;
    const QrSignInOptions& options_;
    const QrSignInHooks& hooks_;
    std::string passport_, pan_, gid_;
};

std::optional<QrSignInResult> QrFlow::NewCode(QrTicket& ticket) {
    // One timestamp serves as the callback suffix, tt, _ and the t of the code text.
    const std::string ms = std::to_string(NowMs());
    const Reply reply =
        Get(passport_ + "/v2/api/getqrcode?lp=pc&qrloginfrom=pc&gid=" + gid_ +
                "&callback=tangram_guid_" + ms + "&apiver=v3&tt=" + ms + "&tpl=netdisk&_=" + ms,
            {}, false, pan_ + "/");
    // Cancellation is told apart from other transport failures so that Run reports kCancelled, not
    // kNetwork.
    if (reply.failure == HttpFailure::Cancelled)
        return Fail(QrOutcome::kCancelled, "已取消扫码登录");
    if (!reply.ok) return Fail(QrOutcome::kNetwork, NetworkText(reply.error));
    const std::optional<Json> answer = ParseJsonp(reply.body);
    if (!answer) return Fail(QrOutcome::kBadAnswer, "登录服务的回答无法识别，请稍后再试");
    const std::string code = Text(*answer, "errno");
    const std::string sign = Text(*answer, "sign");
    // Requires both errno "0" and a plain sign; the passport's code goes into serviceCode.
    if (code != "0" || !PlainToken(sign))
        return Fail(QrOutcome::kRefused,
                    "登录服务没有给出二维码（代码 " + Shown(code) + "），请稍后再试", code);
    ticket.sign = sign;
    // The address the phone app opens; the service's own picture encodes it too.
    ticket.text = "https://wappass.baidu.com/wp/?qrlogin&t=" + ms + "&error=0&sign=" + sign +
                  "&cmd=login&lp=pc&tpl=netdisk";
    return std::nullopt;
}

QrFlow::Poll QrFlow::PollOnce(const QrTicket& ticket, std::string& v, std::string& error) {
    const std::string ms = std::to_string(NowMs());
    const Reply reply =
        Get(passport_ + "/channel/unicast?channel_id=" + ticket.sign + "&tpl=netdisk&gid=" + gid_ +
                "&callback=tangram_guid_" + ms + "&apiver=v3&tt=" + ms + "&_=" + ms,
            {}, false, pan_ + "/");
    // The service holds the poll open; one that outwaits the time-out is "not yet".
    if (reply.failure == HttpFailure::Stalled) return Poll::kWaiting;
    // Other transport failures are counted by Run, which gives up after kPollFailures in a row.
    if (!reply.ok) {
        error = reply.error;
        return Poll::kFailed;
    }
    const std::optional<Json> answer = ParseJsonp(reply.body);
    // An unreadable answer counts as waiting, so it never adds to the failure count.
    if (!answer) return Poll::kWaiting;
    const std::string code = Text(*answer, "errno");
    // errno "1" means nothing has happened yet. Any other non-zero errno, including "" for a
    // missing member, is treated as an expired code.
    if (code == "1") return Poll::kWaiting;
    if (code != "0") return Poll::kExpired;
    // channel_v is JSON inside a string. If it is missing or invalid, Text reads "", the status is
    // empty, and the poll keeps waiting.
    const Json state = Json::parse(Text(*answer, "channel_v"), nullptr, false);
    const std::string status = Text(state, "status");
    if (status == "1") return Poll::kScanned;
    if (status == "0") {
        const std::string value = Text(state, "v");
        // A confirmation without a plain v keeps polling instead of failing.
        if (!PlainToken(value)) return Poll::kWaiting;
        v = value;
        return Poll::kConfirmed;
    }
    // A negative status such as "-1" ends the code.
    if (!status.empty() && status[0] == '-') return Poll::kExpired;
    return Poll::kWaiting;
}

QrSignInResult QrFlow::Run(const AccountStore& store) {
    // The deadline is fixed once, so code refreshes do not extend the total wait.
    const auto deadline = Clock::now() + options_.wait;
    int expired = 0;
    QrTicket ticket;
    // If the first code request fails, the flow ends before showCode or any stage is shown.
    if (auto failed = NewCode(ticket)) return *failed;
    if (hooks_.showCode) hooks_.showCode(ticket);
    Show(QrStage::kWaiting);
    bool scanned = false;
    int failures = 0;
    for (;;) {
        if (Cancelled()) return Fail(QrOutcome::kCancelled, "已取消扫码登录");
        if (Clock::now() >= deadline)
            return Fail(QrOutcome::kTimedOut,
                        "等待扫码超时（" + std::to_string(options_.wait.count()) +
                            " 秒）：请重新开始扫码登录，用手机百度网盘 App 扫码后点确认");
        std::string v, error;
        const Poll poll = PollOnce(ticket, v, error);
        // Checked again because a single poll may last as long as the time-out.
        if (Cancelled()) return Fail(QrOutcome::kCancelled, "已取消扫码登录");
        // Only consecutive failures count: any other result resets the count to 0.
        failures = poll == Poll::kFailed ? failures + 1 : 0;
        switch (poll) {
            case Poll::kConfirmed:
                return Exchange(v, store);
            case Poll::kScanned:
                // kScanned is shown once per code; it is reset when a fresh code arrives.
                if (!scanned) Show(QrStage::kScanned);
                scanned = true;
                break;
            case Poll::kExpired:
                // Expiries count over the whole run. With refreshes 3, the fourth expiry makes
                // expired 4 > 3, and the message reports 4.
                if (++expired > options_.refreshes)
                    return Fail(QrOutcome::kExpiredTooOften,
                                "二维码已过期 " + std::to_string(expired) +
                                    " 次，未能登录：请重新开始扫码登录");
                Show(QrStage::kRefreshing);
                if (auto failed = NewCode(ticket)) return *failed;
                if (hooks_.showCode) hooks_.showCode(ticket);
                Show(QrStage::kWaiting);
                scanned = false;
                continue;  // a fresh code is polled at once
            case Poll::kFailed:
                // Fewer than kPollFailures failures in a row just pause and poll again.
                if (failures >= kPollFailures) return Fail(QrOutcome::kNetwork, NetworkText(error));
                break;
            case Poll::kWaiting:
                break;
        }
        if (!Pause(options_.pollPause)) return Fail(QrOutcome::kCancelled, "已取消扫码登录");
    }
}

QrSignInResult QrFlow::Exchange(const std::string& v, const AccountStore& store) {
    const long long ms = NowMs();
    // Adds base-36 digits of ms, least significant first, until the text is 15 characters long.
    // For example, ms = 36 would give "bd__cbs__01".
    std::string callback = "bd__cbs__";
    for (long long n = ms; n > 0 && callback.size() < 15; n /= 36)
        callback += "0123456789abcdefghijklmnopqrstuvwxyz"[n % 36];
    const Reply reply =
        Get(passport_ + "/v3/login/main/qrbdusslogin?v=" + std::to_string(ms) + "&bduss=" + v +
                "&u=" + UrlEncode(pan_ + "/disk/home") +
                "&loginVersion=v4&qrcode=1&tpl=netdisk&apiver=v3&tt=" + std::to_string(ms) +
                "&traceid=&time=" + std::to_string(ms / 1000) + "&alg=v3&callback=" + callback,
            {}, false, pan_ + "/");
    if (reply.failure == HttpFailure::Cancelled)
        return Fail(QrOutcome::kCancelled, "已取消扫码登录");
    if (!reply.ok) return Fail(QrOutcome::kNetwork, NetworkText(reply.error));
    const std::optional<Json> answer = ParseJsonp(reply.body);
    if (!answer) return Fail(QrOutcome::kBadAnswer, "登录服务的回答无法识别，请稍后重新扫码");
    const Json empty = Json::object();
    // A missing errInfo reads as an empty object, so Text on it returns "".
    const Json& info = answer->contains("errInfo") ? (*answer)["errInfo"] : empty;
    const std::string code = Text(*answer, "code");
    const std::string no = Text(info, "no");
    // The exchange is accepted when code is "110000" or errInfo.no is "0". For example, code ""
    // with no "0" passes.
    if (code != "110000" && no != "0") {
        // The reported code prefers code and falls back to errInfo.no; both are checked for risk
        // codes.
        const std::string which = code.empty() ? no : code;
        const std::string said = Shown(Text(info, "msg"));
        if (RiskCode(which) || RiskCode(no))
            return Fail(QrOutcome::kRiskControl,
                        "百度账号的安全验证拦下了这次登录（代码 " + which +
                            (said.empty() ? "" : "：" + said) +
                            "）：请先在手机百度网盘 App 或浏览器里登录一次并完成验证，再重新扫码",
                        which);
        return Fail(QrOutcome::kRefused,
                    "登录服务拒绝了这次扫码登录（代码 " + which +
                        (said.empty() ? "" : "：" + said) + "）：请重新扫码登录",
                    which);
    }
    const Json& data = answer->contains("data") ? (*answer)["data"] : empty;
    const Json& session = data.is_object() && data.contains("session") ? data["session"] : empty;
    // Set-Cookie values come first, then the members of data.session.
    std::string bduss = CookieValue(reply.setCookies, "BDUSS");
    if (bduss.empty()) bduss = Text(session, "bduss");
    std::string passportStoken = CookieValue(reply.setCookies, "STOKEN");
    if (passportStoken.empty()) passportStoken = Text(session, "stoken");
    // BDUSS must be plain, while the passport STOKEN may be missing; BAIDUID below is optional.
    if (!PlainToken(bduss))
        return Fail(QrOutcome::kBadAnswer,
                    "登录服务确认了扫码，却没有给出账号的 BDUSS：请重新扫码");
    const std::string baiduid = CookieValue(reply.setCookies, "BAIDUID");

    // The net-disk's own STOKEN: the token list, else the auth redirect.
    // The passport's comes last; only the check shows whether the disk takes it.
    const std::string fromList = session.is_object() && session.contains("stokenList")
                                     ? NetdiskStoken(session["stokenList"])
                                     : std::string();
    // tried makes sure a token that arrives from two sources is checked only once.
    std::vector<std::string> tried;
    std::optional<QrSignInResult> refused;
    bool readsOnly = false;
    // Returns nullopt to try the next token: an invalid or repeated token, a read-only token, or a
    // refused account. Returns a result to stop: success, a store failure, or a network or answer
    // failure.
    auto attempt = [&](const std::string& stoken) -> std::optional<QrSignInResult> {
        if (!PlainToken(stoken) || std::find(tried.begin(), tried.end(), stoken) != tried.end())
            return std::nullopt;
        tried.push_back(stoken);
        std::string cookie;
        QrSignInResult checked = Check(bduss, stoken, baiduid, cookie);
        // Remembers that a token was accepted for reads but refused for the write.
        if (checked.outcome == QrOutcome::kPassportStokenOnly) {
            readsOnly = true;
            return std::nullopt;
        }
        if (checked.outcome == QrOutcome::kAccountRefused) {
            // Keeps the latest refusal, which is reported only if no token reached the read-only
            // case.
            refused = checked;
            return std::nullopt;
        }
        if (!checked.Ok()) return checked;  // the network or the disk failed, not the STOKEN
        std::string error;
        // This is the only place anything is stored, and only after Check succeeded.
        if (!store.Save(cookie, error)) return Fail(QrOutcome::kStoreFailed, error);
        Show(QrStage::kSignedIn, checked.username);
        return checked;
    };
    // Tokens are tried in this order: the exchange's list, then the auth redirect, then the
    // passport's own STOKEN.
    if (auto done = attempt(fromList)) return *done;
    std::string passportCookies = "BDUSS=" + bduss;
    if (PlainToken(passportStoken)) passportCookies += "; STOKEN=" + passportStoken;
    const std::string ptoken = CookieValue(reply.setCookies, "PTOKEN");
    if (PlainToken(ptoken)) passportCookies += "; PTOKEN=" + ptoken;
    const std::string viaAuth = StokenViaAuth(passportCookies, bduss);
    // StokenViaAuth returns "" when a pause is cancelled, so cancellation is checked here to
    // report it correctly.
    if (Cancelled()) return Fail(QrOutcome::kCancelled, "已取消扫码登录");
    if (auto done = attempt(viaAuth)) return *done;
    if (auto done = attempt(passportStoken)) return *done;
    // The read-only case outranks a refusal. kBadAnswer remains when no token was plain or every
    // check ended in one of these two ways.
    if (readsOnly)
        return Fail(
            QrOutcome::kPassportStokenOnly,
            "扫码已确认，但只拿到了 passport.baidu.com 的 STOKEN：网盘的保存和删除会被拒绝"
            "（errno -6），登录没有保存。请稍后重新扫码，或改用粘贴 pan.baidu.com 的 Cookie "
            "登录",
            "-6");
    if (refused) return *refused;
    return Fail(QrOutcome::kBadAnswer,
                "扫码已确认，但没有拿到网盘的 STOKEN：请稍后重新扫码，或改用粘贴 Cookie 登录");
}

std::string QrFlow::StokenViaAuth(const std::string& passportCookies, const std::string& bduss) {
    const std::string url = passport_ + "/v3/login/api/auth/?return_type=5&tpl=netdisk&u=" +
                            UrlEncode(pan_ + "/disk/home");
    // A missing Location is retried up to kAuthTries times, with a cancellable pause between
    // tries.
    for (int attempt = 0; attempt < kAuthTries; ++attempt) {
        if (attempt > 0 && !Pause(options_.authRetryPause)) return {};
        const Reply auth = Get(url, passportCookies, true, pan_ + "/");
        // A transport failure ends the search at once, without a retry.
        if (!auth.ok) return {};
        // The first try may come too early ("Auth Login Params Not Complete").
        if (auth.location.empty()) continue;
        // The account cookie goes to the net-disk's host and nowhere else.
        if (auth.location.rfind(pan_ + "/", 0) != 0) return {};
        // Requests the redirect target with BDUSS alone and without following further redirects,
        // so that this reply's Set-Cookie can be read for the disk's STOKEN.
        const Reply plant = Get(auth.location, "BDUSS=" + bduss, true, pan_ + "/");
        if (!plant.ok) return {};
        const std::string stoken = CookieValue(plant.setCookies, "STOKEN");
        return PlainToken(stoken) ? stoken : std::string();
    }
    // Every try came back without a Location.
    return {};
}

QrSignInResult QrFlow::Check(const std::string& bduss, const std::string& stoken,
                             const std::string& baiduid, std::string& cookie) {
    // The candidate is built like a pasted cookie and goes through the same filter.
    std::string pasted = "BDUSS=" + bduss + "; STOKEN=" + stoken;
    if (!baiduid.empty()) pasted += "; BAIDUID=" + baiduid;
    const AccountCookie filtered = FilterAccountCookie(pasted);
    if (!filtered.ok) return Fail(QrOutcome::kBadAnswer, filtered.error);
    // A copy carries the candidate cookie, so config_ stays unchanged for later attempts.
    AccountConfig config = config_;
    config.cookie = filtered.cookie;
    DiskApi disk(http_, config);
    const WhoAmIAnswer who = disk.WhoAmI();
    // An unparsed answer is a network failure when the client recorded a transport error, and
    // otherwise an unreadable answer.
    if (!who.parsed)
        return disk.LastTransportError().empty()
                   ? Fail(QrOutcome::kBadAnswer, "网盘的回答无法识别，请稍后再试")
                   : Fail(QrOutcome::kNetwork, NetworkText(disk.LastTransportError()));
    if (!who.SignedIn())
        return Fail(QrOutcome::kAccountRefused,
                    "扫码已确认，但网盘不认这个账号（errno " + std::to_string(who.errnoValue) +
                        "）：请稍后重新扫码，或改用粘贴 Cookie 登录",
                    std::to_string(who.errnoValue));
    // Creating the options' check folder tests whether the disk accepts writes with this STOKEN.
    const WriteAnswer write = disk.CreateFolder(options_.checkFolder);
    if (!write.parsed)
        return disk.LastTransportError().empty()
                   ? Fail(QrOutcome::kBadAnswer, "网盘的回答无法识别，请稍后再试")
                   : Fail(QrOutcome::kNetwork, NetworkText(disk.LastTransportError()));
    // -6 or -4 is returned with an empty message, because Exchange writes its own text for this
    // case.
    if (write.errnoValue == -6 || write.errnoValue == -4)
        return Fail(QrOutcome::kPassportStokenOnly, "", std::to_string(write.errnoValue));
    QrSignInResult ok;
    ok.outcome = QrOutcome::kSignedIn;
    // Without a username, the name falls back to the uk, for example "uk 123".
    ok.username = who.username.empty() ? "uk " + who.uk : who.username;
    // The out cookie is set only on success, and it is the filtered cookie, not the raw text.
    cookie = filtered.cookie;
    return ok;
}

}  // namespace

QrSignInResult SignInByQr(HttpClient& http, const AccountConfig& config,
                          const QrSignInOptions& options, const QrSignInHooks& hooks,
                          const AccountStore& store) {
    // The flow lives on this call's stack, so every reference it holds stays valid until Run
    // returns.
    QrFlow flow(http, config, options, hooks);
    return flow.Run(store);
}

}  // namespace corvane
