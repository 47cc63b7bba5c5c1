#pragma once

// A local stand-in for the net-disk share service: serves share pages, the
// verification, captcha, listing and link APIs and the file downloads of one
// scenario on 127.0.0.1, and records every request it receives.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::testing {

struct AccountScenario;

// What the account side's file server (/baidupcs/file/) has done so far.
struct FileServerStats {
    std::map<std::uint64_t, std::uint64_t> bytesSent;  // by the shared file's fs_id
    long transfers = 0;                                // answers that started a body (200 or 206)
    long cutByExpiry = 0;     // transfers stopped when their address expired
    long expiredRefused = 0;  // requests refused because their address had expired
    long forgedRefused = 0;   // requests whose address was not signed as issued
};

struct LoggedRequest {
    std::string method, path, query, body;
    std::multimap<std::string, std::string> headers;  // names lower-cased
};

// One file or folder of the sharer's disk.
struct ScenarioItem {
    std::string name;
    bool isdir = false;
    std::uint64_t size = 0;    // files only
    std::uint64_t fs_id = 0;   // 0: numbered when the scenario is parsed
    std::string path;          // empty: parent's path + "/" + name
    bool listsItself = false;  // folders: the listing names the folder itself again
    std::vector<ScenarioItem> children;
};

// Request kinds a fault can target: "page", "verify", "captcha", "image",
// "list", "download-link", "file", and those of AccountFaultKinds().
struct Fault {
    std::string on;
    int nth = 0;    // first request of that kind hit (1-based); 0: every one
    int count = 1;  // how many from nth; 0: all from nth on
    // "reset", "truncate", "delay" (ms), "status" (status), "errno_last",
    // "pad" (bytes of filler in the JSON answer), "errno" (errno replaces
    // the answer's errno; a verification hit so sets no cookie), "task_errno"
    // (a transfer answers with a task that fails with errnoValue), "clash" (the
    // transfer's first item is already in the target: the others are saved and
    // the task fails with -30), "expire_sekey" (the share's credential expires
    // before the request is answered)
    std::string action;
    int ms = 0;
    int status = 0;
    std::size_t bytes = 0;
    int errnoValue = 0;
};

struct Scenario {
    std::string surl = "AbCdEfGhIjKlMnOpQrStUv";  // the share page is /s/1<surl>
    std::string root = "/share";                  // sharer's folder holding the items
    std::vector<ScenarioItem> items;              // the shared (top-level) items

    std::string uk = "1100123456789", shareid = "28001234567",
                sign = "5f4dcc3b5aa765d61d8327deb882cf99", timestamp = "1700000000", bdstoken = "";

    std::string password;                 // empty: an open share
    std::string sekey;                    // the BDCLND key, decoded; empty: derived
    int wrongPasswordErrno = -9;          // -9 or -12
    std::string accessCaptcha;            // non-empty: verification wants this answer, else -62
    int accessCaptchaAfter = 0;           // risk control: verifications before it is wanted
    std::string downloadCaptcha;          // answer of the download captcha
    int downloadCaptchaAt = 0;            // k-th link request asks for it (0: never)
    bool downloadCaptchaForever = false;  // -20 whatever the answer
    int pageMissingLoads = 0;             // first loads answered with "页面不存在"
    bool linkMissing = false;             // page says "链接不存在"
    std::string pageCharset = "utf-8";    // "utf-8" or "gbk"
    std::uint64_t throttleBytesPerSecond = 0;  // file downloads; 0: unlimited

    // "old": the service as it was (yunData.setData pages with sign and uk).
    // "today": as it is now (docs/share-service.md): newer page forms, no sign
    // in the page (/share/tplconfig), share_uk beside the visitor's uk, and
    // strict checks of the id form, Referer, cookie and sekey.
    std::string flavour = "old";
    std::string pageForm = "locals.mset";  // today: "locals-data", "locals.mset", ...
    std::string visitorUk = "0";           // today: the page's "uk"
    std::string deadPage;                  // today: "", "cancelled", "deleted", ...
    int signExpirySeconds = 0;   // today: a sign answers 112 this long after issue (0: never)
    int signExpiryRequests = 0;  // today: ... after serving this many link requests (0: never)
    bool Today() const { return flavour == "today"; }
    std::vector<Fault> faults;
    // The signed-in user's side of the service (tools/account_service.h); none: not served.
    std::shared_ptr<const AccountScenario> account;
};

std::optional<Scenario> ParseScenario(const std::string& jsonText, std::string* error);
std::optional<Scenario> LoadScenarioFile(const std::string& path, std::string* error);
// Path of a scenario bundled in tools/scenarios ("plain.json", ...).
std::string BundledScenarioPath(const std::string& name);
// A share of `folders` folders with `filesPerFolder` files of `fileSize` bytes each,
// all below one top-level folder.
Scenario GenerateShare(int folders, int filesPerFolder, std::uint64_t fileSize);

// The content every file download serves: deterministic in fs_id and offset.
std::string FileBytes(std::uint64_t fs_id, std::uint64_t offset, std::uint64_t length);

struct ScenarioFile {
    std::string path;       // full path in the sharer's disk
    std::string localPath;  // as laid out locally: the sharer's first folder dropped
    std::uint64_t fs_id = 0, size = 0;
};
// Every file of the share, depth-first in scenario order.
std::vector<ScenarioFile> ListFiles(const Scenario& scenario);
// "<sha256 hex>  <localPath>\n" per file, the form `sha256sum -c` reads.
std::string Manifest(const Scenario& scenario);

class LocalShareService {
public:
    explicit LocalShareService(Scenario scenario);
    ~LocalShareService();
    LocalShareService(const LocalShareService&) = delete;
    LocalShareService& operator=(const LocalShareService&) = delete;

    bool Start(int port = 0);  // 0: a free port of 127.0.0.1
    void Stop();
    int Port() const;
    std::string BaseUrl() const;    // "http://127.0.0.1:PORT"
    std::string ShareLink() const;  // BaseUrl() + "/s/1" + surl
    std::vector<LoggedRequest> Requests() const;
    void ClearRequests();
    long ConnectionsAccepted() const;
    // Also served as JSON by GET /__stats (docs/share-service.md), not logged.
    FileServerStats Stats() const;
    // Every request is also appended to this file as one JSON line.
    bool SetLogFile(const std::string& path);

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace corvane::testing
