/*
 * Carries out the transport and small helpers of ShareSession: API URLs built on the configured
 * base, the errno read from an answer, errnos turned into outcomes, and each request sent in up to
 * three attempts. Send decides per request which cookies travel. Inside the API origin, with an
 * account cookie set, it sends the session's cookies merged with the account's, and keeps only
 * what the answer sets in the session's text. Elsewhere it sends the session's text alone. Server
 * errors and proxy refusals count as transport failures and are retried after a sliced pause. A
 * stall or an over-large body is not retried.
 */
#include "share/share_session.h"

#include <algorithm>
#include <climits>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include "support/cookies.h"
#include "support/encoding.h"
#include "support/http_request.h"

namespace corvane {

// The end marker is searched only after the start marker, so text "]a[x]b" with "[" and "]" gives
// "x", not an empty or reversed span.
std::string TextBetween(std::string_view text, std::string_view start, std::string_view end) {
    if (text.empty() || start.empty() || end.empty()) return {};
    const size_t from = text.find(start);
    if (from == std::string_view::npos) return {};
    const size_t begin = from + start.size();
    const size_t to = text.find(end, begin);
    if (to == std::string_view::npos) return {};
    return std::string(text.substr(begin, to - begin));
}

ShareSession::ShareSession(HttpClient& http, ShareServiceConfig config)
    : http_(http), config_(std::move(config)) {
    while (!config_.apiBaseUrl.empty() && config_.apiBaseUrl.back() == '/')
        config_.apiBaseUrl.pop_back();
}

void ShareSession::SetProxy(const std::string& address, const std::string& user,
                            const std::string& password) {
    proxy_address = address;
    proxy_user = user;
    proxy_password = password;
}

// Forgets the share credentials and the cached sign. It keeps the account cookie, the proxy
// account and vcode_str, and returns true.
bool ShareSession::ClearCookies() {
    cookie_text.clear();
    sign_.clear();
    timestamp_.clear();
    opened_ = {};
    return true;
}

std::string ShareSession::GetCookies() const {
    return cookie_text;
}

std::string ShareSession::RemoveBackslashes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\\') out.push_back(c);
    return out;
}

std::string ShareSession::RandomDigits(int count) {
    // MakeLogId relies on this default by passing 0.
    if (count <= 0) count = 19;
    // One generator per thread, seeded once from random_device, so concurrent sessions on
    // different threads share no generator state.
    thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<int> digit(0, 9);
    std::string out(static_cast<size_t>(count), '0');
    for (char& c : out) c = static_cast<char>('0' + digit(generator));
    return out;
}

std::string ShareSession::MakeLogId() {
    return Base64Encode(TimestampText(false) + "." + RandomDigits(0));
}

int ShareSession::ReadErrno(std::string_view answer) {
    static constexpr std::string_view kMember = "\"errno\"";
    size_t pos = 0;
    // An "errno" that no colon follows, such as one inside a string value, is skipped and the
    // search goes on after it; "{\"errno\" : -62}" gives -62.
    while ((pos = answer.find(kMember, pos)) != std::string_view::npos) {
        size_t i = pos + kMember.size();
        while (i < answer.size() && (answer[i] == ' ' || answer[i] == '\t')) ++i;
        if (i < answer.size() && answer[i] == ':') {
            ++i;
            // Read as atoi does, clamped so a long digit run cannot overflow.
            while (i < answer.size() && (answer[i] == ' ' || answer[i] == '\t' ||
                                         answer[i] == '\r' || answer[i] == '\n'))
                ++i;
            bool negative = false;
            if (i < answer.size() && (answer[i] == '-' || answer[i] == '+'))
                negative = answer[i++] == '-';
            long long value = 0;
            while (i < answer.size() && answer[i] >= '0' && answer[i] <= '9') {
                // Capping at INT_MAX + 1 keeps the sum from overflowing and lets "-2147483648"
                // come out as INT_MIN exactly, while a larger positive run clamps to INT_MAX
                // below.
                value = std::min<long long>(value * 10 + (answer[i] - '0'), 1LL + INT_MAX);
                ++i;
            }
            if (negative) value = -value;
            return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
        }
        pos += kMember.size();
    }
    return 0;
}

Outcome ShareOutcome(int errnoValue) {
    // FromErrno's general mapping is kept for every code not listed below; only the kind, and for
    // captchas the captcha kind, are overridden.
    Outcome outcome = FromErrno(ServiceApi::kShare, errnoValue);
    switch (errnoValue) {
        case -9:
        case -12:
            outcome.kind = OutcomeKind::kNeedsPassword;
            break;
        case -20:
            outcome.kind = OutcomeKind::kNeedsCaptcha;
            outcome.captcha = CaptchaKind::kDownload;
            break;
        case -62:
            outcome.kind = OutcomeKind::kNeedsCaptcha;
            outcome.captcha = CaptchaKind::kAccess;
            break;
        default:
            break;
    }
    return outcome;
}

Outcome ShareSession::TransportFailure() const {
    // Carries the message the last failed Send stored, so it is only meaningful right after a Send
    // that returned false.
    return Failure(ServiceApi::kShare, OutcomeKind::kTransportError, lastTransportError_);
}

std::string ShareSession::ApiUrl(std::string_view pathAndQuery) const {
    return config_.apiBaseUrl + std::string(pathAndQuery);
}

