// Resolve end to end against the local share service, driven the way the parse
// command drives it: call, answer the password or captcha asked for, call again.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "share/share_session.h"
#include "support/http_request.h"
#include "tests/common/outcome_print.h"
#include "tests/share/share_test_util.h"
#include "tools/share_service.h"

namespace corvane {
namespace {

using testing::Fault;
using testing::FormValue;
using testing::LocalShareService;
using testing::LoggedRequest;
using testing::Scenario;
using testing::ScenarioItem;

// Every item built here takes the next value, so fs_ids are distinct within the process. The
// counter is never reset, so the values depend on which tests ran before; tests compare ids read
// back from the entries, never fixed numbers.
std::uint64_t nextId = 1000;

// A file is ten bytes unless a size is given; the check on record 6's size relies on this default.
ScenarioItem File(std::string name, std::uint64_t size = 10) {
    ScenarioItem item;
    item.name = std::move(name);
    item.size = size;
    item.fs_id = nextId++;
    return item;
}

// prefix followed by n; appended, as "literal" + string trips GCC 12's false
// -Wrestrict at -O3.
std::string Numbered(const char* prefix, int n) {
    std::string name = prefix;
    name += std::to_string(n);
    return name;
}

// A folder's children are listed by the local service in the order it sorts them, not in the order
// given here.
ScenarioItem Folder(std::string name, std::vector<ScenarioItem> children) {
    ScenarioItem item;
    item.name = std::move(name);
    item.isdir = true;
    item.fs_id = nextId++;
    item.children = std::move(children);
    return item;
}

// Top level a.txt, b.txt, F; F holds c.txt and G; G holds e.txt.
Scenario SmallShare() {
    Scenario scenario;
    scenario.items = {File("a.txt"), File("b.txt"),
                      Folder("F", {File("c.txt"), Folder("G", {File("e.txt")})})};
    return scenario;
}

// The list of SmallShare: the top level, then each top-level item again (a
// folder as its listing, sorted by name descending, depth first).
const std::vector<std::string> kSmallSharePaths = {
    "/share/a.txt", "/share/b.txt",   "/share/F",   "/share/a.txt",
    "/share/b.txt", "/share/F/c.txt", "/share/F/G", "/share/F/G/e.txt"};

// Paths are kept in entry order, so comparing against kSmallSharePaths also checks the order of
// the walk.
std::vector<std::string> Paths(const ShareEntryList& entries) {
    std::vector<std::string> paths;
    for (const ShareEntry& entry : entries) paths.push_back(entry.path);
    return paths;
}

// An absent header reads as "<missing>", so an equality check against a real value fails with a
// readable message instead of matching an empty string.
std::string Header(const LoggedRequest& request, const std::string& name) {
    const auto it = request.headers.find(name);
    return it == request.headers.end() ? "<missing>" : it->second;
}

bool HasHeader(const LoggedRequest& request, const std::string& name) {
    return request.headers.find(name) != request.headers.end();
}

// Start must run before Drive or Requests, since both use the service and the session it creates.
// PagePath needs neither.
class ResolveTest : public ::testing::Test {
protected:
    // The record of one scripted run, filled in as Drive calls Resolve round after round.
    struct Run {
        std::vector<OutcomeKey> results;   // of every Resolve call
        Outcome last;                      // of the last one
        // The resume position after each call. A finished pass leaves it one past the last record.
        std::vector<int> resumePositions;  // after every Resolve call
        std::vector<std::string> images;   // captcha pictures shown
        // Grows across calls: later calls continue the same list instead of starting a new one.
        ShareEntryList entries;
    };

    // Each call replaces both the service and the session, so a test may call it once per case in
    // a loop and get a fresh request log each time.
    void Start(Scenario scenario) {
        service_ = std::make_unique<LocalShareService>(std::move(scenario));
        ASSERT_TRUE(service_->Start());
        ShareServiceConfig config;
        config.apiBaseUrl = service_->BaseUrl();
        config.timeoutSeconds = 5;
        // A short retry pause keeps the retry tests fast. Failures still take the full count of
        // tries.
        config.retryPause = std::chrono::milliseconds(5);
        session_ = std::make_unique<ShareSession>(http_, config);
    }

    // Scripted prompts: the next password after -9/-12, the next captcha
    // answer after -20 or -62. An exhausted script closes the prompt.
    Run Drive(std::string password, std::vector<std::string> passwords = {},
              std::vector<std::string> captchas = {}) {
        Run run;
        // Cookies the service set in an earlier run are dropped, so a verified password from a
        // previous Drive cannot carry over into this one.
        session_->ClearCookies();
        std::string answer;
        // Record positions are 1-based. Starting at 1 means links are fetched from the first
        // record.
        int resume = 1;
        // Twenty rounds bound a script that would otherwise keep answering prompts.
        for (int round = 0; round < 20; ++round) {
            // The password and the captcha answer persist between rounds; only the one the last
            // outcome asked for is replaced.
            const Outcome result =
                session_->Resolve(service_->ShareLink(), run.entries, resume, password, answer);
            run.results.push_back(KeyOf(result));
            run.last = result;
            run.resumePositions.push_back(resume);
            if (result.Done()) break;
            // The picture is fetched for the kind the outcome names before any answer is taken, so
            // images records each prompt even when the script has no answer left.
            if (result.Is(OutcomeKind::kNeedsCaptcha)) {
                std::string image;
                EXPECT_TRUE(
                    HasOutcome(session_->GetCaptcha(image, result.captcha), OutcomeKind::kDone));
                run.images.push_back(image);
                // With no answer left the run stops, and the captcha outcome stays as the last
                // result.
                if (captchas.empty()) break;
                answer = captchas.front();
                captchas.erase(captchas.begin());
            } else if (result.Is(OutcomeKind::kNeedsPassword)) {
                if (passwords.empty()) break;
                password = passwords.front();
                passwords.erase(passwords.begin());
            } else {
                break;
            }
        }
        return run;
    }

