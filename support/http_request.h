#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace corvane {

// Why a request failed, for callers that treat failures differently.
enum class HttpFailure {
    None,       // the exchange completed (whatever its status)
    Transport,  // could not connect, connection broken, bad address, ...
    Stalled,    // the stall time-out passed with (almost) nothing received
    TooLarge,   // the answer passed maxBodyBytes
    Cancelled,  // the caller's cancelled() said so while it waited
};

// Largest answer a request keeps in memory when the caller sets no limit.
inline constexpr std::size_t kDefaultMaxBodyBytes = std::size_t{64} << 20;

// The parameters of one HTTP request. Inputs have their defaults; an output
// pointer left null is not written, and an output the call does not reach
// keeps the caller's value.
struct HttpRequestOptions {
    std::string url{};  // absolute http or https URL
    int method = 0;  // 0 GET 1 POST 2 HEAD 3 PUT 4 OPTIONS 5 DELETE 6 TRACE 7 CONNECT; other: GET
    std::string body{};              // sent as it is
    std::string* cookies = nullptr;  // in/out; null: omitted (no Cookie header, no merge)
    std::string* newCookies =
        nullptr;                 // out: the cookies this answer set; after a merge the merged text
    std::string extraHeaders{};  // lines separated by "\r\n", no final "\r\n"
    std::string* responseHeaders = nullptr;  // out: raw header block, "Set-Cookie" normalised
    bool noRedirect = false;
    std::string serverUser{};
    std::string serverPassword{};
    std::string proxyAddress{};  // host:port; empty: direct
    std::string proxyUser{};
    std::string proxyPassword{};
    // Stall time-out in seconds (0 or less: 30): the request fails when in
    // that time the connection is not made, or fewer than kStallWindowBytes
    // arrive in either direction, so neither a silent nor a dripping server
    // holds it. Connection set-up counts against it too.
    int timeoutSeconds = 0;
    std::string* location = nullptr;       // out: the answer's Location header
    std::string* statusText = nullptr;     // out: "200 OK", or a numbered failure message
    std::string* responseBytes = nullptr;  // out: the body exactly as received
    std::optional<bool> mergeCookies{};    // omitted counts as true
    std::string* transportError =
        nullptr;  // out: empty after a completed exchange, else what went wrong
    // Largest answer body kept in memory; a longer one fails the request
    // (TooLarge). 0: kDefaultMaxBodyBytes.
    std::size_t maxBodyBytes = 0;
    HttpFailure* failure = nullptr;  // out: why the call failed; None after a completed exchange
    // Asked while the request waits; true ends it at once (Cancelled), so a
    // user's Ctrl-C or a closed window need not outwait a long poll.
    std::function<bool()> cancelled{};
};

// Bytes that must move within each stall time-out for a transfer to count as alive.
inline constexpr std::size_t kStallWindowBytes = 1024;

// Sends requests the way a browser of the share service does, over libcurl.
// Keeps connections alive across calls to the same scheme, host, port and
// proxy. While it waits it calls the wait hook at least every 20 ms. Never
// throws; a failed call returns empty text with a message in statusText.
class HttpClient {
public:
    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Called while a request waits (the desktop program handles window events).
    void SetWaitHook(std::function<void()> hook);
    // Extra CA bundle for tests with a local TLS server; empty: the system's.
    void SetCaFile(std::string path);

    // Returns the answer's body as text (cut at its first zero byte), converted
    // to UTF-8 when an HTML page declares another character set; empty on failure.
    std::string Request(const HttpRequestOptions& options);

    // Connections opened so far (for benchmarks).
    long ConnectionsOpened() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// True when both absolute http(s) URLs have the same scheme, host and port
// (the default port counted); false when either does not parse.
bool SameOrigin(const std::string& a, const std::string& b);

}  // namespace corvane
