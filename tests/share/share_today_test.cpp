// Resolution against the local share service in its "today" flavour: newer
// page forms, sign and timestamp from /share/tplconfig, share_uk beside the
// visitor's uk, the encoded BDCLND, and dead shares.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "share/share_session.h"
#include "support/http_request.h"
#include "tests/common/outcome_print.h"
#include "tests/share/share_test_util.h"
#include "tools/share_service.h"

namespace corvane {
namespace {

using testing::FormValue;
using testing::LocalShareService;
using testing::LoggedRequest;
using testing::Scenario;

// Loads a scenario shipped with the tests. It uses EXPECT_TRUE rather than ASSERT_TRUE because
// gtest's ASSERT macros only work in void functions. On a load failure it logs the loader's error
// and returns a default Scenario, so the test fails without crashing.
Scenario Bundled(const std::string& name) {
    std::string error;
    auto scenario = testing::LoadScenarioFile(testing::BundledScenarioPath(name), &error);
    EXPECT_TRUE(scenario) << error;
    return scenario ? *scenario : Scenario{};
}

// Returns "<missing>" for an absent header, so a request without it shows up as a mismatch instead
// of an empty string.
std::string Header(const LoggedRequest& request, const std::string& name) {
    const auto it = request.headers.find(name);
    return it == request.headers.end() ? "<missing>" : it->second;
}

// Start may run more than once in one test; each call replaces the service and session, and the
// previous ones are destroyed by the unique_ptr reset.
class TodayTest : public ::testing::Test {
protected:
    // Keeps a copy of the scenario before moving it into the service, so tests can still compare
    // surl, uk and sekey. A signMaxAge of zero makes the session fetch a fresh sign before every
    // link request. The 5 ms retry pause keeps retries fast.
    void Start(Scenario scenario, std::chrono::seconds signMaxAge = std::chrono::seconds(300)) {
        scenario_ = scenario;
        service_ = std::make_unique<LocalShareService>(std::move(scenario));
        ASSERT_TRUE(service_->Start());
        ShareServiceConfig config;
        config.apiBaseUrl = service_->BaseUrl();
        config.timeoutSeconds = 10;
        config.retryPause = std::chrono::milliseconds(5);
        config.signMaxAge = signMaxAge;
        session_ = std::make_unique<ShareSession>(http_, config);
    }
    // Resolves with the password, answering no prompt; the results of each call.
    std::vector<OutcomeKey> Drive(const std::string& link, const std::string& password) {
        std::vector<OutcomeKey> results;
        // Cookies are cleared so that repeated Drive calls on one session each start from nothing,
        // as LinkFormsReachTheSameShare does four times.
        session_->ClearCookies();
        // Resolution starts at entry 1. Each round continues from resume over the entries gathered
        // so far, for at most five rounds.
        int resume = 1;
        entries_.clear();
        for (int round = 0; round < 5; ++round) {
            last_ = session_->Resolve(link, entries_, resume, password, "");
            results.push_back(KeyOf(last_));
            // Stops on any outcome that is not Done, or once resume has passed the end of the
            // list. A share resolved in one call yields exactly {kResolved}.
            if (!last_.Done()) break;
            if (resume > static_cast<int>(entries_.size())) break;
        }
        return results;
    }
    // Picks out the logged requests whose path matches exactly. Their query and body stay raw for
    // FormValue.
    std::vector<LoggedRequest> Requests(const std::string& path) const {
        std::vector<LoggedRequest> out;
        for (const LoggedRequest& request : service_->Requests())
            if (request.path == path) out.push_back(request);
        return out;
    }