    // Matches the path exactly, with the query not part of it, and keeps the order the service
    // logged.
    std::vector<LoggedRequest> Requests(const std::string& path) const {
        std::vector<LoggedRequest> out;
        for (const LoggedRequest& request : service_->Requests())
            if (request.path == path) out.push_back(request);
        return out;
    }
    std::string PagePath() const { return "/s/1" + surl_; }

    HttpClient http_;
    std::unique_ptr<LocalShareService> service_;
    std::unique_ptr<ShareSession> session_;
    // Taken from a default Scenario. Tests that change other scenario fields keep this surl, so
    // PagePath stays correct.
    std::string surl_ = Scenario{}.surl;
};

TEST_F(ResolveTest, PlainShareListsEveryItemAndLinksEveryFile) {
    Start(SmallShare());
    const Run run = Drive("");
    // A share with no password or captcha resolves in a single call.
    ASSERT_EQ(run.results, std::vector<OutcomeKey>{kResolved});
    // Eight records, so a finished pass leaves the position at 9.
    EXPECT_EQ(run.resumePositions.back(), 9);
    EXPECT_EQ(Paths(run.entries), kSmallSharePaths);

    for (size_t i = 0; i < run.entries.size(); ++i) {
        const ShareEntry& entry = run.entries[i];
        SCOPED_TRACE(entry.path);
        EXPECT_NE(entry.fs_id, 0u);
        // Records 6 to 8 come from the two folder listings, not from the page; they carry the app
        // id and empty parent paths.
        if (i >= 5) {  // found by listing
            EXPECT_EQ(entry.app_id, "250528");
            EXPECT_EQ(entry.parent_path, "");
            EXPECT_EQ(entry.parent_path_decoded, "");
        }
        EXPECT_FALSE(entry.unknown_kind);
        if (entry.isdir) {
            EXPECT_EQ(entry.dlink, "");
        } else {
            // A prefix check: rfind from position 0 returns 0 only if the link starts with the
            // service's base URL and a slash.
            EXPECT_EQ(entry.dlink.rfind(service_->BaseUrl() + "/", 0), 0u) << entry.dlink;
            // No backslash may remain in a link taken from the service's answer.
            EXPECT_EQ(entry.dlink.find('\\'), std::string::npos) << entry.dlink;
        }
    }
    EXPECT_EQ(run.entries[0].server_filename, "a.txt");
    // Record 6 is F/c.txt, built with the default ten bytes.
    EXPECT_EQ(run.entries[5].size, 10);

    // The page, one listing per folder, one link request per file record.
    std::vector<std::string> sequence;
    for (const LoggedRequest& request : service_->Requests())
        sequence.push_back(request.method + " " + request.path);
    const std::vector<std::string> expected = {
        "GET " + PagePath(),       "GET /share/list",         "GET /share/list",
        "POST /api/sharedownload", "POST /api/sharedownload", "POST /api/sharedownload",
        "POST /api/sharedownload", "POST /api/sharedownload", "POST /api/sharedownload"};
    EXPECT_EQ(sequence, expected);
}

TEST_F(ResolveTest, ListingRequestsCarryTheirQuery) {
    Scenario scenario = SmallShare();
    Start(scenario);
    ASSERT_EQ(Drive("").results, std::vector<OutcomeKey>{kResolved});
    // One listing per folder, in walk order: F first, then G inside it.
    const auto lists = Requests("/share/list");
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(FormValue(lists[0].query, "dir"), "/share/F");
    EXPECT_EQ(FormValue(lists[1].query, "dir"), "/share/F/G");
    for (const LoggedRequest& request : lists) {
        const std::string& q = request.query;
        EXPECT_EQ(FormValue(q, "uk"), scenario.uk);
        EXPECT_EQ(FormValue(q, "shareid"), scenario.shareid);
        EXPECT_EQ(FormValue(q, "order"), "server_filename");
        EXPECT_EQ(FormValue(q, "desc"), "1");
        EXPECT_EQ(FormValue(q, "showempty"), "0");
        EXPECT_EQ(FormValue(q, "page"), "1");
        EXPECT_EQ(FormValue(q, "num"), "100");
        const std::string t = FormValue(q, "t");
        // The t value must be "0." followed by sixteen digits, eighteen characters in all.
        EXPECT_TRUE(t.size() == 18 && t.starts_with("0.") && testing::AllDigits(t.substr(2))) << t;
        EXPECT_EQ(FormValue(q, "bdstoken"), "null");
        EXPECT_EQ(FormValue(q, "channel"), "chunlei");
        EXPECT_EQ(FormValue(q, "clienttype"), "0");
        EXPECT_EQ(FormValue(q, "web"), "1");
        EXPECT_EQ(FormValue(q, "app_id"), "250528");
        EXPECT_TRUE(testing::IsLogId(FormValue(q, "logid"))) << q;
        // Listings are sent without a referer, unlike link requests.
        EXPECT_FALSE(HasHeader(request, "referer"));
    }
}

TEST_F(ResolveTest, LinkRequestsCarryTokensBodyAndReferer) {
    Scenario scenario = SmallShare();
    Start(scenario);
    const Run run = Drive("");
    ASSERT_EQ(run.results, std::vector<OutcomeKey>{kResolved});
    const auto links = Requests("/api/sharedownload");
    // The 0-based indexes of the file records in SmallShare's list. F at index 2 and G at index 6
    // get no link request.
    const std::vector<size_t> fileRecords = {0, 1, 3, 4, 5, 7};
    ASSERT_EQ(links.size(), fileRecords.size());
    // Every link request in one Resolve call must reuse this single logid.
    const std::string logId = FormValue(links[0].query, "logid");
    EXPECT_TRUE(testing::IsLogId(logId)) << logId;
    for (size_t i = 0; i < links.size(); ++i) {
        const LoggedRequest& request = links[i];
        SCOPED_TRACE(request.body);
        EXPECT_EQ(FormValue(request.query, "sign"), scenario.sign);
        EXPECT_EQ(FormValue(request.query, "timestamp"), scenario.timestamp);
        EXPECT_EQ(FormValue(request.query, "channel"), "chunlei");
        EXPECT_EQ(FormValue(request.query, "logid"), logId);  // one per call
        EXPECT_EQ(FormValue(request.body, "encrypt"), "0");
        EXPECT_EQ(FormValue(request.body, "product"), "share");
        EXPECT_EQ(FormValue(request.body, "uk"), scenario.uk);
        EXPECT_EQ(FormValue(request.body, "primaryid"), scenario.shareid);
        EXPECT_EQ(FormValue(request.body, "vcode_input"), "");
        EXPECT_EQ(FormValue(request.body, "vcode_str"), "");
        EXPECT_EQ(FormValue(request.body, "extra"), "");
        // Each request names one file, as a one-element array of its fs_id.
        EXPECT_EQ(FormValue(request.body, "fid_list"),
                  "[" + std::to_string(run.entries[fileRecords[i]].fs_id) + "]");
        EXPECT_EQ(Header(request, "referer"), service_->ShareLink());
    }
}

// A password share asks with -9 until the right password is sent. The verification sets a cookie,
// and its value is sent back inside each link request's extra field.
TEST_F(ResolveTest, PasswordIsVerifiedAndItsCookieBecomesTheExtraValue) {
    Scenario scenario = SmallShare();
    scenario.password = "k3y9";
    Start(scenario);
    // No password at first, then a wrong one, then the right one.
    const Run run = Drive("", {"nope", "k3y9"});
    // The first call has no password and the second a wrong one; both stop at -9.
    ASSERT_EQ(run.results, (std::vector<OutcomeKey>{ShareKey(-9), ShareKey(-9), kResolved}));
    EXPECT_EQ(Paths(run.entries), kSmallSharePaths);

    const auto verifies = Requests("/share/verify");
    ASSERT_EQ(verifies.size(), 3u);
    const std::string link = service_->ShareLink();
    const std::vector<std::string> sent = {"", "nope", "k3y9"};
    for (size_t i = 0; i < verifies.size(); ++i) {
        const LoggedRequest& request = verifies[i];
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(FormValue(request.query, "surl"), surl_);  // the id without its leading 1
        const std::string t = FormValue(request.query, "t");
        // This t is thirteen digits, unlike the listing's "0." form.
        EXPECT_TRUE(t.size() == 13 && testing::AllDigits(t)) << t;
        EXPECT_TRUE(testing::IsLogId(FormValue(request.query, "logid")));
        EXPECT_EQ(FormValue(request.query, "app_id"), "250528");
        EXPECT_EQ(FormValue(request.body, "pwd"), sent[i]);
        EXPECT_EQ(FormValue(request.body, "vcode"), "");
        EXPECT_EQ(FormValue(request.body, "vcode_str"), "");
        EXPECT_EQ(Header(request, "referer"), link);
    }
    // All three fields are sent even when empty, in this order.
    EXPECT_EQ(verifies[0].body, "pwd=&vcode=&vcode_str=");

    // The verified call loads the page twice; rejected calls stop at the verification.
    EXPECT_EQ(Requests(PagePath()).size(), 4u);
    const std::string cookies = session_->GetCookies();
    // The cookie the verification set is kept in the session.
    ASSERT_NE(cookies.find("BDCLND="), std::string::npos) << cookies;
    for (const LoggedRequest& request : Requests("/api/sharedownload")) {
        const std::string extra = FormValue(request.body, "extra");
        // `{"sekey":""}` is exactly twelve characters, so a longer value means the sekey is not
        // empty.
        EXPECT_TRUE(extra.starts_with("{\"sekey\":\"") && extra.ends_with("\"}") &&
                    extra.size() > 12)
            << extra;
        EXPECT_NE(Header(request, "cookie").find("BDCLND="), std::string::npos);
    }
}

// A sekey holding "+", "/" and "=" must be percent-encoded exactly once, both in the stored cookie
// and in the extra field of the form body.
TEST_F(ResolveTest, SekeyWithPlusSlashAndEqualsTravelsEncodedOnce) {
    Scenario scenario = SmallShare();
    scenario.password = "k3y9";
    scenario.sekey = "pP8rporAcqP+WB0P7+VpRWf/DxYYlXkdj64scvWlySs=";
    Start(scenario);
    ASSERT_EQ(Drive("k3y9").results, std::vector<OutcomeKey>{kResolved});
    // The cookie as the service set it, percent-encoded, and nothing else.
    const std::string cookie = "BDCLND=pP8rporAcqP%2BWB0P7%2BVpRWf%2FDxYYlXkdj64scvWlySs%3D";
    EXPECT_NE(session_->GetCookies().find(cookie), std::string::npos) << session_->GetCookies();
    const auto links = Requests("/api/sharedownload");
    ASSERT_FALSE(links.empty());
    for (const LoggedRequest& request : links) {
        // The extra JSON is form-encoded once, with "{", a quote and ":" escaped as well. The "&"
        // on either side shows it is a whole field between others.
        EXPECT_NE(request.body.find("&extra=%7B%22sekey%22%3A%22pP8rporAcqP%2BWB0P7%2BVpRWf%"
                                    "2FDxYYlXkdj64scvWlySs%3D%22%7D&"),
                  std::string::npos)
            << request.body;
        // The service's HTTP library decodes header values once: the cookie
        // sent encoded once reads as the sekey itself.
        EXPECT_NE(Header(request, "cookie").find("BDCLND=" + scenario.sekey), std::string::npos);
    }
}

// The third link request goes to record 4, since record 3 is folder F. That request answers -20,
// and the next call resumes there with the answer.
TEST_F(ResolveTest, DownloadCaptchaResumesAtTheRecordThatAskedForIt) {
    Scenario scenario = SmallShare();
    scenario.downloadCaptcha = "w8p2";
    scenario.downloadCaptchaAt = 3;  // the third link request: record 4
    Start(scenario);
    std::vector<std::pair<int, int>> progress;
    // The callback receives each link request's record position and the total record count.
    session_->SetLinkProgress(
        [&](int position, int last) { progress.emplace_back(position, last); });
    const Run run = Drive("", {}, {"w8p2"});
    ASSERT_EQ(run.results, (std::vector<OutcomeKey>{ShareKey(-20), kResolved}));
    // The first call stops at record 4 and leaves the position there.
    EXPECT_EQ(run.resumePositions[0], 4);
    // Each link request is reported before it goes out, record 4 once per round.
    std::vector<std::pair<int, int>> expectedProgress;
    // With eight records, round one reports file positions 1, 2 and 4, and round two reports 4, 5,
    // 6 and 8: seven reports, matching the seven link requests.
    const int last = static_cast<int>(run.entries.size());
    for (int round = 0; round < 2; ++round)
        for (int p = 1; p <= last; ++p)
            if (!run.entries[static_cast<size_t>(p - 1)].isdir && (round == 0 ? p <= 4 : p >= 4))
                expectedProgress.emplace_back(p, last);
    EXPECT_EQ(progress, expectedProgress);
    ASSERT_EQ(run.images.size(), 1u);
    // The picture's bytes must begin with the standard PNG signature.
    EXPECT_TRUE(run.images[0].starts_with("\x89PNG\r\n\x1a\n")) << run.images[0].size();

    const auto captchas = Requests("/api/getcaptcha");
    ASSERT_EQ(captchas.size(), 1u);
    EXPECT_EQ(captchas[0].method, "GET");
    EXPECT_EQ(FormValue(captchas[0].query, "prod"), "share");
    EXPECT_TRUE(testing::IsLogId(FormValue(captchas[0].query, "logid")));
    // The captcha picture is fetched without cookies.
    EXPECT_FALSE(HasHeader(captchas[0], "cookie"));

    // Records 1 and 2 are not asked again; record 4 is sent with the answer and
    // the identifier, which the following request no longer carries.
    const auto links = Requests("/api/sharedownload");
    // Six file records plus record 4 asked a second time.
    ASSERT_EQ(links.size(), 7u);
    // Indexes 2 and 3 are record 4's first and second request.
    EXPECT_EQ(FormValue(links[2].body, "fid_list"), FormValue(links[3].body, "fid_list"));
    EXPECT_EQ(FormValue(links[3].body, "fid_list"),
              "[" + std::to_string(run.entries[3].fs_id) + "]");
    EXPECT_EQ(FormValue(links[3].body, "vcode_input"), "w8p2");
    EXPECT_NE(FormValue(links[3].body, "vcode_str"), "");
    // The answer is still sent with the next record, but the captcha identifier is not.
    EXPECT_EQ(FormValue(links[4].body, "vcode_input"), "w8p2");
    EXPECT_EQ(FormValue(links[4].body, "vcode_str"), "");
    for (const ShareEntry& entry : run.entries)
        EXPECT_EQ(!entry.isdir, !entry.dlink.empty()) << entry.path;
}

// A captcha demanded at verification answers -62. Its picture is fetched with prod "shareverify"
// instead of "share", and the answer goes with the second verification.
TEST_F(ResolveTest, AccessCaptchaIsSentWithTheVerification) {
    Scenario scenario = SmallShare();
    scenario.password = "k3y9";
    scenario.accessCaptcha = "q4r5";
    Start(scenario);
    const Run run = Drive("k3y9", {}, {"q4r5"});
    ASSERT_EQ(run.results, (std::vector<OutcomeKey>{ShareKey(-62), kResolved}));
    const auto captchas = Requests("/api/getcaptcha");
    ASSERT_EQ(captchas.size(), 1u);
    EXPECT_EQ(FormValue(captchas[0].query, "prod"), "shareverify");
    const auto verifies = Requests("/share/verify");
    // The first verification draws the -62; the second carries the answer and its identifier.
    ASSERT_EQ(verifies.size(), 2u);
    EXPECT_EQ(FormValue(verifies[1].body, "vcode"), "q4r5");
    EXPECT_NE(FormValue(verifies[1].body, "vcode_str"), "");
    // The identifier went with the verification, not with the links.
    for (const LoggedRequest& request : Requests("/api/sharedownload"))
        EXPECT_EQ(FormValue(request.body, "vcode_str"), "");
}

// Opened as the account: every request to the service carries the account's
// cookie beside the session's own; the session keeps only what the service
// set, and an old share credential of the account's is never sent.
TEST_F(ResolveTest, AccountCookieGoesWithTheRequestsToTheService) {
    Scenario scenario = SmallShare();
    scenario.password = "k3y9";
    Start(scenario);
    // The BDCLND value here must never be sent; the session's own verification cookie is used
    // instead.
    session_->SetAccountCookie("BDUSS=acct; STOKEN=tok; BDCLND=stale");
    const Run run = Drive("k3y9");
    ASSERT_EQ(run.results, (std::vector<OutcomeKey>{kResolved}));
    std::set<std::string> paths;
    for (const LoggedRequest& request : service_->Requests()) {
        // Captcha pictures and files under "/file/" are left out of this check.
        if (request.path == "/api/getcaptcha" || request.path.rfind("/file/", 0) == 0) continue;
        paths.insert(request.path);
        const std::string cookie = Header(request, "cookie");
        EXPECT_NE(cookie.find("BDUSS=acct"), std::string::npos) << request.path;
        EXPECT_NE(cookie.find("STOKEN=tok"), std::string::npos) << request.path;
        EXPECT_EQ(cookie.find("stale"), std::string::npos) << request.path;
    }
    EXPECT_TRUE(paths.contains("/share/verify") && paths.contains("/share/list") &&
                paths.contains(PagePath()));
    // The account's cookie is only added to requests. It never enters the cookies the session
    // stores.
    const std::string own = session_->GetCookies();
    EXPECT_EQ(own.find("BDUSS"), std::string::npos) << own;
    EXPECT_NE(own.find("BDCLND="), std::string::npos) << own;
}

// The account's cookie never reaches a host other than the configured
// service's: not a pasted link's page on another host or port, not the
// target of a redirect that leaves the service.
TEST(AccountCookie, StaysWithTheServiceOrigin) {
    std::mutex mutex;
    std::vector<std::string> serviceCookies, elsewhereCookies;
    testing::LocalServer elsewhere([&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        elsewhereCookies.push_back(req.get_header_value("Cookie"));
        res.set_content("<html></html>", "text/html");
    });
    // The redirect target, on the other host.
    const std::string away = elsewhere.Url() + "/s/1landed";
    testing::LocalServer service([&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        serviceCookies.push_back(req.get_header_value("Cookie"));
        // The page "/s/1away" sends the client off the service to the other host.
        if (req.path == "/s/1away")
            res.set_redirect(away);
        else
            res.set_content("<html></html>", "text/html");
    });
    HttpClient http;
    ShareServiceConfig config;
    // The base URL is given with a trailing slash; the origin check still matches the service's
    // own pages.
    config.apiBaseUrl = service.Url() + "/";
    config.retryPause = std::chrono::milliseconds(1);
    ShareSession session(http, config);
    session.SetAccountCookie("BDUSS=acct; STOKEN=tok");
    // The three links are a service page, a page on the other host, and a service page that
    // redirects to the other host.
    for (const std::string& link :
         {service.Url() + "/s/1here", elsewhere.Url() + "/s/1x", service.Url() + "/s/1away"}) {
        ShareEntryList entries;
        int resume = 1;
        // Both servers answer with empty pages, so each call ends at page data missing once the
        // page has been loaded.
        EXPECT_TRUE(HasOutcome(session.Resolve(link, entries, resume, "", ""),
                               OutcomeKind::kPageDataMissing))
            << link;
    }
    std::lock_guard lock(mutex);
    // The service receives "1here" and "1away", each with exactly the account's cookie and nothing
    // else.
    ASSERT_EQ(serviceCookies.size(), 2u);
    for (const std::string& cookie : serviceCookies) EXPECT_EQ(cookie, "BDUSS=acct; STOKEN=tok");
    // The other host receives "1x" and the redirected "1landed", neither with the account's
    // cookie.
    ASSERT_EQ(elsewhereCookies.size(), 2u);  // the pasted page and the redirect's target
    for (const std::string& cookie : elsewhereCookies)
        EXPECT_EQ(cookie.find("BDUSS"), std::string::npos) << cookie;

    // Origins compare scheme, host and port, the default port counted.
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"https://pan.example/s/1x", "https://pan.example", true},
        {"HTTPS://Pan.Example:443/s/1x", "https://pan.example", true},
        {"http://pan.example/s/1x", "https://pan.example", false},
        {"https://pan.example:8443/s/1x", "https://pan.example", false},
        {"https://pan.example.evil.test/s/1x", "https://pan.example", false},
        {"https://pan.example@evil.test/s/1x", "https://pan.example", false},
        {"not a url", "https://pan.example", false},
    };
    // The first argument is a full URL and the second an origin. Text that does not parse as a URL
    // never matches.
    for (const auto& c : cases) EXPECT_EQ(SameOrigin(c.a, c.b), c.same) << c.a;
}

