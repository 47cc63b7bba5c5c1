// Signing in by QR code against the local service's passport, with the test
// as the phone: where the net-disk's STOKEN comes from, expired codes, the
// refusals, and that nothing is stored unless the account can write.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "account/account_store.h"
#include "account/qr_sign_in.h"
#include "support/http_request.h"
#include "tests/common/net_support.h"
#include "tests/common/temp_dir.h"
#include "tools/share_service.h"

namespace corvane {
namespace {

// Demo credentials the local service hands out. The test looks for them in stored cookies and in
// request headers, and none of them may ever appear in a result message.
constexpr const char* kBduss = "corvane-demo-bduss-0123456789abcdef";
constexpr const char* kStoken = "corvane-demo-stoken-fedcba9876543210";
// The passport's own STOKEN, kept apart from kStoken. An /api/create request whose cookie carries
// it counts as a write the service refused.
constexpr const char* kPassportStoken = "corvane-demo-passport-stoken-5a6b7c8d9e0f";

class QrSignInTest : public ::testing::Test {
protected:
    // Starts a fresh local service whose account passport section is the given JSON, with one
    // 10-byte item, and points both the API and the passport at it. A failed ASSERT here returns
    // only from Serve, not from the calling test.
    void Serve(const std::string& passport) {
        std::string error;
        auto scenario =
            testing::ParseScenario(R"({"account": {"passport": )" + passport +
                                       R"(}, "items": [{"name": "a.bin", "size": 10}]})",
                                   &error);
        ASSERT_TRUE(scenario) << error;
        service_ = std::make_unique<testing::LocalShareService>(std::move(*scenario));
        ASSERT_TRUE(service_->Start());
        config_.apiBaseUrl = service_->BaseUrl();
        config_.passportBaseUrl = service_->BaseUrl();
    }

    // The phone: "scan", "confirm" or "expire" on the newest code.
    void Phone(const std::string& act) {
        HttpRequestOptions o;
        o.url = service_->BaseUrl() + "/__phone/" + act;
        std::string status;
        o.statusText = &status;
        phoneHttp_.Request(o);
        // rfind at position 0 matches only at the start, so this checks that the status text
        // begins with "200" and names the act when it does not.
        EXPECT_EQ(status.rfind("200", 0), 0u) << act << ": " << status;
    }

    // Counts recorded requests to exactly this path. Serve builds a new service for each case, so
    // the count covers only the current case.
    int Requests(const std::string& path) const {
        int n = 0;
        for (const auto& r : service_->Requests())
            if (r.path == path) ++n;
        return n;
    }
    // The store counts as written when its file exists; nothing is read from it here.
    bool Stored() const {
        struct stat st {};
        return ::stat(store_.Path().c_str(), &st) == 0;
    }

    // Runs one sign-in whose hooks play the phone. Each shown stage is recorded and passed, with
    // the number of codes shown so far, to the given callback. codes is local, so that number
    // restarts with every Run, while stages_ keeps growing until a case clears it.
    QrSignInResult Run(std::function<void(QrStage, int code)> phone) {
        QrSignInHooks hooks;
        int codes = 0;
        hooks.showCode = [&](const QrTicket& ticket) {
            ++codes;
            // Every shown code's text must carry that ticket's own sign as a sign= parameter.
            EXPECT_NE(ticket.text.find("sign=" + ticket.sign), std::string::npos);
        };
        hooks.showStage = [&](QrStage stage, const std::string&) {
            stages_.push_back(stage);
            phone(stage, codes);
        };
        // The sign-in polls this; a test stops the wait by setting cancel_ from inside a stage
        // callback.
        hooks.cancelled = [&] { return cancel_; };
        return SignInByQr(http_, config_, options_, hooks, store_);
    }

