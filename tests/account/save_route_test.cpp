// The save route against the local share service: a share saved into the
// account's own disk, linked from the copies, downloaded through the one
// redirect, and cleaned up; each stop of the service with its message.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>

#include "account/account_api.h"
#include "account/save_errors.h"
#include "account/save_route.h"
#include "share/share_session.h"
#include "support/encoding.h"
#include "support/http_request.h"
#include "tools/account_service.h"
#include "tools/share_service.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

// The account cookie that DiskApi sends; it holds the same demo credentials as the sign-in test.
constexpr const char* kCookie =
    "BDUSS=corvane-demo-bduss-0123456789abcdef; STOKEN=corvane-demo-stoken-fedcba9876543210";

// A password share of 2 top files and a folder of 7 files in two levels.
testing::Scenario Share(const std::string& account, const std::string& faults = "[]") {
    std::string error;
    auto scenario = testing::ParseScenario(R"({"password": "ab+c", "account": )" + account +
                                               R"(, "faults": )" + faults +
                                               R"(, "items": [
                {"name": "a.bin", "size": 1000},
                {"name": "说明.txt", "size": 10},
                {"name": "dir", "children": [
                    {"name": "1.bin", "size": 100}, {"name": "2.bin", "size": 100},
                    {"name": "3.bin", "size": 100}, {"name": "4.bin", "size": 0},
                    {"name": "sub", "children": [{"name": "5.bin", "size": 300},
                                                 {"name": "6.bin", "size": 300},
                                                 {"name": "7.bin", "size": 300}]}]}]})",
                                           &error);
    EXPECT_TRUE(scenario) << error;
    return scenario ? *scenario : testing::Scenario{};
}

class SaveRouteTest : public ::testing::Test {
protected:
    // Opens the share as the share route would and builds a DiskApi and a SaveRoute over it. Every
    // later test step depends on this order: the share is resolved first, then the key is derived
    // from it, then the route is built.
    void Serve(const std::string& account = "{}", const std::string& faults = "[]") {
        scenario_ = Share(account, faults);
        service_ = std::make_unique<testing::LocalShareService>(scenario_);
        ASSERT_TRUE(service_->Start());
        // The share as the share route opens it: page, password, listings.
        ShareServiceConfig config;
        config.apiBaseUrl = service_->BaseUrl();
        session_ = std::make_unique<ShareSession>(http_, config);
        int position = 1;
        ASSERT_TRUE(
            session_->Resolve(service_->ShareLink(), entries_, position, "ab+c", "").Done());
        // Dropping every link means any link present after Save must have come from the route.
        for (ShareEntry& entry : entries_) entry.dlink.clear();
        const std::string cookies = session_->GetCookies();
        // The added ";" lets TextBetween find the end of BDCLND even when it is the last cookie.
        key_.bdclnd = TextBetween(cookies + ";", "BDCLND=", ";");
        key_.shareid = scenario_.shareid;
        key_.shareUk = scenario_.uk;
        key_.referer = service_->ShareLink();
        AccountConfig accountConfig;
        accountConfig.apiBaseUrl = service_->BaseUrl();
        accountConfig.cookie = kCookie;
        // Sleeping is replaced by summing the pauses into slept_, so back-off totals can be
        // checked without any waiting.
        accountConfig.sleep = [this](std::chrono::milliseconds pause) { slept_ += pause; };
        api_ = std::make_unique<DiskApi>(http_, accountConfig);
        route_ = std::make_unique<SaveRoute>(*api_, routeConfig_);
        // Clears the requests made while opening the share, so counts cover only what the route
        // does afterwards.
        service_->ClearRequests();
    }
    int Count(const std::string& path) const {
        int n = 0;
        // Each match adds the bool as 0 or 1.
        for (const auto& r : service_->Requests()) n += r.path == path;
        return n;
    }
    // Downloads a file's link the way the engine does after the redirect.
    std::string Fetch(const std::string& url) {
        HttpRequestOptions o;
        o.url = url;
        o.extraHeaders = "User-Agent: pan.baidu.com";
        std::string bytes;
        o.responseBytes = &bytes;
        http_.Request(o);
        return bytes;
    }