// One missing page is retried with one reload. When the reload is missing too, the call reports
// page data missing, still after only two loads.
TEST_F(ResolveTest, PageMissingIsLoadedOnceMore) {
    struct Case {
        int missingLoads;
        OutcomeKind result;
        size_t pageLoads;
    };
    // Each case starts a new service, so the page count covers only that case.
    for (const Case c :
         {Case{1, OutcomeKind::kDone, 2}, Case{2, OutcomeKind::kPageDataMissing, 2}}) {
        SCOPED_TRACE(c.missingLoads);
        Scenario scenario = SmallShare();
        scenario.pageMissingLoads = c.missingLoads;
        Start(scenario);
        EXPECT_EQ(Drive("").results, std::vector<OutcomeKey>{{c.result}});
        EXPECT_EQ(Requests(PagePath()).size(), c.pageLoads);
    }
}

TEST_F(ResolveTest, MissingLinkLeavesListAndPositionAlone) {
    Scenario scenario = SmallShare();
    scenario.linkMissing = true;
    Start(scenario);
    // Three records and position 2 stand for a previous pass; a gone link must leave both as they
    // were.
    ShareEntryList entries(3);
    entries[1].path = "/kept";
    int resume = 2;
    const Outcome missing = session_->Resolve(service_->ShareLink(), entries, resume, "", "");
    EXPECT_TRUE(HasOutcome(missing, OutcomeKind::kLinkMissing));
    EXPECT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].path, "/kept");
    EXPECT_EQ(resume, 2);
    // Only the page was requested before the link was found gone.
    EXPECT_EQ(service_->Requests().size(), 1u);
    // The outcome's user-facing text.
    EXPECT_EQ(OutcomeText(missing), "该链接已失效");
}