    testing::TempDir temp_;
    AccountStore store_{AccountStore::PathIn(temp_.path())};
    AccountConfig config_;
    // Short pauses keep each case fast, while wait caps how long one sign-in may last.
    QrSignInOptions options_ = [] {
        QrSignInOptions o;
        o.pollPause = std::chrono::milliseconds(20);
        o.authRetryPause = std::chrono::milliseconds(20);
        o.wait = std::chrono::seconds(60);  // a fault ends in a minute, not five
        return o;
    }();
    HttpClient http_, phoneHttp_;
    std::unique_ptr<testing::LocalShareService> service_;
    std::vector<QrStage> stages_;
    bool cancel_ = false;
};

TEST_F(QrSignInTest, FindsTheNetDisksStokenAndStoresOnlyWhatWrites) {
    struct Case {
        const char* name;
        const char* passport;
        QrOutcome outcome;
        int authRequests;   // to the passport's auth redirect
        int refusedWrites;  // creates answered -6 before the end
    };
    // Worked case, "wrong list entry": the token list yields the passport STOKEN, and one create
    // with it is refused. Two auth requests, the first answered as too early, then give kStoken,
    // so the sign-in succeeds with refusedWrites 1 and authRequests 2.
    const Case cases[] = {
        {"token list", R"({"poll_hold_ms": 200})", QrOutcome::kSignedIn, 0, 0},
        // The first auth request comes too early and is asked again.
        {"auth redirect", R"({"poll_hold_ms": 200, "netdisk_stoken": "auth"})",
         QrOutcome::kSignedIn, 2, 0},
        // The list's entry is the passport's: the write check refuses it and
        // the auth redirect gives the right one.
        {"wrong list entry", R"({"poll_hold_ms": 200, "netdisk_stoken": "wrong_list"})",
         QrOutcome::kSignedIn, 2, 1},
        {"passport STOKEN only",
         R"({"poll_hold_ms": 200, "netdisk_stoken": "none", "auth_incomplete": 0})",
         QrOutcome::kPassportStokenOnly, 1, 1},
        {"exchange refused", R"({"poll_hold_ms": 200, "exchange": "refused"})", QrOutcome::kRefused,
         0, 0},
        {"risk control", R"({"poll_hold_ms": 200, "exchange": "risk"})", QrOutcome::kRiskControl, 0,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Serve(c.passport);
        // The phone scans as soon as the code waits and confirms once it is scanned; any other
        // stage gets no action.
        const QrSignInResult result = Run([this](QrStage stage, int) {
            if (stage == QrStage::kWaiting) Phone("scan");
            if (stage == QrStage::kScanned) Phone("confirm");
        });
        EXPECT_EQ(result.outcome, c.outcome) << result.message;
        // Only a successful outcome may leave a store file; every failure must end with nothing
        // written.
        EXPECT_EQ(Stored(), result.Ok());
        EXPECT_EQ(Requests("/v3/login/api/auth/"), c.authRequests);
        // Counts the creates sent with the passport STOKEN in the cookie, which are the writes the
        // service refused.
        int refused = 0;
        for (const auto& r : service_->Requests())
            if (r.path == "/api/create" && r.headers.count("cookie") &&
                r.headers.find("cookie")->second.find(kPassportStoken) != std::string::npos)
                ++refused;
        EXPECT_EQ(refused, c.refusedWrites);
        for (const char* secret : {kBduss, kStoken, kPassportStoken})
            EXPECT_EQ(result.message.find(secret), std::string::npos) << result.message;
        if (result.Ok()) {
            EXPECT_EQ(result.username, "corvane_demo");
            const AccountStore::Loaded loaded = store_.Load();
            ASSERT_EQ(loaded.status, AccountStore::Status::kOk) << loaded.message;
            // The stored cookie must hold the net-disk STOKEN and no PTOKEN.
            EXPECT_NE(loaded.cookie.find(std::string("STOKEN=") + kStoken), std::string::npos);
            EXPECT_EQ(loaded.cookie.find("PTOKEN"), std::string::npos);
            EXPECT_EQ(stages_.back(), QrStage::kSignedIn);
        } else {
            EXPECT_FALSE(result.message.empty());
        }
        // Removing the store, clearing stages_ and stopping the service let the next case start
        // from nothing. Remove must succeed even when nothing was stored.
        std::string error;
        ASSERT_TRUE(store_.Remove(error));
        stages_.clear();
        service_->Stop();
    }
}

// Expired codes are replaced, a few times; both forms of the expiry.
TEST_F(QrSignInTest, ReplacesExpiredCodes) {
    struct Case {
        const char* name;
        const char* form;
        int expireFirst;  // codes the phone lets expire before scanning
        QrOutcome outcome;
    };
    const Case cases[] = {
        {"errno form", "errno", 1, QrOutcome::kSignedIn},
        {"status form", "status", 2, QrOutcome::kSignedIn},
        {"too often", "errno", 4, QrOutcome::kExpiredTooOften},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Serve(std::string(R"({"poll_hold_ms": 200, "expired_form": ")") + c.form + "\"}");
        // Three refreshes allow four codes in all: the first code and three replacements.
        options_.refreshes = 3;
        const QrSignInResult result = Run([&](QrStage stage, int code) {
            // Worked case, "too often" with expireFirst 4: codes 1 to 3 expire and are replaced,
            // then code 4 expires with no refresh left. That gives 4 getqrcode requests, 3
            // kRefreshing stages and kExpiredTooOften.
            if (stage == QrStage::kWaiting) Phone(code <= c.expireFirst ? "expire" : "scan");
            if (stage == QrStage::kScanned) Phone("confirm");
        });
        EXPECT_EQ(result.outcome, c.outcome) << result.message;
        // One request for the first code plus one for each expiry, capped at the four codes that
        // refreshes allows.
        EXPECT_EQ(Requests("/v2/api/getqrcode"), std::min(c.expireFirst + 1, 4));
        EXPECT_EQ(std::count(stages_.begin(), stages_.end(), QrStage::kRefreshing),
                  std::min(c.expireFirst, 3));
        EXPECT_EQ(Stored(), result.Ok());
        std::string error;
        ASSERT_TRUE(store_.Remove(error));
        stages_.clear();
        service_->Stop();
    }
}

// Nobody scans, the user gives up, the passport cannot be reached.
TEST_F(QrSignInTest, EndsWithoutStoringWhenNothingComes) {
    // Nobody scans within one second, so the sign-in must end as kTimedOut.
    Serve(R"({"poll_hold_ms": 100})");
    options_.wait = std::chrono::seconds(1);
    QrSignInResult result = Run([](QrStage, int) {});
    EXPECT_EQ(result.outcome, QrOutcome::kTimedOut) << result.message;
    // The message must carry the expected wording, not just the outcome kind.
    EXPECT_NE(result.message.find("超时"), std::string::npos);

    // The user gives up while the code waits.
    options_.wait = std::chrono::seconds(60);
    result = Run([this](QrStage stage, int) {
        if (stage == QrStage::kWaiting) cancel_ = true;
    });
    EXPECT_EQ(result.outcome, QrOutcome::kCancelled);
    EXPECT_FALSE(Stored());

    cancel_ = false;
    // The passport points at a free port where the test starts no server, so the first passport
    // request fails while the API base still points at the service.
    config_.passportBaseUrl = "http://127.0.0.1:" + std::to_string(testsupport::FreePort());
    result = Run([](QrStage, int) {});
    EXPECT_EQ(result.outcome, QrOutcome::kNetwork);
    EXPECT_NE(result.message.find("网络请求失败"), std::string::npos) << result.message;
    EXPECT_FALSE(Stored());
}

}  // namespace
}  // namespace corvane