    HttpClient http_;
    Scenario scenario_;
    std::unique_ptr<LocalShareService> service_;
    std::unique_ptr<ShareSession> session_;
    // Filled by Resolve across the rounds of one Drive; cleared at the start of each Drive.
    ShareEntryList entries_;
    Outcome last_;  // of the last Resolve call
};

TEST_F(TodayTest, PasswordShareOfEachPageFormResolves) {
    // Each bundled page form must resolve with the same password and give the same request
    // pattern.
    for (const char* name : {"today_locals_data.json", "today_locals_mset.json",
                             "today_window_locals.json", "today_try.json", "today_set_data.json"}) {
        SCOPED_TRACE(name);
        Start(Bundled(name));
        ASSERT_EQ(Drive(service_->ShareLink(), "t0dy"), std::vector<OutcomeKey>{kResolved});
        size_t files = 0;
        for (const ShareEntry& entry : entries_) {
            if (entry.isdir) continue;
            ++files;
            // rfind with position 0 works as a prefix test: every file link must point at the
            // local service's /file/ path.
            EXPECT_EQ(entry.dlink.rfind(service_->BaseUrl() + "/file/", 0), 0u) << entry.path;
        }
        EXPECT_EQ(files, 4u);  // the top-level file twice, as the list always holds it

        // The page first sends a protected share to /share/init, which asks for the code.
        const auto verifies = Requests("/share/verify");
        // The password is checked exactly once per share, with the share page as referer and the
        // XMLHttpRequest marker.
        ASSERT_EQ(verifies.size(), 1u);
        EXPECT_EQ(FormValue(verifies[0].query, "surl"), scenario_.surl);
        EXPECT_EQ(Header(verifies[0], "referer"), service_->ShareLink());
        EXPECT_EQ(Header(verifies[0], "x-requested-with"), "XMLHttpRequest");
        // tplconfig names the share with the leading 1, once for the whole share.
        const auto tplconfigs = Requests("/share/tplconfig");
        ASSERT_EQ(tplconfigs.size(), 1u);
        EXPECT_EQ(FormValue(tplconfigs[0].query, "surl"), "1" + scenario_.surl);
        EXPECT_EQ(FormValue(tplconfigs[0].query, "fields"), "sign,timestamp");
        // The sharer, not the visitor, in every listing and link request.
        for (const LoggedRequest& request : Requests("/share/list"))
            EXPECT_EQ(FormValue(request.query, "uk"), scenario_.uk);
        // Link requests carry uk and sekey in the form body, but app_id in the query.
        for (const LoggedRequest& request : Requests("/api/sharedownload")) {
            EXPECT_EQ(FormValue(request.body, "uk"), scenario_.uk);
            EXPECT_EQ(FormValue(request.body, "extra"), "{\"sekey\":\"" + scenario_.sekey + "\"}");
            EXPECT_EQ(FormValue(request.query, "app_id"), "250528");
        }
    }
}

TEST_F(TodayTest, LinkFormsReachTheSameShare) {
    Start(Bundled("today_locals_mset.json"));
    const std::string page = service_->ShareLink();
    const std::string init = service_->BaseUrl() + "/share/init?surl=" + scenario_.surl;
    std::string e = page;
    // Turns the /s/1 page address into its /e/1 form; 4 is the length of "/s/1".
    e.replace(e.rfind("/s/1"), 4, "/e/1");
    for (const std::string& link : {page + "?pwd=t0dy", init, page + "#list/path=%2F", e}) {
        SCOPED_TRACE(link);
        // The log is cleared so that requests[0] is the first request made for this link form.
        service_->ClearRequests();
        ASSERT_EQ(Drive(link, "t0dy"), std::vector<OutcomeKey>{kResolved});
        // The page is always asked for at its /s/1 address, without query or fragment.
        const auto requests = service_->Requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests[0].path, "/s/1" + scenario_.surl);
        EXPECT_EQ(requests[0].query, "");
    }
}

TEST_F(TodayTest, SignThatExpiresMidShareIsFetchedAgainAndTheRecordResent) {
    Start(Bundled("today_sign_expiry.json"));
    ASSERT_EQ(Drive(service_->ShareLink(), "s1gn"), std::vector<OutcomeKey>{kResolved});
    std::map<std::string, int> asked;
    for (const LoggedRequest& request : Requests("/api/sharedownload"))
        ++asked[FormValue(request.body, "fid_list")];
    // 300 distinct fid_list values means every file was asked for. The loop below allows at most
    // one resend per file.
    EXPECT_EQ(asked.size(), 300u);
    int again = 0;
    for (const auto& [fid, times] : asked) {
        EXPECT_LE(times, 2) << fid;
        again += times - 1;
    }
    // 120 requests a sign: two expire within 300 files, each costing one resend.
    EXPECT_EQ(again, 2);
    // Three sign fetches: the first one, plus one after each of the two expiries.
    EXPECT_EQ(Requests("/share/tplconfig").size(), 3u);
    for (const ShareEntry& entry : entries_) {
        if (!entry.isdir) {
            EXPECT_FALSE(entry.dlink.empty()) << entry.path;
        }
    }
}

TEST_F(TodayTest, SignOlderThanItsAgeIsFetchedBeforeTheNextRecord) {
    Start(Bundled("today_locals_mset.json"), std::chrono::seconds(0));
    ASSERT_EQ(Drive(service_->ShareLink(), "t0dy"), std::vector<OutcomeKey>{kResolved});
    // With a maximum age of zero, every link request is preceded by its own sign fetch, so the two
    // counts match.
    EXPECT_EQ(Requests("/share/tplconfig").size(), Requests("/api/sharedownload").size());
}

TEST_F(TodayTest, SignRefusedTwiceEndsWith112) {
    Scenario scenario = Bundled("today_locals_mset.json");
    // From the second link request on, 112 whatever the sign.
    scenario.faults.push_back({"download-link", 2, 0, "errno", 0, 0, 0, 112});
    Start(scenario);
    EXPECT_EQ(Drive(service_->ShareLink(), "t0dy"), std::vector<OutcomeKey>{ShareKey(112)});
    // Three link requests: the first succeeds, and the next two both get 112 (the second with a
    // refetched sign), after which Resolve stops.
    EXPECT_EQ(Requests("/api/sharedownload").size(), 3u);
    EXPECT_EQ(OutcomeText(last_), "页面已过期，请刷新后重试");
}

TEST_F(TodayTest, TplconfigFailureEndsWithItsOwnMessage) {
    Scenario scenario = Bundled("today_locals_mset.json");
    // tplconfig answers errno -6, so no sign is ever obtained.
    scenario.faults.push_back({"tplconfig", 0, 0, "errno", 0, 0, 0, -6});
    Start(scenario);
    EXPECT_EQ(Drive(service_->ShareLink(), "t0dy"),
              (std::vector<OutcomeKey>{{OutcomeKind::kSignUnavailable, -6}}));
    EXPECT_EQ(OutcomeText(last_), "获取下载签名失败(错误-6),请稍后再试");
    // Without a sign, no link request is made.
    EXPECT_TRUE(Requests("/api/sharedownload").empty());
}

TEST_F(TodayTest, DeadSharesSayWhatHappened) {
    const struct {
        const char* state;
        OutcomeKey outcome;
        const char* message;
    } cases[] = {
        {"cancelled", {OutcomeKind::kShareDead}, "该分享已被分享者取消,请向分享者索取新链接"},
        {"deleted", {OutcomeKind::kShareDead}, "分享的文件已被删除,请向分享者索取新链接"},
        {"expired", {OutcomeKind::kShareDead}, "该分享已过期,请向分享者索取新链接"},
        {"forbidden", {OutcomeKind::kShareDead}, "该分享因违规或受限无法访问"},
        {"not_found", {OutcomeKind::kLinkMissing}, "该链接已失效"},
        {"maintenance", {OutcomeKind::kServiceMaintenance}, "网盘服务正在升级维护,请稍后再试"},
        {"errno_117", ShareKey(117), "该分享已过期"},
    };
    // Each dead state of the page maps to its own outcome kind and message.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        Scenario scenario = Bundled("today_locals_mset.json");
        scenario.deadPage = c.state;
        Start(scenario);
        EXPECT_EQ(Drive(service_->ShareLink(), "t0dy"), std::vector<OutcomeKey>{c.outcome});
        EXPECT_EQ(OutcomeText(last_), c.message);
        // A dead page is recognised before the password step, so /share/verify is never called.
        EXPECT_TRUE(Requests("/share/verify").empty());
    }
    // A link whose id the service does not know.
    Start(Bundled("today_locals_mset.json"));
    EXPECT_EQ(Drive(service_->BaseUrl() + "/s/1NoSuchShare", "t0dy"),
              std::vector<OutcomeKey>{{OutcomeKind::kLinkMissing}});
}

}  // namespace
}  // namespace corvane