// 250 files at 100 per page take three listing pages: 100, 100 and 50.
TEST_F(ResolveTest, LargeFolderIsListedPageByPage) {
    std::vector<ScenarioItem> files;
    for (int i = 0; i < 250; ++i) files.push_back(File(Numbered("f", 1000 + i)));
    Scenario scenario;
    scenario.items = {Folder("big", std::move(files))};
    Start(scenario);
    const Run run = Drive("");
    ASSERT_EQ(run.results, std::vector<OutcomeKey>{kResolved});
    // The folder itself plus its 250 files; nothing at the top level repeats, since the folder is
    // its only item.
    ASSERT_EQ(run.entries.size(), 251u);
    std::set<std::string> paths;
    // A set of the listed paths shows that no page was merged twice and none was skipped.
    for (size_t i = 1; i < run.entries.size(); ++i) paths.insert(run.entries[i].path);
    EXPECT_EQ(paths.size(), 250u);
    // Names run from f1000 to f1249; descending order puts f1249 first after the folder.
    EXPECT_EQ(run.entries[1].server_filename, "f1249");  // descending by name
    EXPECT_EQ(run.entries[250].server_filename, "f1000");

    const auto lists = Requests("/share/list");
    ASSERT_EQ(lists.size(), 3u);
    for (size_t i = 0; i < lists.size(); ++i) {
        EXPECT_EQ(FormValue(lists[i].query, "page"), std::to_string(i + 1));
        EXPECT_EQ(FormValue(lists[i].query, "num"), "100");
    }
    // One link request per file and none for the folder.
    EXPECT_EQ(Requests("/api/sharedownload").size(), 250u);
}

