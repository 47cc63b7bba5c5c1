/*
 * Performs HTTP and HTTPS requests through libcurl for HttpClient. Request turns
 * HttpRequestOptions into options on one easy handle and drives it through a multi handle in short
 * polls, so a wait hook and a cancel check run between them. The callbacks OnBody, OnHeader and
 * OnProgress fill a Transfer, whose stall window serves as the overall time-out. Afterwards the
 * header block is parsed and cookies are merged. Failures are mapped to numbered messages, and a
 * body declaring another charset is decoded to UTF-8. The handles are kept in State between calls,
 * so connections can be reused.
 */
#include "support/http_request.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <vector>

#include "support/charset.h"
#include "support/cookies.h"
#include "support/http_headers.h"

namespace corvane {
namespace {

using Clock = std::chrono::steady_clock;

// Each deleter lets a unique_ptr release its libcurl object with the matching cleanup call on
// every return path.
struct EasyDeleter {
    void operator()(CURL* p) const { curl_easy_cleanup(p); }
};
struct MultiDeleter {
    void operator()(CURLM* p) const { curl_multi_cleanup(p); }
};
struct SlistDeleter {
    void operator()(curl_slist* p) const { curl_slist_free_all(p); }
};
struct UrlDeleter {
    void operator()(CURLU* p) const { curl_url_cleanup(p); }
};
struct CurlStringDeleter {
    void operator()(char* p) const { curl_free(p); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using MultiPtr = std::unique_ptr<CURLM, MultiDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;
using UrlPtr = std::unique_ptr<CURLU, UrlDeleter>;
using CurlString = std::unique_ptr<char, CurlStringDeleter>;

// The longest one curl_multi_poll call waits, in milliseconds. It bounds how long the wait hook
// and the cancel check go unserved while the connection is idle.
constexpr int kPollMs = 20;
constexpr long kMaxRedirects = 10;
// At most eight connections stay cached in the multi handle.
constexpr long kMaxCachedConnections = 8;

bool GlobalInit() {
    // The function-local static runs curl_global_init once, on first use, and keeps the result; a
    // failed init is never retried.
    static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ok;
}

const char* FailureMessage(int number) {
    switch (number) {
        case 700:
            return "700 当前系统不支持WinHttp服务!";
        case 701:
            return "701 解析URL地址失败!";
        case 702:
            return "702 创建WinHttp会话失败!";
        case 703:
            return "703 创建WinHttp连接失败!";
        case 704:
            return "704 创建WinHttp请求失败!";
        case 705:
            return "705 设置超时时间失败!";
        case 707:
            return "707 设置代理凭证失败!";
        case 708:
            return "708 禁止自动设置Cookies失败!";
        case 709:
            return "709 重定向设置失败!";
        case 710:
            return "710 设置协议头失败!";
        case 711:
            return "711 发送请求失败!";
        case 712:
            return "712 服务器未响应!";
        // Any number not listed, 713 included, gets the read-failure text.
        default:
            return "713 读取数据失败!";
    }
}

// Which numbered message a failed transfer gets: failures on the way out are
// "send" failures, failures before a complete answer header "no response",
// failures after it "read" failures.
int TransferFailureNumber(CURLcode rc, bool haveHeaders, long connectCode) {
    // A refused connection gives 711 and too many redirects gives 712, whatever the header state.
    switch (rc) {
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
            return 701;
        case CURLE_FAILED_INIT:
            return 702;
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SEND_ERROR:
        case CURLE_PROXY:
            return 711;
        case CURLE_TOO_MANY_REDIRECTS:
            return 712;
        case CURLE_PARTIAL_FILE:
            return 713;
        default:
            break;
    }
    // connectCode is the proxy's answer to CONNECT. Anything outside 200 to 299 means the tunnel
    // was refused, which counts as a send failure.
    if (connectCode != 0 && (connectCode < 200 || connectCode > 299)) return 711;
    // Every other code follows the header state: a time-out before the answer header gives 712,
    // one inside the body gives 713.
    return haveHeaders ? 713 : 712;
}

// Largest header block kept: a server sending headers forever must not
// exhaust memory either.
constexpr std::size_t kMaxHeaderBytes = std::size_t{1} << 20;

// One exchange's incoming data. Only the last answer's header block and body
// are kept: redirects and interim answers are replaced by what follows them.
struct Transfer {
    // The current answer's body, cleared when a new status line begins another answer.
    std::string body;
    std::string headerBlock;
    bool headersComplete = false;
    // Request replaces this default when maxBodyBytes is positive.
    std::size_t maxBody = kDefaultMaxBodyBytes;
    // Set when the body or the header block would exceed its limit; the callback that sets it
    // returns 0, which ends the transfer.
    bool tooLarge = false;
    // The stall window: it restarts whenever kStallWindowBytes have moved
    // since it began, and once when the answer's header block is complete.
    Clock::time_point windowStart = Clock::now();
    std::size_t windowBytes = 0;
    std::size_t windowReceived = 0;  // of windowBytes, the bytes that came in
    // The upload total OnProgress last saw, so that only the increase since then counts.
    curl_off_t lastUploaded = 0;
    // libcurl writes its detailed error text here through CURLOPT_ERRORBUFFER; it stays empty when
    // there is none.
    char error[CURL_ERROR_SIZE] = {};

    void Moved(std::size_t bytes) {
        windowBytes += bytes;
        // The window starts over after every kStallWindowBytes, so the stall timer fires only when
        // fewer bytes than that move within the time-out.
        if (windowBytes >= kStallWindowBytes) Restart();
    }
    void Received(std::size_t bytes) {
        windowReceived += bytes;
        // Uploaded bytes go through Moved alone, so windowReceived counts only the incoming bytes
        // quoted in the stall message.
        Moved(bytes);
    }
    void Restart() {
        windowStart = Clock::now();
        windowBytes = 0;
        windowReceived = 0;
    }
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    // Compares the chunk against the room left, so body.size() + n is never formed; min keeps the
    // subtraction from wrapping. With maxBody 100, 90 bytes stored and 20 arriving, 20 > 10, so
    // nothing of the chunk is stored and the transfer stops.
    if (n > t->maxBody - std::min(t->maxBody, t->body.size())) {
        t->tooLarge = true;
        return 0;  // libcurl ends the transfer with a write error
    }
    t->body.append(data, n);
    t->Received(n);
    return n;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    // The raw header bytes, line end included, count toward the stall window before trimming.
    t->Received(line.size());
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // A new status line starts another answer, after a redirect or an interim 1xx, so the previous
    // block and any body are discarded and completeness is cleared.
    if (line.substr(0, 5) == "HTTP/") {
        t->headerBlock.clear();
        t->body.clear();
        t->headersComplete = false;
    }
    // The limit is checked on the trimmed line; the "\r\n" that AppendHeaderLine adds is not
    // counted.
    if (t->headerBlock.size() + line.size() > kMaxHeaderBytes) {
        t->tooLarge = true;
        return 0;
    }
    // The empty line ends the header block. Restarting the window keeps time spent on headers from
    // counting against the body.
    if (line.empty()) {
        t->headersComplete = true;
        t->Restart();
    }
    AppendHeaderLine(t->headerBlock, line);
    return size * count;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
    auto* t = static_cast<Transfer*>(user);
    // libcurl reports a running upload total, so only its growth is passed to Moved. Downloaded
    // bytes are counted by the write callbacks instead.
    if (uploaded > t->lastUploaded) {
        t->Moved(static_cast<std::size_t>(uploaded - t->lastUploaded));
        t->lastUploaded = uploaded;
    }
    // Returning 0 lets the transfer continue.
    return 0;
}

// "64 MiB", "512 KiB" or "300 字节".
std::string SizeText(std::size_t bytes) {
    // Only exact multiples get a unit. 67108864 gives "64 MiB" and 2048 gives "2 KiB", while 1536
    // stays in bytes.
    if (bytes >= (std::size_t{1} << 20) && bytes % (std::size_t{1} << 20) == 0)
        return std::to_string(bytes >> 20) + " MiB";
    if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " 字节";
}

// Bytes that may stand in a URL as they are.
bool IsUrlByte(unsigned char c) {
    // Printable ASCII minus the listed characters. Space, control bytes and every byte from 0x80
    // up need encoding.
    return c > 0x20 && c < 0x7F && c != '"' && c != '<' && c != '>' && c != '\\' && c != '^' &&
           c != '`' && c != '{' && c != '|' && c != '}';
}

// Percent-encodes what a URL may not hold (spaces, bytes outside ASCII).
// libcurl itself rejects malformed addresses and schemes other than http and
// https, so a clean address goes through unparsed.
std::optional<std::string> NormalizeUrl(const std::string& url) {
    if (std::all_of(url.begin(), url.end(),
                    [](char c) { return IsUrlByte(static_cast<unsigned char>(c)); }))
        return url;
    UrlPtr handle(curl_url());
    if (!handle) return std::nullopt;
    // CURLU_URLENCODE makes libcurl percent-encode such bytes while parsing. A URL it cannot parse
    // gives no value, which Request reports as 701.
    if (curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_URLENCODE) != CURLUE_OK)
        return std::nullopt;
    char* full = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_URL, &full, 0) != CURLUE_OK) return std::nullopt;
    // The text from curl_url_get must be freed with curl_free; owner does this after the
    // std::string copy is made.
    CurlString owner(full);
    return std::string(full);
}

// The charset pattern needs "<meta"; most answers (JSON) have none, and this
// spares them the regular expression.
bool MayDeclareCharset(std::string_view text) {
    // Uses the same 1024-byte window DeclaredCharset searches, so a tag seen here is one it can
    // also see.
    text = text.substr(0, 1024);
    static constexpr std::string_view kTag = "<meta";
    return std::search(text.begin(), text.end(), kTag.begin(), kTag.end(), [](char a, char b) {
               // Only the text side is lowered, because the tag is already lower case; "<META"
               // matches too.
               return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b;
           }) != text.end();
}

// Transfer handles kept across calls: the multi handle holds the connection
// cache, so consecutive requests to one host reuse their connection.
struct Handles {
    MultiPtr multi{curl_multi_init()};
    EasyPtr easy{curl_easy_init()};
    Handles() {
        // The limit is set only if the multi handle exists; a missing handle is caught in Request.
        if (multi) curl_multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, kMaxCachedConnections);
    }
};

}  // namespace

