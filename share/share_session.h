#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "share/share_entry.h"
#include "support/http_request.h"
#include "support/outcome.h"

namespace corvane {

class HttpClient;

// Where the session sends its requests and how it waits.
struct ShareServiceConfig {
    std::string apiBaseUrl = "https://pan.baidu.com";  // scheme and host of every API request
    int timeoutSeconds = 0;                            // per request; 0 or less: the client's 30 s
    std::chrono::milliseconds retryPause{300};         // before each retry of a failed transfer
    std::function<void()> waitHook;                    // called while a retry pause runs
    // sign and timestamp from /share/tplconfig are fetched again once older.
    std::chrono::seconds signMaxAge{300};
};

// The part of a text between the first start marker and the next end marker
// after it; empty when either is missing or empty. A plain byte search: a
// UTF-8 marker cannot match inside another character.
std::string TextBetween(std::string_view text, std::string_view start, std::string_view end);

// An answer of the share pages as an outcome: -9 and -12 ask for the
// password, -20 for the download captcha, -62 for the access captcha; any
// other non-zero errno is a service error.
Outcome ShareOutcome(int errnoValue);

// Largest answers kept in memory, by kind; a longer one ends the resolution
// as a network failure.
inline constexpr std::size_t kMaxPageBytes = std::size_t{16} << 20;
inline constexpr std::size_t kMaxApiAnswerBytes = std::size_t{16} << 20;
inline constexpr std::size_t kMaxCaptchaPictureBytes = std::size_t{2} << 20;

// Folder listings stop descending below this depth.
inline constexpr int kMaxFolderDepth = 64;

// What an opened share gives a route that saves it into the user's own disk.
struct OpenedShare {
    std::string shareid;
    std::string shareUk;  // the sharer, never the visitor
    std::string bdclnd;   // the BDCLND cookie's value as the service set it; empty: open share
    std::string pageUrl;  // the share page (the Referer of requests about the share)
};

// The client of the share service's web API. Holds what must survive between
// requests: the cookie text, the last captcha identifier and the proxy account.
// Not thread-safe: one resolution at a time.
class ShareSession {
public:
    ShareSession(HttpClient& http, ShareServiceConfig config);

    void SetProxy(const std::string& address, const std::string& user, const std::string& password);
    bool ClearCookies();
    std::string GetCookies() const;
    static std::string RemoveBackslashes(std::string_view text);
    // Base64 of a 13-digit time stamp, "." and 19 random digits: 44 characters.
    static std::string MakeLogId();
    static std::string RandomDigits(int count);  // 0 means 19
    // The number after the first "errno" member, whatever follows it; 0 when none.
    static int ReadErrno(std::string_view answer);
    Outcome VerifyPassword(const std::string& shareLink, const std::string& password,
                           const std::string& captchaAnswer);
    // The picture's bytes into image; a kind nobody asks for fails.
    Outcome GetCaptcha(std::string& image, CaptchaKind kind);
    // Appends the folder's items, each sub-folder followed by its own items.
    // The folder's answer, or a transport error when a request of the walk failed.
    Outcome ListFolder(const std::string& uk, const std::string& shareid,
                       const std::string& folderPath, ShareEntryList& entries);
    // Done, or why not: a question (password, captcha), a dead share or
    // missing page data, a transport error, or the service's errno of the
    // verification, of a link request or of the page data itself (117: the
    // share expired). A link request answered 112 (sign expired) is sent once
    // more with a fresh sign from /share/tplconfig; 112 comes back only when
    // that one fails too. resumePosition is the 1-based index of the record
    // whose link request failed.
    Outcome Resolve(const std::string& shareLink, ShareEntryList& entries, int& resumePosition,
                    const std::string& password, const std::string& captchaAnswer);

    // The signed-in account's cookie, added to the requests that go to the
    // configured service origin (apiBaseUrl) and to no other host: a share
    // opened as the account gets the credential a save of that account
    // takes. Empty: anonymous (the share route). ClearCookies keeps it.
    void SetAccountCookie(std::string cookie) { accountCookie_ = std::move(cookie); }

    // false: Resolve stops after the listing, every record without a link, for
    // a route that links copies instead (see Opened()).
    void SetLinkRequests(bool ask) { linkRequests_ = ask; }
    // The share the last Resolve opened; empty members before one got that far.
    const OpenedShare& Opened() const { return opened_; }

    // Folders of the last list build that were not listed: met a second time,
    // nested deeper than kMaxFolderDepth, or without a path.
    int SkippedFolders() const { return skippedFolders_; }
    // The transport message behind the last transport error.
    const std::string& LastTransportError() const { return lastTransportError_; }
    // The errno of /share/tplconfig behind the last missing sign (0: it gave no sign).
    int LastSignErrno() const { return lastSignErrno_; }
    // Called by Resolve before each link request with the record's 1-based
    // position and the number of records: the long part of a large share.
    void SetLinkProgress(std::function<void(int position, int last)> hook) {
        linkProgress_ = std::move(hook);
    }

private:
    struct Call {
        std::string url;
        int method = 0;
        std::string body;
        std::string extraHeaders;
        bool withCookies = true;
        bool viaProxy = true;
        std::string* bytes = nullptr;  // the body as received, zero bytes included
        std::size_t maxBytes = kMaxApiAnswerBytes;
    };
    // Sends with retries; false when the transfer still failed (message kept).
    bool Send(const Call& call, std::string& answer);
    void PauseBeforeRetry() const;
    std::string ApiUrl(std::string_view pathAndQuery) const;
    static std::string CommonTail();

    // Page loads of Resolve, with the second load after "页面不存在".
    bool LoadSharePage(const std::string& pageUrl, std::string& page);
    // sign and timestamp from /share/tplconfig: done, no sign, or a transport error.
    Outcome FetchSign(const std::string& surl, const std::string& shareid,
                      const std::string& shareUk, const std::string& referer);
    Outcome ListInto(const std::string& uk, const std::string& shareid,
                     const std::string& folderPath, int depth, ShareEntryList& entries);
    Outcome TransportFailure() const;
    std::string ExtraValue() const;
    std::string BdclndValue() const;

    HttpClient& http_;
    ShareServiceConfig config_;
    std::string vcode_str;
    std::string cookie_text;
    std::string accountCookie_;
    std::string proxy_address;
    std::string proxy_user;
    std::string proxy_password;
    std::string lastTransportError_;
    std::function<void(int, int)> linkProgress_;
    std::unordered_set<std::string> listedFolders_;
    bool linkRequests_ = true;
    OpenedShare opened_;
    int skippedFolders_ = 0;
    // sign and timestamp of /share/tplconfig, kept across the calls of one
    // resolution (ClearCookies forgets them).
    std::string sign_;
    std::string timestamp_;
    std::chrono::steady_clock::time_point signFetchedAt_{};
    int lastSignErrno_ = 0;
};

}  // namespace corvane