TEST_F(ResolveTest, DeepTreeIsWalkedDepthFirst) {
    // Built inside out: L6 holds x6 and leaf.txt, and each L<n> holds x<n> and L<n+1>.
    ScenarioItem level = File("leaf.txt");
    for (int depth = 6; depth >= 1; --depth)
        level = Folder("L" + std::to_string(depth), {File("x" + std::to_string(depth)), level});
    Scenario scenario;
    scenario.items = {level};
    Start(scenario);
    const Run run = Drive("");
    ASSERT_EQ(run.results, std::vector<OutcomeKey>{kResolved});
    // Within a folder "x<n>" sorts before "L<n+1>" (descending), so each file
    // comes before the next folder.
    std::vector<std::string> expected = {"/share/L1"};
    std::string folder = "/share/L1";
    for (int depth = 1; depth <= 6; ++depth) {
        expected.push_back(folder + "/x" + std::to_string(depth));
        if (depth < 6) {
            folder += "/L" + std::to_string(depth + 1);
            expected.push_back(folder);
        }
    }
    expected.push_back(folder + "/leaf.txt");
    EXPECT_EQ(Paths(run.entries), expected);
    // Each of the six folders is listed once.
    EXPECT_EQ(Requests("/share/list").size(), 6u);
}

TEST_F(ResolveTest, FolderWalkStopsAtItsDepthLimit) {
    // d66 holds bottom.txt, and the loop wraps it in d65 down to d1, giving sixty-six nested
    // folders.
    ScenarioItem level = Folder("d66", {File("bottom.txt")});
    for (int depth = 65; depth >= 1; --depth) level = Folder(Numbered("d", depth), {level});
    Scenario scenario;
    scenario.items = {level};
    Start(scenario);
    const Run run = Drive("");
    ASSERT_EQ(run.results, std::vector<OutcomeKey>{kResolved});
    // d1 is the top level; d1..d64 are listed, d65 is recorded but not opened.
    EXPECT_EQ(Requests("/share/list").size(), 64u);
    EXPECT_EQ(session_->SkippedFolders(), 1);
    // d1 from the page plus the sixty-four folders found in d1 to d64's listings; d66 and
    // bottom.txt are never reached.
    ASSERT_EQ(run.entries.size(), 1u + 64u);
    EXPECT_TRUE(run.entries.back().path.ends_with("/d65")) << run.entries.back().path;
}

