#pragma once

// Inside the local share service: the state every request handler shares.
// The handlers live in share_replies.cpp (logging, faults, answers),
// share_pages.cpp (share pages, verification, captchas) and share_links.cpp
// (listing, signs, link requests, the file host).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/share_service.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace corvane::testing {

class AccountSide;

struct LocalShareService::State {
    using ojson = nlohmann::ordered_json;

    struct Node {
        const ScenarioItem* item;
        std::string path;
    };

    Scenario scenario;
    std::unordered_map<std::string, Node> folders;  // by path
    std::unordered_map<std::uint64_t, Node> items;  // by fs_id
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    int port = 0;
    std::atomic<bool> stopping{false};
    std::atomic<long> connections{0};
    std::unique_ptr<AccountSide> account;
    // The share's credential (BDCLND decoded); it can expire (RenewSekey).
    std::string Sekey() const {
        std::lock_guard lock(sekeyMutex);
        return sekey;
    }
    void RenewSekey();
    mutable std::mutex sekeyMutex;
    std::string sekey;  // guarded by sekeyMutex
    // When a verification last handed it out (guarded by sekeyMutex).
    std::optional<std::chrono::steady_clock::time_point> sekeyIssued;

    mutable std::mutex mutex;  // guards everything below
    std::vector<LoggedRequest> log;
    std::ofstream logFile;
    std::map<std::string, int> kindCount;
    std::map<std::string, std::string> captchas;  // vcode_str -> prod
    int pageLoads = 0;
    int verifications = 0;
    int linkRequests = 0;
    bool downloadCaptchaSolved = false;
    struct IssuedSign {
        std::string timestamp;
        std::chrono::steady_clock::time_point issued;
        int served = 0;
    };
    std::map<std::string, IssuedSign> signs;  // today: signs handed out by tplconfig
    long requestId = 100000;

    ~State();

    void Index();
    std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port); }

    // ---- logging, faults and answers (share_replies.cpp) ----
    // Records the request and returns the faults that hit this request of its kind.
    std::vector<Fault> Enter(const std::string& kind, const httplib::Request& req);
    // Ends the connection the request came on without an answer.
    void ResetConnection(const httplib::Request& req);
    // Calls fn(fd, peer port) for every accepted connection socket of this service.
    void ForEachConnection(const std::function<void(int, int)>& fn) const;
    // Waits out "delay" faults, then answers for a "reset" or "status" fault.
    // True when such a fault took the place of the normal answer.
    bool ApplyFailingFaults(const httplib::Request& req, httplib::Response& res,
                            const std::vector<Fault>& faults, bool htmlErrorPage);
    // Sends an answer, shaped by the faults that hit it.
    void Reply(const httplib::Request& req, httplib::Response& res,
               const std::vector<Fault>& faults, std::string body, const std::string& type);
    std::string JsonAnswer(ojson answer, const std::vector<Fault>& faults);
    static ojson Errno(int code, const std::string& message = {});
    void HandleOther(const httplib::Request& req, httplib::Response& res);

    // ---- share pages, verification and captchas (share_pages.cpp) ----
    bool HasSekeyCookie(const httplib::Request& req) const;
    ojson ItemJson(const Node& node, bool forPage) const;
    std::string Page(const std::string& inner, const std::string& title) const;
    // The page of a share the service cannot find at the moment.
    std::string MissingPage() const;
    void SetVisitorCookie(httplib::Response& res, int load) const;
    void HandlePage(const httplib::Request& req, httplib::Response& res);
    void SendPage(const httplib::Request& req, httplib::Response& res,
                  const std::vector<Fault>& faults, int load, std::string html);
    // Today's page: the id must be the share's exactly; a protected share
    // without its cookie is sent to /share/init, which shows the code form.
    void HandleTodayPage(const httplib::Request& req, httplib::Response& res,
                         const std::vector<Fault>& faults, int load);
    void HandleMaintenance(const httplib::Request& req, httplib::Response& res);
    bool TakeCaptcha(const std::string& vcodeStr, const std::string& prod);
    void HandleVerify(const httplib::Request& req, httplib::Response& res);
    void HandleCaptcha(const httplib::Request& req, httplib::Response& res);
    void HandleImage(const httplib::Request& req, httplib::Response& res);

    // ---- listing, signs, link requests and the file host (share_links.cpp) ----
    void HandleList(const httplib::Request& req, httplib::Response& res);
    // sign and timestamp for the link requests; each call hands out a new pair.
    void HandleTplconfig(const httplib::Request& req, httplib::Response& res);
    // Today's check of a link request's sign: 0, 112 (expired, or no
    // Referer) or 113 (not a sign the service issued).
    int TodaySignErrno(const httplib::Request& req);
    ojson LinkAnswer(const httplib::Request& req);
    void HandleLink(const httplib::Request& req, httplib::Response& res);
    void HandleFile(const httplib::Request& req, httplib::Response& res);
};

}  // namespace corvane::testing
