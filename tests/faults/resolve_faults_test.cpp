// The parse command against a share service that fails: what the user sees
// on the status line, and that links collected before the fault stay.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "app/parse_command.h"
#include "share/share_session.h"
#include "support/http_request.h"
#include "tests/common/local_server.h"
#include "tests/common/outcome_print.h"
#include "tests/faults/fault_util.h"
#include "tools/share_service.h"

namespace corvane::faults {
namespace {

using testing::LocalShareService;

// A folder d with two files, plus one top-level file. MakeScenario wraps these items in braces
// with extra appended after them, so extra must start with a comma.
const std::string kItems = R"("items": [
  {"name": "d", "children": [{"name": "f1.bin", "size": 100}, {"name": "f2.bin", "size": 200}]},
  {"name": "top.bin", "size": 300}])";

testing::Scenario MakeScenario(const std::string& extra) {
    std::string error;
    auto scenario = testing::ParseScenario("{" + kItems + extra + "}", &error);
    // A scenario that does not parse fails the test but still yields an empty scenario, so the
    // caller goes on running.
    EXPECT_TRUE(scenario) << error;
    return scenario ? *scenario : testing::Scenario{};
}

// Kept sorted, because ShareFiles returns its paths relative to the share folder in sorted order.
const std::vector<std::string> kAllFiles = {"d/f1.bin", "d/f2.bin", "top.bin"};