    HttpClient http_;
    testing::Scenario scenario_;
    std::unique_ptr<testing::LocalShareService> service_;
    std::unique_ptr<ShareSession> session_;
    ShareEntryList entries_;
    ShareKey key_;
    SaveRouteConfig routeConfig_;
    std::unique_ptr<DiskApi> api_;
    std::unique_ptr<SaveRoute> route_;
    std::chrono::milliseconds slept_{0};
};

// One transfer saves all nine files under /Corvane/job1, and one filemetas request links all of
// them.
TEST_F(SaveRouteTest, SavesLinksDownloadsAndCleansUp) {
    ASSERT_NO_FATAL_FAILURE(Serve());
    SaveResult result = route_->Save(key_, entries_, "job1");
    ASSERT_TRUE(result.outcome.Done()) << result.message;
    EXPECT_EQ(result.jobFolder, "/Corvane/job1");
    EXPECT_EQ(result.files, 9);
    EXPECT_EQ(result.linked, 9);
    EXPECT_EQ(result.transfers, 1);
    EXPECT_EQ(Count("/api/filemetas"), 1);

    std::map<std::string, std::uint64_t> ids;
    // Maps each shared path to its fs_id, so the fetched bytes can be compared with that file's
    // expected content.
    for (const auto& f : testing::ListFiles(scenario_)) ids[f.path] = f.fs_id;
    std::set<std::string> checked;
    for (const ShareEntry& entry : entries_) {
        // Folders have no link, and a path already checked is not fetched twice.
        if (entry.isdir || checked.count(entry.path)) continue;
        ASSERT_FALSE(entry.dlink.empty()) << entry.path;
        PreparedDownload prepared = route_->PrepareDownload(entry.dlink, "pan.baidu.com");
        ASSERT_TRUE(prepared.outcome.Done()) << entry.path;
        const auto& file = ids.at(entry.path);
        const auto size = static_cast<std::uint64_t>(entry.size);
        // A file's bytes fetched through the prepared URL must equal the scenario's bytes for the
        // whole file.
        EXPECT_EQ(Fetch(prepared.url), testing::FileBytes(file, 0, size)) << entry.path;
        checked.insert(entry.path);
    }
    EXPECT_EQ(checked.size(), 9u);
    // The cookie goes with the link request, never to the file server.
    for (const auto& r : service_->Requests()) {
        auto cookie = r.headers.find("cookie");
        if (r.path.rfind("/baidupcs/", 0) == 0) {
            EXPECT_EQ(cookie, r.headers.end());
        }
        if (r.path.rfind("/pcs/file/", 0) == 0) {
            ASSERT_NE(cookie, r.headers.end());
            EXPECT_EQ(r.headers.find("user-agent")->second, "pan.baidu.com");
        }
    }

    CleanupResult cleanup = route_->DeleteCopies(result.jobFolder);
    EXPECT_TRUE(cleanup.ok) << cleanup.message;
    // After cleanup, listing the job folder gives errno -9 while /Corvane itself still lists with
    // errno 0.
    EXPECT_EQ(api_->List(result.jobFolder, 1, 1).errnoValue, -9);
    EXPECT_EQ(api_->List("/Corvane", 1, 1).errnoValue, 0);
    // Never a path outside the save folder.
    EXPECT_FALSE(route_->DeleteCopies("/Corvane").ok);
    EXPECT_FALSE(route_->DeleteCopies("/Corvane/../photos").ok);
    EXPECT_FALSE(route_->DeleteCopies("/photos").ok);
    EXPECT_EQ(Count("/api/filemanager"), 1);
}

TEST_F(SaveRouteTest, AFolderOverTheLimitIsSavedFolderByFolder) {
    // The route starts with 500 files per transfer; the service refuses that and names its own
    // limit of 3.
    routeConfig_.filesPerTransfer = 500;  // the client's guess; the account allows 3
    ASSERT_NO_FATAL_FAILURE(Serve(R"({"file_limit": 3})"));
    SaveResult result = route_->Save(key_, entries_, "job");
    ASSERT_TRUE(result.outcome.Done()) << result.message;
    EXPECT_EQ(result.linked, 9);
    // Refused once, then within the limit the service named.
    EXPECT_LE(result.transfers, 6);
    for (const auto& r : service_->Requests()) {
        if (r.path == "/share/transfer") {
            EXPECT_NE(r.body.find("fsidlist="), std::string::npos);
        }
    }
    // The nested folder must arrive whole, with its three files in place.
    EXPECT_EQ(api_->List("/Corvane/job/dir/sub", 1, 10).items.size(), 3u);
}

