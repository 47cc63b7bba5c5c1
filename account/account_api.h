#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "account/disk_answers.h"

namespace corvane {

class HttpClient;

// Where the account's requests go and how they wait.
struct AccountConfig {
    std::string apiBaseUrl = "https://pan.baidu.com";
    std::string passportBaseUrl = "https://passport.baidu.com";  // the QR sign-in only
    std::string cookie;  // the filtered account cookie (AccountCookie::cookie)
    std::string proxyAddress, proxyUser, proxyPassword;
    int timeoutSeconds = 0;
    std::chrono::milliseconds retryPause{300};  // before each retry of a failed transfer
    // 31034 or HTTP 429: the service wants fewer requests. Retried this many
    // times, rateLimitPause × 2^n apart.
    int rateLimitRetries = 3;
    std::chrono::milliseconds rateLimitPause{2000};
    // Waits the given time; the default sleeps in short slices and calls
    // waitHook between them, so a window stays responsive. Tests replace it.
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<void()> waitHook;
};

// Waits `pause` in slices of at most 20 ms, calling hook (when set) after each.
void SleepResponsive(std::chrono::milliseconds pause, const std::function<void()>& hook);

// What the save route needs of an opened share.
struct ShareKey {
    std::string shareid;
    std::string shareUk;  // the sharer (share_uk), never the visitor
    std::string bdclnd;  // the BDCLND cookie value exactly as the service set it; empty: open share
    std::string referer;  // the share link
    // Opens the share again and returns its fresh BDCLND (empty when it
    // cannot): the save's one renewal of a stale credential. Unset: none.
    std::function<std::string()> renew;
};

// Where a download link leads: the file server's address, reached with the
// client User-Agent and the account cookie through one redirect.
struct DownloadTarget {
    bool ok = false;
    std::string url;     // the redirect's target: fetched without any cookie
    int httpStatus = 0;  // of the link request
    int hostError = 0;   // the host's error_code (31045, 31326, 31360, 31362, 31066 ...)
    bool transportFailed = false;
};

// The requests of the account and of the user's own disk. Every request
// carries the account cookie (plus the share's BDCLND where the share needs
// it); none is sent anywhere else. Transport failures are retried twice;
// a request that still fails comes back with parsed false and
// LastTransportError() set. Never throws.
class DiskApi {
public:
    DiskApi(HttpClient& http, AccountConfig config);

    // /api/gettemplatevariable; remembers the bdstoken for the writes.
    WhoAmIAnswer WhoAmI();
    // /api/checkapl/download: whether downloads and saves are restricted.
    AccountHealthAnswer CheckHealth();
    // /api/list of one page (1-based) of num items.
    DiskItemsAnswer List(const std::string& dir, int page, int num);
    // /api/create of one folder, rtype 0: an existing name answers -8.
    WriteAnswer CreateFolder(const std::string& path);
    TransferAnswer Transfer(const ShareKey& share, const std::vector<std::uint64_t>& fsIds,
                            const std::string& destination);
    TaskAnswer TaskQuery(const std::string& taskId);
    DiskItemsAnswer FileMetas(const std::vector<std::uint64_t>& fsIds);
    // The same by full paths ("target"); the caller keeps the URL short.
    DiskItemsAnswer FileMetasByPath(const std::vector<std::string>& paths);
    // /api/filemanager?opera=delete of these paths.
    WriteAnswer Delete(const std::vector<std::string>& paths);
    // The link request: GET dlink with userAgent and the cookie, without
    // following the redirect.
    DownloadTarget ResolveDownload(const std::string& dlink, const std::string& userAgent);

    // Every later request goes through this proxy (empty address: direct).
    // Only the service's requests: the file servers' downloads never use it.
    void SetProxy(std::string address, std::string user, std::string password);

    const std::string& Bdstoken() const { return bdstoken_; }
    void SetBdstoken(std::string token) { bdstoken_ = std::move(token); }
    const std::string& LastTransportError() const { return lastTransportError_; }
    long RequestsSent() const { return requests_; }
    void Sleep(std::chrono::milliseconds pause) const;

private:
    struct Call {
        std::string pathAndQuery;  // below apiBaseUrl; or a whole URL in url
        std::string url;
        int method = 0;
        std::string body;
        std::string extraHeaders;
        std::string cookie;  // sent as it is
        bool noRedirect = false;
        std::string* status = nullptr;
        std::string* location = nullptr;
    };
    bool Send(const Call& call, std::string& answer);
    // A read of the user's disk, as its page sends it.
    Call Read(std::string pathAndQuery) const;
    // A form posted to the disk, from the page at referer.
    Call Write(std::string pathAndQuery, std::string body, const std::string& referer) const;
    std::string Common() const;

    HttpClient& http_;
    AccountConfig config_;
    std::string bdstoken_;
    std::string lastTransportError_;
    long requests_ = 0;
};

}  // namespace corvane