TEST_F(ResolveTest, BundledSharesResolveEveryFile) {
    struct Case {
        std::string scenario, password;
    };
    // Names with "&", "#", "%", "+", spaces, Chinese and emoji must survive the
    // listing's dir value; names that leave the tree are kept as given.
    const Case cases[] = {{"plain.json", ""},         {"odd_names.json", ""},
                          {"hostile_names.json", ""}, {"gbk_page.json", "gbk1"},
                          {"empty_folder.json", ""},  {"deep_tree.json", ""}};
    // Each bundled scenario starts its own service and is driven with its password.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        std::string error;
        const auto scenario =
            testing::LoadScenarioFile(testing::BundledScenarioPath(c.scenario), &error);
        ASSERT_TRUE(scenario) << error;
        Start(*scenario);
        const Run run = Drive(c.password);
        // Only the last result must be resolved, so scenarios with a password may ask for it
        // first.
        ASSERT_EQ(run.results.back(), kResolved);
        std::set<std::string> expected, linked;
        for (const auto& file : testing::ListFiles(*scenario)) expected.insert(file.path);
        for (const ShareEntry& entry : run.entries)
            if (!entry.isdir && !entry.dlink.empty()) linked.insert(entry.path);
        // Sets ignore order and the top level's repeated records: every file in the scenario must
        // end up with a link.
        EXPECT_EQ(linked, expected);
    }
}