std::string ShareSession::CommonTail() {
    // Each call makes a fresh logid. The leading "&" means callers append it after a query they
    // already opened.
    return "&bdstoken=null&channel=chunlei&clienttype=0&web=1&app_id=250528&logid=" +
           UrlEncode(MakeLogId());
}

void ShareSession::PauseBeforeRetry() const {
    // Sliced so a desktop front end stays responsive through the pause.
    const auto until = std::chrono::steady_clock::now() + config_.retryPause;
    // With the default 300 ms pause this runs about 15 slices of at most 20 ms, calling the hook
    // before each; a zero or negative pause skips the loop.
    while (std::chrono::steady_clock::now() < until) {
        if (config_.waitHook) config_.waitHook();
        const auto left = until - std::chrono::steady_clock::now();
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(20)));
    }
}

namespace {

// "503 Service Unavailable" -> 503; 0 when the text has no status.
int StatusCode(std::string_view statusText) {
    int code = 0;
    size_t i = 0;
    for (; i < statusText.size() && i < 3 && statusText[i] >= '0' && statusText[i] <= '9'; ++i)
        code = code * 10 + (statusText[i] - '0');
    // Exactly three leading digits are required: "503 Service" gives 503, "5034" gives 503, and
    // "50 x" gives 0.
    return i == 3 ? code : 0;
}

// The session's own cookies with the account's added where the session has
// none of that name. The share credential is only ever the session's own:
// a BDCLND in the account's cookie belongs to some other share.
std::string WithAccountCookie(const std::string& session, std::string_view account) {
    std::vector<std::string> names;
    for (std::string_view rest = session; !rest.empty();) {
        const size_t semicolon = rest.find(';');
        names.push_back(CookieName(rest.substr(0, semicolon)));
        if (semicolon == std::string_view::npos) break;
        rest.remove_prefix(semicolon + 1);
    }
    std::string out = session;
    for (std::string_view rest = account; !rest.empty();) {
        const size_t semicolon = rest.find(';');
        std::string_view entry = rest.substr(0, semicolon);
        while (!entry.empty() && entry.front() == ' ') entry.remove_prefix(1);
        const std::string name = CookieName(entry);
        // Account entries are dropped when their name is empty, is BDCLND or already appears in
        // the session: session "A=1; BDCLND=x" with account "A=2; B=3; BDCLND=y" gives "A=1;
        // BDCLND=x; B=3".
        if (!name.empty() && name != "BDCLND" &&
            std::find(names.begin(), names.end(), name) == names.end()) {
            if (!out.empty()) out += "; ";
            out += entry;
        }
        if (semicolon == std::string_view::npos) break;
        rest.remove_prefix(semicolon + 1);
    }
    return out;
}

}  // namespace

// The answer is overwritten on every attempt. After the last failure both it and call.bytes are
// cleared, so a caller never reads a partial body.
bool ShareSession::Send(const Call& call, std::string& answer) {
    constexpr int kAttempts = 3;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        if (attempt > 1) PauseBeforeRetry();
        HttpRequestOptions options;
        options.url = call.url;
        options.method = call.method;
        options.body = call.body;
        options.extraHeaders = call.extraHeaders;
        // The account's cookie goes with this request only; what the answer
        // sets is kept in the session's own text.
        std::string sent;
        std::string set;
        const bool asAccount =
            call.withCookies && !accountCookie_.empty() && SameOrigin(call.url, config_.apiBaseUrl);
        // Cookies the answer sets land in set rather than in the merged copy, and are merged only
        // into cookie_text, so the account's cookies never enter the session's own text.
        if (asAccount) {
            sent = WithAccountCookie(cookie_text, accountCookie_);
            options.cookies = &sent;
            options.newCookies = &set;
            options.mergeCookies = false;
        } else if (call.withCookies) {
            options.cookies = &cookie_text;
        }
        // Only calls that leave viaProxy set use the proxy account; the captcha picture fetch
        // turns it off.
        if (call.viaProxy) {
            options.proxyAddress = proxy_address;
            options.proxyUser = proxy_user;
            options.proxyPassword = proxy_password;
        }
        options.timeoutSeconds = config_.timeoutSeconds;
        std::string statusText;
        std::string transportError;
        options.statusText = &statusText;
        options.transportError = &transportError;
        options.responseBytes = call.bytes;
        options.maxBodyBytes = call.maxBytes;
        HttpFailure failure = HttpFailure::None;
        options.failure = &failure;
        answer = http_.Request(options);
        if (asAccount && !set.empty()) MergeCookies(cookie_text, set);
        // A server error page says nothing about the share: treat it like a
        // broken transfer rather than reading it as an errno-less success.
        // So does a proxy refusing the account (407, or 401 from tinyproxy
        // and others), which is no answer of the service at all.
        const int status = StatusCode(statusText);
        // A 5xx, 401 or 407 whose transfer itself succeeded becomes a transport error, so it is
        // retried like a broken connection.
        if (transportError.empty() && (status >= 500 || status == 401 || status == 407))
            transportError = "HTTP " + statusText;
        if (transportError.empty()) {
            // Cleared on success so LastTransportError describes only a failure of the latest
            // call.
            lastTransportError_.clear();
            return true;
        }
        lastTransportError_ = transportError;
        // The stall time-out has already waited long enough, and an answer
        // too large will be too large again: neither is retried.
        if (failure == HttpFailure::Stalled || failure == HttpFailure::TooLarge) break;
    }
    answer.clear();
    if (call.bytes) call.bytes->clear();
    return false;
}

}  // namespace corvane
