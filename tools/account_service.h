#pragma once

// The account side of the local share service: who-am-I, the signed-in user's
// own disk (list, create, transfer, task queries, file metas with links,
// delete) and the download host of the copies' links. As strict as the real
// service: a missing STOKEN answers -6, a transfer without both share
// credentials (sekey and BDCLND) and the share page as Referer answers 200025,
// the download host wants the client User-Agent and the account cookie and
// answers through one redirect.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/passport_service.h"
#include "tools/share_service.h"

namespace httplib {
class Server;
struct Request;
}  // namespace httplib

namespace corvane::testing {

struct Fault;
struct Scenario;

// The signed-in user of a scenario ("account" in the scenario file).
struct AccountScenario {
    std::string bduss = "corvane-demo-bduss-0123456789abcdef";
    std::string stoken = "corvane-demo-stoken-fedcba9876543210";
    std::string username = "corvane_demo";
    std::string uk = "2200987654321";  // the visitor, never the sharer
    std::string bdstoken = "0123456789abcdef0123456789abcdef";
    bool expired = false;               // the cookie is dead: -6 everywhere, 31045 on downloads
    int fileLimit = 500;                // files per transfer request, counted inside folders
    int asyncAbove = -1;                // transfers of more files answer with a task; -1: never
    int taskPolls = 1;                  // task queries that answer "running" before the end
    long long dlinkTtlSeconds = 28800;  // links of copies expire after this
    // A protected share's credential goes stale this long after the
    // verification that handed it out: a later transfer answers 200025.
    // 0: never.
    long long sekeyTtlMs = 0;
    std::uint64_t quotaBytes = 0;             // 0: unlimited
    std::string userAgent = "pan.baidu.com";  // the download host wants this client
    PassportScenario passport;                // QR sign-in ("passport")
    bool unaskedTasks = false;  // every transfer answers with a task, asked for or not
    // The service restricts the account's downloads and saves
    // (/api/checkapl/download; transfers answer 9013).
    struct Ban {
        bool on = false;
        long long endTime = 0;
        std::string reason;
        int times = 1;
    } ban;
    // The file server the download host redirects to ("file_server").
    struct FileServer {
        std::uint64_t bytesPerSecond = 0;     // per transfer; 0: unthrottled
        long long addressTtlMs = 28'800'000;  // an address lives this long from its redirect
        // How an expired address is refused: "31360", "31064" or "403" (no body).
        std::string expiredAnswer = "31360";
    } fileServer;
};

// Reads the scenario's "account" object; false with a message when malformed.
bool ParseAccountScenario(const nlohmann::json& doc, AccountScenario& account, std::string& error);

// Request kinds of the account side that faults can target.
const std::vector<std::string>& AccountFaultKinds();

// What the account side borrows from the share side of the service.
struct AccountHooks {
    // Logs the request and returns the faults that hit it.
    std::function<std::vector<Fault>(const std::string& kind, const httplib::Request&)> enter;
    // The request carries the BDCLND the share's verification set (or the
    // share has no password).
    std::function<bool(const httplib::Request&)> shareUnlocked;
    std::function<std::string()> baseUrl;
    std::function<std::string()> sekey;  // the share's credential, decoded
    std::function<void()> expireSekey;   // a new one replaces it
    // When a verification last handed the share's credential out; none yet: nullopt.
    std::function<std::optional<std::chrono::steady_clock::time_point>()> sekeyIssued;
};

class AccountSide {
public:
    AccountSide(const Scenario& scenario, const AccountScenario& account, AccountHooks hooks);
    ~AccountSide();
    AccountSide(const AccountSide&) = delete;
    AccountSide& operator=(const AccountSide&) = delete;
    // Adds the account's routes; call before the catch-all routes.
    void Register(httplib::Server& server);
    FileServerStats Stats() const;

    struct State;

private:
    std::unique_ptr<State> state_;
    std::unique_ptr<PassportSide> passport_;
};

}  // namespace corvane::testing