TEST_F(ResolveTest, FolderListingItselfIsListedOnce) {
    Scenario scenario;
    ScenarioItem loop = Folder("loop", {File("in.txt")});
    // The folder's listing names the folder itself among its children.
    loop.listsItself = true;
    scenario.items = {loop};
    Start(scenario);
    const Run run = Drive("");
    ASSERT_EQ(run.results, std::vector<OutcomeKey>{kResolved});
    // The repeated folder is kept out of the list and is not listed again; it counts as one
    // skipped folder.
    EXPECT_EQ(Paths(run.entries), (std::vector<std::string>{"/share/loop", "/share/loop/in.txt"}));
    EXPECT_EQ(Requests("/share/list").size(), 1u);
    EXPECT_EQ(session_->SkippedFolders(), 1);
}

TEST_F(ResolveTest, TransportFailuresAreRetriedTwice) {
    struct Case {
        std::string name;
        Fault fault;
        OutcomeKind result;
        size_t requestsOfKind;
    };
    // The page is always sent on a fresh connection, so its count shows the
    // session's own retries; a reset on a reused connection may also be
    // retried once inside the HTTP client, so other kinds give a lower bound.
    const Case cases[] = {
        {"page reset twice", {"page", 1, 2, "reset"}, OutcomeKind::kDone, 3},
        {"page reset always", {"page", 1, 0, "reset"}, OutcomeKind::kTransportError, 3},
        {"page 500 always", {"page", 1, 0, "status", 0, 500}, OutcomeKind::kTransportError, 3},
        {"link reset once", {"download-link", 2, 1, "reset"}, OutcomeKind::kDone, 7},
        {"listing reset twice", {"list", 1, 2, "reset"}, OutcomeKind::kDone, 4},
        {"link truncated", {"download-link", 1, 1, "truncate"}, OutcomeKind::kDone, 7},
        {"link 503 once", {"download-link", 1, 1, "status", 0, 503}, OutcomeKind::kDone, 7},
        {"listing reset always", {"list", 1, 0, "reset"}, OutcomeKind::kTransportError, 3},
    };
    // Maps a fault's kind to the path its requests are logged under.
    const std::map<std::string, std::string> kindPath = {
        {"download-link", "/api/sharedownload"}, {"list", "/share/list"}, {"page", PagePath()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scenario scenario = SmallShare();
        scenario.faults = {c.fault};
        Start(scenario);
        const Run run = Drive("");
        EXPECT_EQ(run.results, std::vector<OutcomeKey>{{c.result}});
        // at() throws for a kind missing from the map, so every case must use one of the three
        // kinds.
        const size_t sent = Requests(kindPath.at(c.fault.on)).size();
        if (c.fault.on == "page")
            EXPECT_EQ(sent, c.requestsOfKind);
        else
            EXPECT_GE(sent, c.requestsOfKind);
        if (c.result == OutcomeKind::kTransportError) {
            EXPECT_TRUE(run.entries.empty());  // a half-walked tree is not kept
            EXPECT_TRUE(OutcomeText(run.last).starts_with("网络请求失败: "))
                << OutcomeText(run.last);
        } else {
            EXPECT_EQ(Paths(run.entries), kSmallSharePaths);
        }
    }
}

// Enough resets to exhaust record 4's tries leave links for records 1 and 2 and the position at 4;
// a second call goes on from there.
TEST_F(ResolveTest, FailedLinkRequestKeepsCollectedLinksAndPosition) {
    Scenario scenario = SmallShare();
    // Enough resets from the third link request on to exhaust every try of record 4.
    scenario.faults = {{"download-link", 3, 4, "reset"}};
    Start(scenario);
    ShareEntryList entries;
    int resume = 1;
    const std::string link = service_->ShareLink();
    EXPECT_TRUE(
        HasOutcome(session_->Resolve(link, entries, resume, "", ""), OutcomeKind::kTransportError));
    EXPECT_EQ(resume, 4);
    // The tree walk finished before the failure, so all eight records are kept.
    ASSERT_EQ(entries.size(), 8u);
    EXPECT_NE(entries[0].dlink, "");
    EXPECT_NE(entries[1].dlink, "");
    EXPECT_EQ(entries[3].dlink, "");
    EXPECT_FALSE(session_->LastTransportError().empty());

    // Called again, it goes on at record 4 without asking for 1 and 2 again.
    EXPECT_TRUE(HasOutcome(session_->Resolve(link, entries, resume, "", ""), OutcomeKind::kDone));
    EXPECT_EQ(resume, 9);
    for (const ShareEntry& entry : entries) EXPECT_EQ(!entry.isdir, !entry.dlink.empty());
    std::vector<std::string> asked;
    for (const LoggedRequest& request : Requests("/api/sharedownload")) {
        const std::string fid = FormValue(request.body, "fid_list");
        // Retries repeat the same fid_list back to back, so consecutive duplicates are collapsed;
        // each record should then appear once, in order.
        if (asked.empty() || asked.back() != fid) asked.push_back(fid);
    }
    std::vector<std::string> expected;
    for (size_t record : {0, 1, 3, 4, 5, 7})
        expected.push_back("[" + std::to_string(entries[record].fs_id) + "]");
    EXPECT_EQ(asked, expected);

    // A call after a completed pass asks for nothing more.
    const size_t sent = Requests("/api/sharedownload").size();
    EXPECT_TRUE(HasOutcome(session_->Resolve(link, entries, resume, "", ""), OutcomeKind::kDone));
    EXPECT_EQ(resume, 9);
    EXPECT_EQ(Requests("/api/sharedownload").size(), sent);
}

// The first link request answers -20 with errno as the last JSON member. Reading it still gives
// the captcha outcome, and the position stays at record 1.
TEST_F(ResolveTest, ErrnoAsLastMemberIsNotSuccess) {
    Scenario scenario = SmallShare();
    scenario.downloadCaptcha = "w8p2";
    scenario.downloadCaptchaAt = 1;
    scenario.faults = {{"download-link", 1, 0, "errno_last"}};
    Start(scenario);
    ShareEntryList entries;
    int resume = 1;
    EXPECT_TRUE(HasOutcome(session_->Resolve(service_->ShareLink(), entries, resume, "", ""),
                           OutcomeKind::kNeedsCaptcha, -20));
    EXPECT_EQ(resume, 1);
}

// An unknown captcha kind fails before any request, and the picture string keeps its old value.
TEST_F(ResolveTest, CaptchaOfUnknownKindSendsNothing) {
    Start(SmallShare());
    std::string image = "kept";
    EXPECT_TRUE(HasOutcome(session_->GetCaptcha(image, CaptchaKind::kNone),
                           OutcomeKind::kUnknownCaptchaKind));
    EXPECT_EQ(image, "kept");
    EXPECT_TRUE(service_->Requests().empty());
}

}  // namespace
}  // namespace corvane