TEST_F(SaveRouteTest, LinkRequestsFillTheUrlBudgetWithoutPassingIt) {
    // The 9 copies' paths take 380 bytes as encoded JSON lists: two requests
    // under a 250-byte budget (counting 3 bytes for each byte made three).
    routeConfig_.linkQueryBytes = 250;
    ASSERT_NO_FATAL_FAILURE(Serve());
    SaveResult result = route_->Save(key_, entries_, "job");
    ASSERT_TRUE(result.outcome.Done()) << result.message;
    EXPECT_EQ(result.linked, 9);
    std::size_t total = 0;
    for (const auto& r : service_->Requests()) {
        if (r.path != "/api/filemetas") continue;
        const std::size_t at = r.query.find("target=");
        ASSERT_NE(at, std::string::npos) << r.query;
        // When no '&' follows the value, find returns npos, and min turns that into the query's
        // end.
        const std::size_t end = std::min(r.query.find('&', at), r.query.size());
        // The 7 subtracted is the length of "target=", so length is just the encoded list.
        const std::size_t length = end - at - 7;
        EXPECT_LE(length, routeConfig_.linkQueryBytes) << r.query;
        total += length;
    }
    // Worked number: 380 bytes of paths cannot fit one 250-byte request, so exactly two link
    // requests are sent, each within budget.
    EXPECT_EQ(Count("/api/filemetas"), 2) << total;
}

TEST_F(SaveRouteTest, AnAsyncAnswerIsPolledUntilItEnds) {
    // async_above 0 makes every transfer a task, and task_polls 2 keeps it running for two polls.
    ASSERT_NO_FATAL_FAILURE(Serve(R"({"async_above": 0, "task_polls": 2})"));
    SaveResult result = route_->Save(key_, entries_, "job");
    ASSERT_TRUE(result.outcome.Done()) << result.message;
    EXPECT_EQ(result.linked, 9);
    EXPECT_EQ(Count("/share/taskquery"), 3);
    // Three task queries with one pause between each pair give two pollPause units.
    EXPECT_EQ(slept_, 2 * routeConfig_.pollPause);
}

// One way a save stops: the account and faults JSON, the expected outcome, and the wording its
// message must contain.
struct StopCase {
    const char* name;
    const char* account;
    const char* faults;
    Outcome outcome;
    const char* message;
};

TEST_F(SaveRouteTest, EachStopEndsWithItsMessageAndBoundedRequests) {
    // In "space full" the 100-byte quota cannot hold the 2210-byte share. In "task never ends" the
    // million polls outlast maxPolls.
    const StopCase cases[] = {
        {"security check", "{}", R"([{"on":"transfer","action":"errno","errno":132,"count":0}])",
         DiskOutcome(132), "安全验证"},
        {"blocked account", "{}", R"([{"on":"transfer","action":"errno","errno":9013,"count":0}])",
         DiskOutcome(9013), "限制转存"},
        {"space full", R"({"quota_bytes": 100})", "[]", DiskOutcome(-10), "空间不足"},
        {"space full in the task", R"({"async_above": 0})",
         R"([{"on":"transfer","action":"task_errno","errno":-32}])", DiskOutcome(-32), "空间不足"},
        {"saving too fast", "{}", R"([{"on":"transfer","action":"errno","errno":-70,"count":0}])",
         DiskOutcome(-70), "10 分钟"},
        {"busy forever", "{}", R"([{"on":"transfer","action":"errno","errno":111,"count":0}])",
         DiskOutcome(111), "正忙"},
        {"captcha", "{}", R"([{"on":"transfer","action":"errno","errno":-62,"count":0}])",
         DiskOutcome(-62), "验证码"},
        {"expired login", R"({"expired": true})", "[]", DiskFailure(OutcomeKind::kLoginExpired),
         "登录已失效"},
        {"login ends at the links", "{}",
         R"([{"on":"filemetas","action":"errno","errno":-6,"count":0}])",
         DiskFailure(OutcomeKind::kLoginExpired), "登录已失效"},
        {"task never ends", R"({"async_above": 0, "task_polls": 1000000})", "[]",
         DiskFailure(OutcomeKind::kTaskTimeout), "迟迟没有完成"},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.name);
        slept_ = {};
        // Set before Serve, which builds the route from routeConfig_.
        routeConfig_.maxPolls = 5;
        ASSERT_NO_FATAL_FAILURE(Serve(c.account, c.faults));
        const ShareEntryList before = entries_;
        SaveResult result = route_->Save(key_, entries_, "job");
        EXPECT_EQ(result.outcome.kind, c.outcome.kind);
        EXPECT_EQ(result.outcome.serviceErrno, c.outcome.serviceErrno);
        EXPECT_NE(result.message.find(c.message), std::string::npos) << result.message;
        // A stop must end the save within 16 requests, whatever the fault.
        EXPECT_LE(service_->Requests().size(), 16u);
        // Nothing collected is lost: the records stay, links or not.
        ASSERT_EQ(entries_.size(), before.size());
        for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(entries_[i].path, before[i].path);
        // Drops the service before the next case's Serve builds a new one.
        service_.reset();
    }
}

