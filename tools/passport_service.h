#pragma once

// The passport side of the local share service: QR sign-in for the account
// of the scenario. A code is asked for, its state long-polled, the phone's
// confirmation exchanged for the account's cookies, and the net-disk's own
// STOKEN planted through the auth redirect. Tests and the demo act as the
// phone through /__phone/{scan,confirm,expire}[?sign=...] (the newest code
// when no sign is given).

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace httplib {
class Server;
struct Request;
}  // namespace httplib

namespace corvane::testing {

struct Fault;

// "passport" in a scenario's "account".
struct PassportScenario {
    // The passport's own STOKEN: the disk answers reads with it, refuses writes (-6).
    std::string stoken = "corvane-demo-passport-stoken-5a6b7c8d9e0f";
    std::string ptoken = "corvane-demo-ptoken-0f1e2d3c4b5a";
    std::string baiduid = "0A1B2C3D4E5F60718293A4B5C6D7E8F9:FG=1";
    int pollHoldMs = 1000;              // a poll without news is answered after this long
    int codeTtlSeconds = 300;           // a code not confirmed by then expires
    std::string expiredForm = "errno";  // "errno": {"errno":2}; "status": status -1
    std::string exchange = "ok";        // "ok", "refused" or "risk"
    // Where the net-disk's STOKEN comes from: "list" (the exchange's token
    // list, and the auth redirect), "auth" (only the auth redirect),
    // "wrong_list" (the list names the passport's, the redirect is right),
    // "none" (nowhere: only the passport's).
    std::string netdiskStoken = "list";
    int authIncomplete = 1;  // first auth requests answered "Auth Login Params Not Complete"
};

bool ParsePassportScenario(const nlohmann::json& doc, PassportScenario& passport,
                           std::string& error);

// Request kinds of the passport side that faults can target.
const std::vector<std::string>& PassportFaultKinds();

struct PassportAccount {
    std::string bduss, stoken;  // what a confirmed code signs in as
    PassportScenario passport;
};

class PassportSide {
public:
    PassportSide(
        PassportAccount account,
        std::function<std::vector<Fault>(const std::string&, const httplib::Request&)> enter,
        std::function<std::string()> baseUrl);
    ~PassportSide();
    PassportSide(const PassportSide&) = delete;
    PassportSide& operator=(const PassportSide&) = delete;
    void Register(httplib::Server& server);

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace corvane::testing