struct HttpClient::State {
    // Runs between polls while a transfer is in flight and may start a nested Request.
    std::function<void()> waitHook;
    std::string caFile;
    // Created on first use and reused. It is reset after a failed creation, so the next call tries
    // again.
    std::unique_ptr<Handles> handles;
    // True while a Request on the shared handles is running.
    bool busy = false;
    // A running total summed from CURLINFO_NUM_CONNECTS after every transfer, failed ones
    // included.
    long connectionsOpened = 0;
};

HttpClient::HttpClient() : state_(std::make_unique<State>()) {}
HttpClient::~HttpClient() = default;

void HttpClient::SetWaitHook(std::function<void()> hook) {
    state_->waitHook = std::move(hook);
}
void HttpClient::SetCaFile(std::string path) {
    state_->caFile = std::move(path);
}
long HttpClient::ConnectionsOpened() const {
    return state_->connectionsOpened;
}

std::string HttpClient::Request(const HttpRequestOptions& o) {
    HttpFailure kind = HttpFailure::Transport;
    // kind is captured by reference. Failures reported after the classification below therefore
    // carry Stalled, Cancelled or TooLarge instead of Transport.
    auto fail = [&](int number, std::string_view why) {
        if (o.statusText) *o.statusText = FailureMessage(number);
        if (o.transportError) *o.transportError = std::string(why);
        if (o.failure) *o.failure = kind;
        return std::string();
    };
    if (!GlobalInit()) return fail(700, "libcurl could not be initialised");

    // A wait hook may start another request on this client while one is in
    // flight; that nested call gets handles of its own.
    std::unique_ptr<Handles> nested;
    Handles* h = nullptr;
    // The outer call is using the shared easy handle, and resetting its options here would break
    // that transfer.
    if (state_->busy) {
        nested = std::make_unique<Handles>();
        h = nested.get();
    } else {
        if (!state_->handles) state_->handles = std::make_unique<Handles>();
        h = state_->handles.get();
    }
    if (!h->multi || !h->easy) {
        // Dropping the broken pair lets the next call build fresh handles instead of failing every
        // time.
        if (!nested) state_->handles.reset();
        return fail(702, "could not create a libcurl handle");
    }
    struct BusyGuard {
        bool& flag;
        bool previous;
        ~BusyGuard() { flag = previous; }
    } busyGuard{state_->busy, state_->busy};
    state_->busy = true;

    std::optional<std::string> url = NormalizeUrl(o.url);
    if (!url) return fail(701, "malformed URL");

    CURL* easy = h->easy.get();
    // curl_easy_reset clears every option of the previous request, but the handle keeps its
    // caches.
    curl_easy_reset(easy);
    Transfer t;
    if (o.maxBodyBytes > 0) t.maxBody = o.maxBodyBytes;
    // Zero or negative seconds give 30000 ms, and 100000 gives 86400000 ms. The same value is the
    // connect time-out and the stall window.
    const long timeoutMs = 1000L * (o.timeoutSeconds > 0 ? std::min(o.timeoutSeconds, 86400) : 30);
    // Numbers outside 0 to 7 fall back to 0, GET; the number indexes kMethods.
    const int method = o.method >= 0 && o.method <= 7 ? o.method : 0;
    static const char* const kMethods[] = {"GET",     "POST",   "HEAD",  "PUT",
                                           "OPTIONS", "DELETE", "TRACE", "CONNECT"};

    auto set = [&](CURLoption option, auto value) {
        return curl_easy_setopt(easy, option, value) == CURLE_OK;
    };
    // Every callback receives &t, and t lives for the whole call. Only http and https are
    // accepted, for the first address and for every redirect.
    bool ok = set(CURLOPT_URL, url->c_str()) && set(CURLOPT_PROTOCOLS_STR, "http,https") &&
              set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https") &&
              set(CURLOPT_HTTP_VERSION, long{CURL_HTTP_VERSION_1_1}) && set(CURLOPT_NOSIGNAL, 1L) &&
              set(CURLOPT_ERRORBUFFER, t.error) && set(CURLOPT_WRITEFUNCTION, &OnBody) &&
              set(CURLOPT_WRITEDATA, &t) && set(CURLOPT_HEADERFUNCTION, &OnHeader) &&
              set(CURLOPT_HEADERDATA, &t) && set(CURLOPT_XFERINFOFUNCTION, &OnProgress) &&
              set(CURLOPT_XFERINFODATA, &t) && set(CURLOPT_NOPROGRESS, 0L) &&
              // An empty proxy text also keeps libcurl from reading *_proxy variables.
              set(CURLOPT_PROXY, "") && set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (ok && !state_->caFile.empty()) ok = set(CURLOPT_CAINFO, state_->caFile.c_str());
    if (ok && method == 2) ok = set(CURLOPT_NOBODY, 1L);
    // HEAD never sends a body, POST and PUT always do (an empty one too), and any other method
    // only when the body is non-empty.
    const bool sendBody = method != 2 && (method == 1 || method == 3 || !o.body.empty());
    // The explicit size lets the body hold NUL bytes. POSTFIELDS does not copy, so o.body must
    // stay unchanged until the transfer ends.
    if (ok && sendBody)
        ok = set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(o.body.size())) &&
             set(CURLOPT_POSTFIELDS, o.body.data());
    // POST stays libcurl's own so that a 301/302/303 continues as GET.
    if (ok && method != 1 && method != 2 && (method != 0 || sendBody))
        ok = set(CURLOPT_CUSTOMREQUEST, kMethods[method]);
    if (!ok) return fail(704, "could not prepare the request");

    // libcurl's own time-out covers only connecting; the whole transfer is watched by the stall
    // timer below.
    if (!set(CURLOPT_CONNECTTIMEOUT_MS, timeoutMs)) return fail(705, "could not set the time-out");

    std::string proxy;
    if (!o.proxyAddress.empty()) {
        proxy = o.proxyAddress.find("://") == std::string::npos ? "http://" + o.proxyAddress
                                                                : o.proxyAddress;
        if (!set(CURLOPT_PROXY, proxy.c_str())) return fail(711, "could not set the proxy");
    }
    // Basic credentials are set only when both the user and the password are non-empty; one
    // without the other is ignored.
    if (!o.serverUser.empty() && !o.serverPassword.empty()) {
        if (!set(CURLOPT_USERNAME, o.serverUser.c_str()) ||
            !set(CURLOPT_PASSWORD, o.serverPassword.c_str()) ||
            !set(CURLOPT_HTTPAUTH, static_cast<unsigned long>(CURLAUTH_BASIC)))
            return fail(707, "could not set the server credentials");
    }
    if (!o.proxyUser.empty() && !o.proxyPassword.empty()) {
        if (!set(CURLOPT_PROXYUSERNAME, o.proxyUser.c_str()) ||
            !set(CURLOPT_PROXYPASSWORD, o.proxyPassword.c_str()) ||
            !set(CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_BASIC)))
            return fail(707, "could not set the proxy credentials");
    }
    if (!set(CURLOPT_FOLLOWLOCATION, o.noRedirect ? 0L : 1L) ||
        !set(CURLOPT_MAXREDIRS, kMaxRedirects))
        return fail(709, "could not set the redirect policy");

    SlistPtr headerList;
    for (const std::string& line : RequestHeaderLines(
             BuildHeaderText(o.extraHeaders, method, o.cookies ? *o.cookies : std::string()),
             sendBody)) {
        // curl_slist_append returns the head of the list, the same pointer once the list exists,
        // or null with the list unchanged. Releasing before reset keeps the list from being freed,
        // and on failure headerList still owns and frees it.
        curl_slist* next = curl_slist_append(headerList.get(), line.c_str());
        if (!next) return fail(710, "could not build the header list");
        (void)headerList.release();
        headerList.reset(next);
    }
    if (!set(CURLOPT_HTTPHEADER, headerList.get()))
        return fail(710, "could not set the request headers");

    // Run the transfer, calling the wait hook between short polls.
    CURLM* multi = h->multi.get();
    if (curl_multi_add_handle(multi, easy) != CURLM_OK)
        return fail(711, "could not start the transfer");
    CURLcode rc = CURLE_OK;
    bool stalled = false;
    bool cancelled = false;
    while (true) {
        int running = 0;
        // perform moves data and runs the callbacks. A multi-level error ends the loop as a send
        // failure carrying libcurl's message.
        CURLMcode mc = curl_multi_perform(multi, &running);
        if (mc != CURLM_OK) {
            rc = CURLE_SEND_ERROR;
            snprintf(t.error, sizeof t.error, "%s", curl_multi_strerror(mc));
            break;
        }
        if (running == 0) {
            int queued = 0;
            // The code stays a receive error unless a DONE message for this easy handle is found.
            rc = CURLE_RECV_ERROR;
            while (CURLMsg* msg = curl_multi_info_read(multi, &queued))
                if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) rc = msg->data.result;
            break;
        }
        // Our own stall timer: too little moved in either direction within
        // the time-out, so a silent and a dripping server both end.
        if (Clock::now() - t.windowStart > std::chrono::milliseconds(timeoutMs)) {
            stalled = true;
            rc = CURLE_OPERATION_TIMEDOUT;
            break;
        }
        // The hook runs first, so a hook that asks for cancellation stops this transfer on the
        // same pass.
        if (state_->waitHook) state_->waitHook();
        if (o.cancelled && o.cancelled()) {
            cancelled = true;
            rc = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        // Waits until there is socket activity or kPollMs pass.
        curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr);
    }
    long connects = 0;
    // A transfer that reused a cached connection adds nothing.
    curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &connects);
    state_->connectionsOpened += connects;
    long connectCode = 0;
    curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connectCode);
    // Removing the easy handle from the multi handle lets the next call add it again.
    curl_multi_remove_handle(multi, easy);

    // libcurl's detailed text takes precedence over the generic text for the code.
    std::string why = t.error[0] ? t.error : curl_easy_strerror(rc);
    const std::string seconds = std::to_string(timeoutMs / 1000);
    if (stalled) {
        kind = HttpFailure::Stalled;
        // The message gives the time-out in seconds and, when something arrived, the bytes
        // received in the last window.
        why = t.windowReceived == 0
                  ? "服务器" + seconds + "秒没有回应"
                  : "服务器" + seconds + "秒内只送来" + std::to_string(t.windowReceived) + "字节";
    } else if (cancelled) {
        kind = HttpFailure::Cancelled;
        why = "已取消";
    } else if (t.tooLarge) {
        kind = HttpFailure::TooLarge;
        why = t.headersComplete ? "回答超过" + SizeText(t.maxBody) + "的上限,已中止"
                                : "回答的头部超过" + SizeText(kMaxHeaderBytes) + "的上限,已中止";
    }
    // After too many redirects, the last block belongs to a redirect answer and is not treated as
    // the answer.
    const bool haveHeaders = t.headersComplete && rc != CURLE_TOO_MANY_REDIRECTS;
    // With no complete header block there is nothing to parse, so only statusText, transportError
    // and failure are written.
    if (rc != CURLE_OK && !haveHeaders)
        return fail(TransferFailureNumber(rc, false, connectCode), why);

    ParsedHeaders parsed = ParseResponseHeaders(t.headerBlock);
    if (o.responseHeaders) *o.responseHeaders = t.headerBlock;
    if (o.statusText) *o.statusText = parsed.statusText;
    if (o.location && parsed.location) *o.location = *parsed.location;
    std::string fresh = parsed.newCookies;
    // Merging is on unless mergeCookies is false. In that case *o.cookies is left alone and
    // newCookies gets only this answer's cookies.
    if (o.cookies && o.mergeCookies.value_or(true)) fresh = MergeCookies(*o.cookies, fresh);
    if (o.newCookies) *o.newCookies = fresh;

    if (rc != CURLE_OK || stalled || cancelled || t.tooLarge) {
        // The answer broke off inside the body: what arrived is kept, but the
        // call reports the failure instead of a status that looks complete.
        if (o.responseBytes) *o.responseBytes = t.body;
        // Headers are present here, so most codes map to 713.
        return fail(TransferFailureNumber(rc, true, connectCode), why);
    }
    if (o.transportError) o.transportError->clear();
    if (o.failure) *o.failure = HttpFailure::None;

    // The returned text stops at the first NUL byte, while responseBytes keeps the whole body.
    std::string text(t.body.data(), std::min(t.body.size(), t.body.find('\0')));
    std::string charset = MayDeclareCharset(text) ? DeclaredCharset(text) : std::string();
    if (!charset.empty() && !IsUtf8Name(charset)) {
        // The whole body is converted, not the cut text, and the result is then cut at its own
        // first NUL. If iconv does not know the charset, the undecoded text is returned.
        if (std::optional<std::string> converted = ConvertToUtf8Lossy(t.body, charset))
            text.assign(converted->data(), std::min(converted->size(), converted->find('\0')));
    }
    if (o.responseBytes) *o.responseBytes = std::move(t.body);
    return text;
}

bool SameOrigin(const std::string& a, const std::string& b) {
    // Scheme, host and port as libcurl reads them: "HTTPS://Pan.Example:443/x"
    // is the origin of "https://pan.example", a user-info trick is not.
    const auto origin = [](const std::string& url) -> std::optional<std::string> {
        UrlPtr handle(curl_url());
        if (!handle ||
            curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_URLENCODE) != CURLUE_OK)
            return std::nullopt;
        std::string out;
        for (const CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
            char* text = nullptr;
            if (curl_url_get(handle.get(), part, &text, CURLU_DEFAULT_PORT) != CURLUE_OK)
                return std::nullopt;
            CurlString owner(text);
            for (const char* c = text; *c != '\0'; ++c)
                out += static_cast<char>(*c >= 'A' && *c <= 'Z' ? *c - 'A' + 'a' : *c);
            out += '\n';
        }
        return out;
    };
    const std::optional<std::string> first = origin(a);
    // A URL that cannot be parsed has no origin. If a fails the result is false, and if b fails it
    // compares unequal to a's value.
    return first && first == origin(b);
}

}  // namespace corvane