TEST_F(SaveRouteTest, BusyIsRetriedWithGrowingPauses) {
    ASSERT_NO_FATAL_FAILURE(
        Serve("{}", R"([{"on":"transfer","action":"errno","errno":111,"nth":1,"count":2}])"));
    SaveResult result = route_->Save(key_, entries_, "job");
    ASSERT_TRUE(result.outcome.Done()) << result.message;
    EXPECT_EQ(result.transfers, 3);
    // Three busyPause units over two retries, as one pause and then two would add up, plus two
    // transferGap pauses.
    EXPECT_EQ(slept_, routeConfig_.busyPause * 3 + routeConfig_.transferGap * 2);
}

TEST_F(SaveRouteTest, ARefusedLinkIsAskedForOnceMoreFromTheCopy) {
    // Only the first link answer is refused with 31360.
    ASSERT_NO_FATAL_FAILURE(
        Serve("{}", R"([{"on":"dlink","action":"errno","errno":31360,"nth":1}])"));
    ASSERT_TRUE(route_->Save(key_, entries_, "job").outcome.Done());
    // Picks the first entry if it is a file, otherwise the last one.
    const ShareEntry& file = !entries_.front().isdir ? entries_.front() : entries_.back();
    PreparedDownload prepared = route_->PrepareDownload(file.dlink, "pan.baidu.com");
    EXPECT_TRUE(prepared.outcome.Done());
    EXPECT_TRUE(prepared.refreshed);
    // The refresh asks filemetas again for the copy and returns a different link.
    EXPECT_NE(prepared.dlink, file.dlink);

    // A wrong client is refused again after the one refresh: no loop.
    service_->ClearRequests();
    // A client the service rejects is still refused after the single refresh. Exactly one
    // filemetas request since the clear shows there was no loop.
    EXPECT_TRUE(route_->PrepareDownload(file.dlink, "Mozilla/5.0").outcome.IsServiceErrno(31326));
    EXPECT_EQ(Count("/api/filemetas"), 1);
}

TEST_F(SaveRouteTest, A31045IsRetriedThenTheLoginCountsAsExpired) {
    ASSERT_NO_FATAL_FAILURE(
        Serve("{}", R"([{"on":"dlink","action":"errno","errno":31045,"count":0}])"));
    ASSERT_TRUE(route_->Save(key_, entries_, "job").outcome.Done());
    PreparedDownload prepared = route_->PrepareDownload(
        entries_.front().dlink.empty() ? entries_.back().dlink : entries_.front().dlink,
        "pan.baidu.com");
    EXPECT_TRUE(prepared.outcome.Is(OutcomeKind::kLoginExpired));
    int asked = 0;
    for (const auto& r : service_->Requests()) asked += r.path.rfind("/pcs/file/", 0) == 0;
    // The link is asked for exactly loginRetries times before the login counts as expired.
    EXPECT_EQ(asked, routeConfig_.loginRetries);
    EXPECT_NE(OutcomeText(prepared.outcome).find("登录已失效"), std::string::npos);
}

TEST_F(SaveRouteTest, AFailedCleanUpIsReportedOnce) {
    ASSERT_NO_FATAL_FAILURE(
        Serve("{}", R"([{"on":"delete","action":"errno","errno":132,"count":0}])"));
    SaveResult result = route_->Save(key_, entries_, "job");
    ASSERT_TRUE(result.outcome.Done());
    CleanupResult cleanup = route_->DeleteCopies(result.jobFolder);
    EXPECT_FALSE(cleanup.ok);
    // The failure message names the folder left behind and the expected wording.
    EXPECT_NE(cleanup.message.find("/Corvane/job"), std::string::npos);
    EXPECT_NE(cleanup.message.find("安全验证"), std::string::npos);
    // The failed delete is not retried: one request, one report.
    EXPECT_EQ(Count("/api/filemanager"), 1);
}