TEST(ResolveFaults, ServiceFaultsEndWithAClearStatusAndKeepCollectedLinks) {
    // 10 << 20 is 10485760, ten MiB of padding.
    const std::string tenMegabytes = std::to_string(10 << 20);
    // statusPart is matched as a substring of the last status, and linksKept is checked only for
    // cases that fail.
    struct Case {
        const char* name;
        std::string faults;
        bool resolved;
        std::string statusPart;  // part of the final status
        int linksKept;           // links held after a failure
        // The stall cases need a short time-out; a large answer must not
        // trip it on a slow (sanitized) build.
        int timeoutSeconds = 1;
    };
    // Faults without nth apply to every matching request. The cases with nth N and count 0 fail
    // every link answer from the Nth on, so N-1 links stay: 1 in the 502 case and 2 in the
    // truncation case.
    const Case cases[] = {
        {"a reset listing is retried", R"({"on": "list", "nth": 1, "action": "reset"})", true,
         "整理完成.共解析3个文件", 0},
        {"listings reset every time", R"({"on": "list", "action": "reset"})", false,
         "解析错误,网络请求失败: ", 0},
        {"the share page answers 503", R"({"on": "page", "action": "status", "status": 503})",
         false, "解析错误,网络请求失败: HTTP 503", 0},
        {"link answers fail with 502 from the second on",
         R"({"on": "download-link", "nth": 2, "count": 0, "action": "status", "status": 502})",
         false, "解析错误,网络请求失败: HTTP 502", 1},
        {"a truncated link answer is retried",
         R"({"on": "download-link", "nth": 1, "action": "truncate"})", true,
         "整理完成.共解析3个文件", 0},
        {"every listing is truncated JSON", R"({"on": "list", "action": "truncate"})", false,
         "解析错误,网络请求失败: ", 0},
        {"link answers truncated from the third on",
         R"({"on": "download-link", "nth": 3, "count": 0, "action": "truncate"})", false,
         "解析错误,网络请求失败: ", 2},
        // The stall time-out has waited already: a stall is not retried.
        {"a listing stalls once past the time-out",
         R"({"on": "list", "nth": 1, "action": "delay", "ms": 1500})", false,
         "解析错误,网络请求失败: 服务器1秒没有回应", 0},
        {"every link answer stalls past the time-out",
         R"({"on": "download-link", "action": "delay", "ms": 1500})", false,
         "解析错误,网络请求失败: 服务器1秒没有回应", 0},
        {"ten megabyte answers",
         R"({"on": "list", "action": "pad", "bytes": )" + tenMegabytes +
             R"(}, {"on": "download-link", "nth": 1, "action": "pad", "bytes": )" + tenMegabytes +
             "}",
         true, "整理完成.共解析3个文件", 0, 30},
        {"a listing past the answer limit",
         R"({"on": "list", "action": "pad", "bytes": )" + std::to_string(kMaxApiAnswerBytes) + "}",
         false, "解析错误,网络请求失败: 回答超过16 MiB的上限,已中止", 0, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh service and a fresh resolver, so no tree or link carries over
        // from an earlier case.
        LocalShareService service(MakeScenario(R"(, "faults": [)" + c.faults + "]"));
        ASSERT_TRUE(service.Start());
        Resolver resolver(service.BaseUrl(), c.timeoutSeconds);
        const ParseOutcome outcome = resolver.Run(service.ShareLink());
        EXPECT_EQ(outcome.kind, c.resolved ? ParseOutcome::Resolved : ParseOutcome::Failed);
        // A substring check, because several network errors end in text the cases do not fix.
        EXPECT_NE(resolver.prompts.LastStatus().find(c.statusPart), std::string::npos)
            << resolver.prompts.LastStatus();
        // A resolved run writes the three link files. A failed run writes none and keeps its
        // collected links only in the command's entries.
        if (c.resolved) {
            EXPECT_EQ(resolver.ShareFiles(), kAllFiles);
        } else {
            EXPECT_TRUE(resolver.ShareFiles().empty());
            EXPECT_EQ(resolver.LinksKept(), c.linksKept);
        }
    }
}

// Every path redirects to itself, so the client follows redirects until it gives up, and the final
// status must mention redirect.
TEST(ResolveFaults, RedirectLoopEndsWithANetworkError) {
    testing::LocalServer server;
    server.server().set_keep_alive_max_count(1);  // stop() need not wait for idle connections
    server.server().Get(".*", [](const httplib::Request& request, httplib::Response& response) {
        response.set_redirect(request.path);
    });
    ASSERT_TRUE(server.Start()) << "the server did not start";
    const std::string base = server.Url();
    Resolver resolver(base);
    const ParseOutcome outcome = resolver.Run(base + "/s/1loop");
    server.Stop();
    EXPECT_EQ(outcome.kind, ParseOutcome::Failed);
    EXPECT_NE(resolver.prompts.LastStatus().find("解析错误,网络请求失败: "), std::string::npos)
        << resolver.prompts.LastStatus();
    EXPECT_NE(resolver.prompts.LastStatus().find("redirect"), std::string::npos);
}

// A share page that never ends, one that drips and one that stays silent
// each end in a message, none in a crash or a wait without end.
TEST(ResolveFaults, EndlessDrippingAndSilentPagesEnd) {
    testing::LocalServer local;
    httplib::Server& server = local.server();
    server.set_keep_alive_max_count(1);
    server.Get("/s/1endless", [&](const httplib::Request&, httplib::Response& response) {
        // Sends 64 KiB blocks until the server stops, well past the answer limit that the expected
        // status names.
        response.set_chunked_content_provider("text/html", [&](size_t, httplib::DataSink& sink) {
            static const std::string block(64 * 1024, 'z');
            // Returning false once stopping() is set ends the stream, so the provider does not run
            // on after the test.
            return !local.stopping() && sink.write(block.data(), block.size());
        });
    });
    server.Get("/s/1drip", [&](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("text/html", [&](size_t, httplib::DataSink& sink) {
            // One byte every 50 ms, about 20 bytes within the one-second time-out.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return !local.stopping() && sink.write("<", 1);
        });
    });
    server.Get("/s/1silent", [&](const httplib::Request&, httplib::Response& response) {
        // Sleeps up to 4 s in 10 ms steps, far past the resolver's 1 s time-out, and cuts the wait
        // short once the server is stopping.
        for (int i = 0; i < 400 && !local.stopping(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        response.set_content("late", "text/html");
    });
    ASSERT_TRUE(local.Start());
    const std::string base = local.Url();
    const struct {
        const char* link;
        std::string status;
    } cases[] = {
        {"/s/1endless", "解析错误,网络请求失败: 回答超过16 MiB的上限,已中止"},
        {"/s/1drip", "解析错误,网络请求失败: 服务器1秒内只送来"},
        {"/s/1silent", "解析错误,网络请求失败: 服务器1秒没有回应"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        // A one-second time-out, the figure that the expected messages name.
        Resolver resolver(base, 1);
        const ParseOutcome outcome = resolver.Run(base + c.link);
        EXPECT_EQ(outcome.kind, ParseOutcome::Failed);
        // rfind from position 0 is a prefix check: the status must start with the expected text.
        EXPECT_EQ(resolver.prompts.LastStatus().rfind(c.status, 0), 0u)
            << resolver.prompts.LastStatus();
    }
    local.Stop();
}

// A service whose folder listing never ends (every page full and new) is
// read for a bounded number of pages; the folder then counts as skipped.
TEST(ResolveFaults, EndlessFolderListingStopsAfterItsPageBound) {
    testing::LocalServer local;
    httplib::Server& server = local.server();
    std::atomic<int> pages{0};
    // Each page holds 100 entries with ids page*1000+i (page 3 gives 3000 to 3099), so no page
    // repeats an earlier one and the listing never ends by itself.
    server.Get("/share/list", [&](const httplib::Request& request, httplib::Response& response) {
        const int page = std::stoi(request.get_param_value("page"));
        ++pages;
        std::string list;
        for (int i = 0; i < 100; ++i) {
            const std::string id = std::to_string(page * 1000 + i);
            list += (i ? "," : "") + std::string(R"({"fs_id":)") + id + R"(,"server_filename":"f)" +
                    id + R"(","size":1,"isdir":0,"path":"/d/f)" + id + "\"}";
        }
        response.set_content(R"({"errno":0,"list":[)" + list + "]}", "application/json");
    });
    ASSERT_TRUE(local.Start());
    // The session is driven without the parse command, so the page bound is seen in ListFolder
    // itself.
    HttpClient http;
    ShareServiceConfig config;
    config.apiBaseUrl = local.Url();
    ShareSession session(http, config);
    ShareEntryList entries;
    // Hitting the bound is not an error: the listing reports done, and the folder is counted as
    // skipped instead.
    EXPECT_TRUE(HasOutcome(session.ListFolder("1", "2", "/d", entries), OutcomeKind::kDone));
    local.Stop();
    // 1000 pages of 100 entries give the 100000 entries that are kept.
    EXPECT_EQ(pages, 1000);
    EXPECT_EQ(entries.size(), 100000u);
    EXPECT_EQ(session.SkippedFolders(), 1);
}

TEST(ResolveFaults, FolderListingItselfIsWalkedOnce) {
    LocalShareService service(
        *testing::LoadScenarioFile(testing::BundledScenarioPath("self_listing.json"), nullptr));
    ASSERT_TRUE(service.Start());
    Resolver resolver(service.BaseUrl());
    const ParseOutcome outcome = resolver.Run(service.ShareLink());
    EXPECT_EQ(outcome.kind, ParseOutcome::Resolved);
    // The folder not opened again is counted, as unsafe names are.
    EXPECT_EQ(resolver.prompts.LastStatus(), "整理完成.共解析1个文件,跳过1个无法打开的文件夹");
    EXPECT_EQ(resolver.ShareFiles(), std::vector<std::string>{"loop/inside.txt"});
}

TEST(ResolveFaults, CaptchaAskedForeverEndsWhenTheUserClosesThePrompt) {
    LocalShareService service(
        MakeScenario(R"(, "download_captcha": {"at": 2, "answer": "x", "forever": true})"));
    ASSERT_TRUE(service.Start());
    Resolver resolver(service.BaseUrl());
    resolver.prompts.captchas = {"abcd", "efgh", "ijkl"};
    const ParseOutcome outcome = resolver.Run(service.ShareLink());
    EXPECT_EQ(outcome.kind, ParseOutcome::Failed);
    EXPECT_EQ(resolver.prompts.LastStatus(), "解析错误," + std::string(kWrongCaptchaGivenUp));
    // Each answer brought a fresh prompt with its picture, the fourth was closed.
    EXPECT_EQ(resolver.prompts.captchaPrompts, 4);
    EXPECT_EQ(resolver.prompts.captchaPictures, 4);
    // The first link came before any captcha, so it is the one still held.
    EXPECT_EQ(resolver.LinksKept(), 1);
}

// Each test gets a service with a download captcha whose answer is right, plus a tinyproxy wanting
// one account and kept in box_. box_ is declared first, so it is destroyed after the proxy that
// uses its folder.
class ProxyFaults : public ::testing::Test {
protected:
    void SetUp() override {
        service_ = std::make_unique<LocalShareService>(
            MakeScenario(R"(, "download_captcha": {"at": 2, "answer": "right"})"));
        ASSERT_TRUE(service_->Start());
        proxy_ = std::make_unique<Tinyproxy>(box_.path(), "corvane", "pr0xy-secret");
        ASSERT_TRUE(proxy_->Running()) << "tinyproxy did not start";
    }

    testing::TempDir box_;
    std::unique_ptr<LocalShareService> service_;
    std::unique_ptr<Tinyproxy> proxy_;
};

TEST_F(ProxyFaults, RightAccountResolvesThroughTheProxy) {
    Resolver resolver(service_->BaseUrl());
    resolver.SetProxy(proxy_->Address(), "corvane", "pr0xy-secret");
    // The single queued answer matches the scenario's captcha answer.
    resolver.prompts.captchas = {"right"};
    EXPECT_EQ(resolver.Run(service_->ShareLink(), ConnectionMode::Proxy).kind,
              ParseOutcome::Resolved);
    EXPECT_EQ(resolver.ShareFiles(), kAllFiles);
}

TEST_F(ProxyFaults, RefusedAccountIsANetworkErrorNamingTheProxyAnswer) {
    Resolver resolver(service_->BaseUrl());
    resolver.SetProxy(proxy_->Address(), "corvane", "wrong-secret");
    const ParseOutcome outcome = resolver.Run(service_->ShareLink(), ConnectionMode::Proxy);
    EXPECT_EQ(outcome.kind, ParseOutcome::Failed);
    // tinyproxy answers a wrong account with 401, a missing one with 407.
    EXPECT_EQ(resolver.prompts.LastStatus(), "解析错误,网络请求失败: HTTP 401 Unauthorized");
    // No status may repeat the wrong proxy password.
    for (const std::string& status : resolver.prompts.statuses)
        EXPECT_EQ(status.find("wrong-secret"), std::string::npos) << status;
    EXPECT_TRUE(resolver.ShareFiles().empty());
}

TEST_F(ProxyFaults, ProxyThatIsGoneFailsWithoutWritingATree) {
    // Stopped before the run, so the resolver still gets the proxy's old address, where nothing
    // listens any more.
    proxy_->Stop();
    Resolver resolver(service_->BaseUrl());
    resolver.SetProxy(proxy_->Address(), "corvane", "pr0xy-secret");
    const ParseOutcome outcome = resolver.Run(service_->ShareLink(), ConnectionMode::Proxy);
    EXPECT_EQ(outcome.kind, ParseOutcome::Failed);
    EXPECT_NE(resolver.prompts.LastStatus().find("解析错误,网络请求失败: "), std::string::npos)
        << resolver.prompts.LastStatus();
    EXPECT_TRUE(resolver.ShareFiles().empty());
}

TEST_F(ProxyFaults, ProxyGoingAwayMidwayKeepsTheLinksCollected) {
    Resolver resolver(service_->BaseUrl());
    resolver.SetProxy(proxy_->Address(), "corvane", "pr0xy-secret");
    resolver.prompts.captchas = {"right"};
    // Stops the proxy at the captcha prompt, before the picture is fetched. The link collected
    // before the captcha is kept, and every request after that fails.
    resolver.prompts.onCaptchaPrompt = [&] { proxy_->Stop(); };
    const ParseOutcome outcome = resolver.Run(service_->ShareLink(), ConnectionMode::Proxy);
    EXPECT_EQ(outcome.kind, ParseOutcome::Failed);
    EXPECT_NE(resolver.prompts.LastStatus().find("解析错误,网络请求失败: "), std::string::npos)
        << resolver.prompts.LastStatus();
    EXPECT_EQ(resolver.LinksKept(), 1);
    // The captcha request itself needed the proxy: the prompt had no picture.
    EXPECT_EQ(resolver.prompts.captchaPictures, 0);
}

}  // namespace
}  // namespace corvane::faults