// The service's own demands on a transfer, each broken alone: without both
// share credentials and the share page as Referer it answers 200025.
TEST_F(SaveRouteTest, TheServiceWantsBothShareCredentialsOnATransfer) {
    ASSERT_NO_FATAL_FAILURE(Serve());
    // The account check passes first; the hand-built transfers then use api_->Bdstoken().
    ASSERT_TRUE(route_->CheckAccount().outcome.Done());
    struct Case {
        const char* name;
        bool sekey, cookie;
        std::string referer;
        int expected;
    };
    // Each case drops one thing a transfer needs: sekey, the BDCLND cookie, or the share page as
    // Referer. Any of these must give 200025.
    const Case cases[] = {
        {"everything", true, true, service_->ShareLink(), 0},
        {"no sekey", false, true, service_->ShareLink(), 200025},
        {"no BDCLND", true, false, service_->ShareLink(), 200025},
        {"the disk as Referer", true, true, service_->BaseUrl() + "/disk/main", 200025},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequestOptions o;
        o.method = 1;
        o.url = service_->BaseUrl() + "/share/transfer?shareid=" + scenario_.shareid +
                "&from=" + scenario_.uk +
                (c.sekey ? "&sekey=" + UrlEncode(UrlDecode(key_.bdclnd)) : "") +
                "&ondup=newcopy&bdstoken=" + api_->Bdstoken();
        o.body = "fsidlist=" + UrlEncode("[" + std::to_string(entries_.front().fs_id) + "]") +
                 "&path=%2F";
        // Only the Referer header is set; the cookie string is passed separately below.
        o.extraHeaders = "Referer: " + c.referer;
        std::string cookie = std::string(kCookie) + (c.cookie ? "; BDCLND=" + key_.bdclnd : "");
        o.cookies = &cookie;
        o.mergeCookies = false;
        EXPECT_EQ(ParseTransfer(http_.Request(o)).errnoValue, c.expected);
    }
}

TEST_F(SaveRouteTest, AStaleShareCredentialIsRenewedOnce) {
    struct Case {
        const char* name;
        const char* faults;
        bool renewable;
        int code;
        int transfers;
        int renewals;
    };
    // Worked cases: renewed once gives 2 transfers and success. A sekey that is always stale gives
    // 2 transfers, one renewal, then 200025. With no renew hook there is 1 transfer and 200025.
    const Case cases[] = {
        {"renewed", R"([{"on":"transfer","action":"expire_sekey","nth":1}])", true, 0, 2, 1},
        {"stale again after the renewal",
         R"([{"on":"transfer","action":"expire_sekey","count":0}])", true, 200025, 2, 1},
        {"nothing to renew it with", R"([{"on":"transfer","action":"expire_sekey","nth":1}])",
         false, 200025, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Serve("{}", c.faults));
        int renewals = 0;
        // As the resolution does: the share opened again, its password in memory.
        if (c.renewable)
            key_.renew = [&] {
                ++renewals;
                session_->ClearCookies();
                session_->SetLinkRequests(false);
                ShareEntryList probe(1);
                int position = 1;
                if (!session_->Resolve(service_->ShareLink(), probe, position, "ab+c", "").Done())
                    return std::string();
                return session_->Opened().bdclnd;
            };
        else
            key_.renew = nullptr;
        SaveResult result = route_->Save(key_, entries_, "job");
        EXPECT_EQ(result.outcome.serviceErrno, c.code) << result.message;
        EXPECT_EQ(result.outcome.Done(), c.code == 0) << result.message;
        EXPECT_EQ(result.transfers, c.transfers);
        EXPECT_EQ(renewals, c.renewals);
        if (c.code == 0) {
            EXPECT_EQ(result.linked, 9);
        } else {
            // A credential that stays stale ends with wording about reopening the share.
            EXPECT_NE(result.message.find("重新打开分享"), std::string::npos) << result.message;
        }
        service_.reset();
    }
}

TEST_F(SaveRouteTest, AnUnaskedTaskThatClashesKeepsWhatWasSaved) {
    // Every transfer answers with a task and no list; the first ends with -30.
    ASSERT_NO_FATAL_FAILURE(
        Serve(R"({"unasked_tasks": true})", R"([{"on":"transfer","action":"clash","nth":1}])"));
    SaveResult result = route_->Save(key_, entries_, "job");
    ASSERT_TRUE(result.outcome.Done()) << result.message;
    EXPECT_EQ(result.linked, 9);
    EXPECT_GE(Count("/share/taskquery"), 1);
    EXPECT_GE(Count("/api/list"), 1);  // the target folder, for the copies that are there
    std::set<std::string> links;
    for (const ShareEntry& entry : entries_)
        if (!entry.isdir) links.insert(entry.dlink);
    // Nine distinct, non-empty links show that every file got its own link, including those saved
    // before the clash.
    EXPECT_EQ(links.size(), 9u);
    EXPECT_EQ(links.count(""), 0u);
}

TEST_F(SaveRouteTest, TooManyRequestsBackOffAndRetry) {
    struct Case {
        const char* name;
        const char* faults;
        int code;
        std::chrono::milliseconds backedOff;
    };
    // Back-off is measured in units of the default rateLimitPause.
    const AccountConfig defaults;
    const auto pause = defaults.rateLimitPause;
    // The totals of 3 and 7 pauses match waits of 1 then 2, and of 1, 2 then 4. A single 429 costs
    // one pause.
    const Case cases[] = {
        {"31034 twice", R"([{"on":"transfer","action":"errno","errno":31034,"nth":1,"count":2}])",
         0, pause * 3},
        {"HTTP 429 once", R"([{"on":"filemetas","action":"status","status":429,"nth":1}])", 0,
         pause},
        {"31034 for good", R"([{"on":"transfer","action":"errno","errno":31034,"count":0}])", 31034,
         pause * 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Serve("{}", c.faults));
        SaveResult result = route_->Save(key_, entries_, "job");
        EXPECT_EQ(result.outcome.serviceErrno, c.code) << result.message;
        EXPECT_EQ(result.outcome.Done(), c.code == 0) << result.message;
        if (c.code != 0) {
            EXPECT_NE(result.message.find("请求过于频繁"), std::string::npos) << result.message;
        }
        // slept_ starts at zero from the member initialiser and is reset after each case.
        EXPECT_EQ(slept_, c.backedOff);
        slept_ = {};
        service_.reset();
    }
}

TEST_F(SaveRouteTest, ARestrictedAccountStopsBeforeItIsUsed) {
    ASSERT_NO_FATAL_FAILURE(
        Serve(R"({"ban": {"end_time": 1893499200, "reason": "使用非官方客户端", "times": 2}})"));
    const SaveResult checked = route_->CheckAccount();
    EXPECT_TRUE(checked.outcome.Is(OutcomeKind::kAccountRestricted));
    for (const char* part : {"使用非官方客户端", "2030-01-0", "修改百度账号密码"})
        EXPECT_NE(checked.message.find(part), std::string::npos) << checked.message;
    // The restriction is found with a single download check request.
    EXPECT_EQ(Count("/api/checkapl/download"), 1);
    // Saved anyway, the service says 9013, and what it means.
    SaveResult result = route_->Save(key_, entries_, "job");
    // Saving anyway gets 9013, and the message explains it using the ban's reason.
    EXPECT_TRUE(result.outcome.IsServiceErrno(9013));
    EXPECT_NE(result.message.find("非官方客户端"), std::string::npos) << result.message;
}

TEST(CopyLinks, NameTheirCopy) {
    // The copy's fs_id is the third dash-separated field of fid. 9007199254740993 is 2^53 + 1,
    // which a double cannot hold, so it must be parsed as an integer.
    EXPECT_EQ(
        CopyFsIdFromLink("https://d.pcs.baidu.com/file/ab?fid=2200-250528-9007199254740993&x=1"),
        9007199254740993ull);
    // A link with no fid, or with a non-numeric third field, gives 0.
    EXPECT_EQ(CopyFsIdFromLink("http://127.0.0.1/file/12?fin=a.bin"), 0u);
    EXPECT_EQ(CopyFsIdFromLink("http://h/f?fid=1-2-x"), 0u);
}

}  // namespace
}  // namespace corvane
