// A share resolved and downloaded through the signed-in account with
// corvane-cli against the local share service: saved into the user's disk,
// each file linked to its copy, fetched with the client User-Agent and
// without the cookie at the file server, the copies deleted (or kept) once
// every file is here.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include <nlohmann/json.hpp>

#include "support/encoding.h"
#include "support/http_request.h"
#include "support/settings.h"
#include "tests/cli/cli_fixture.h"
#include "tests/common/net_support.h"
#include "tools/share_service.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBduss = "corvane-demo-bduss-0123456789abcdef";
constexpr const char* kStoken = "corvane-demo-stoken-fedcba9876543210";

const std::string kShare = R"("password": "x1y2", "items": [
    {"name": "report.pdf", "size": 3000},
    {"name": "data", "children": [{"name": "table.csv", "size": 500},
                                  {"name": "deep", "children": [{"name": "z.bin", "size": 70000}]}]}
  ])";

class SaveRouteCli : public testing::CliFixture {
protected:
    void Start(const std::string& accountAndFaults, const std::string& extraSettings = "") {
        std::string error;
        auto scenario =
            testing::ParseScenario("{" + accountAndFaults + ", " + kShare + "}", &error);
        ASSERT_TRUE(scenario) << error;
        scenario_ = *scenario;
        service_ = std::make_unique<testing::LocalShareService>(std::move(*scenario));
        ASSERT_TRUE(service_->Start());
        testing::WriteFile(config_, "[service]\napi_base_url = \"" + service_->BaseUrl() +
                                        "\"\nshare_link_prefix = \"http://127.0.0.1\"\n" +
                                        extraSettings + "[app]\ndata_dir = \"" + data_ + "\"\n");
        fs::create_directories(data_);
    }
    int Login() { return Cli({"login"}, std::string("BDUSS=") + kBduss + "; STOKEN=" + kStoken); }
    int Resolve() { return Cli({"resolve", service_->ShareLink(), "--password", "x1y2"}); }
    int Count(const std::string& path, const std::string& bodyPart = "") const {
        int n = 0;
        for (const auto& request : service_->Requests())
            if (request.path == path && request.body.find(bodyPart) != std::string::npos) ++n;
        return n;
    }
    // The names in a folder of the account's disk, as the service lists them.
    std::vector<std::string> DiskFolder(const std::string& path) const {
        HttpClient http;
        HttpRequestOptions options;
        options.url = service_->BaseUrl() + "/api/list?dir=" + UrlEncode(path) + "&num=1000";
        std::string cookies = std::string("BDUSS=") + kBduss + "; STOKEN=" + kStoken;
        options.cookies = &cookies;
        std::string body;
        options.responseBytes = &body;
        http.Request(options);
        std::vector<std::string> names;
        const nlohmann::json answer = nlohmann::json::parse(body, nullptr, false);
        if (answer.is_object() && answer.contains("list") && answer["list"].is_array())
            for (const auto& item : answer["list"])
                names.push_back(item.value("server_filename", ""));
        return names;
    }
    nlohmann::json Copies() const {
        return nlohmann::json::parse(testing::ReadFile(data_ + "/.网盘副本"), nullptr, false);
    }
    void ExpectDownloaded() {
        for (const auto& file : testing::ListFiles(scenario_)) {
            const fs::path local = fs::path(data_) / "下载目录" / file.localPath;
            ASSERT_TRUE(fs::exists(local)) << local;
            EXPECT_TRUE(testing::ReadFile(local) == testing::FileBytes(file.fs_id, 0, file.size))
                << local;
        }
    }
    // The cookie's values are nowhere but in the account's own store.
    void ExpectCookieOnlyInStore() {
        for (const char* secret : {kBduss, kStoken}) {
            EXPECT_EQ(out_.find(secret), std::string::npos);
            EXPECT_EQ(err_.find(secret), std::string::npos);
            for (const auto& entry : fs::recursive_directory_iterator(temp_.path())) {
                if (!entry.is_regular_file() || entry.path() == data_ + "/.corvane-account")
                    continue;
                EXPECT_EQ(testing::ReadFile(entry.path()).find(secret), std::string::npos)
                    << entry.path();
            }
        }
    }

    testing::Scenario scenario_;
    std::unique_ptr<testing::LocalShareService> service_;
};

TEST_F(SaveRouteCli, ResolveOnlyListsAndEachGetSavesWhatItFetches) {
    // The first link request is refused as expired: asked again from the copy.
    Start(
        R"("account": {}, "faults": [{"on": "dlink", "nth": 1, "action": "errno", "errno": 31360}])");
    ASSERT_EQ(Login(), 0) << lastErr_;
    ASSERT_EQ(Resolve(), 0) << lastErr_;
    EXPECT_NE(lastOut_.find("下载时才转存"), std::string::npos) << lastOut_;
    // Nothing goes into the account's disk at the resolution.
    for (const char* path :
         {"/share/transfer", "/api/create", "/api/filemanager", "/api/sharedownload"})
        EXPECT_EQ(Count(path), 0) << path;
    EXPECT_TRUE(DiskFolder("/Corvane").empty());
    // What a later save needs is kept for the owner only.
    const fs::path saveData = fs::path(data_) / ".分享目录.save.json";
    ASSERT_TRUE(fs::exists(saveData));
    EXPECT_EQ(fs::status(saveData).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // Signed out, nothing can be saved: every file is refused, with how to sign in.
    ASSERT_EQ(Cli({"logout"}), 0);
    EXPECT_EQ(Cli({"get"}), 1);
    EXPECT_NE(lastErr_.find("corvane-cli login"), std::string::npos) << lastErr_;
    EXPECT_EQ(Count("/share/transfer"), 0);

    // One file of a folder: one save of that one file, its copy gone after.
    ASSERT_EQ(Login(), 0) << lastErr_;
    ASSERT_EQ(Cli({"get", "data/table.csv"}), 0) << lastErr_;
    ASSERT_EQ(Count("/share/transfer"), 1);
    for (const auto& request : service_->Requests()) {
        if (request.path == "/share/transfer") {
            EXPECT_EQ(std::count(request.body.begin(), request.body.end(), ','), 0)
                << "one file: " << request.body;
        }
    }
    EXPECT_EQ(Count("/api/filemetas"), 2);  // the batch's links and the one refresh
    EXPECT_TRUE(Copies().value("copies", nlohmann::json::object()).empty());
    EXPECT_TRUE(Copies().value("current_deleted", false));

    // The rest, from two folders: one save, every copy deleted, and the
    // resolution's folder with the last one.
    ASSERT_EQ(Cli({"get"}), 0) << lastErr_;
    ExpectDownloaded();
    EXPECT_EQ(Count("/share/transfer"), 2);
    // The file server gets the client's User-Agent and never the account cookie.
    int fetched = 0;
    for (const auto& request : service_->Requests()) {
        if (request.path.rfind("/baidupcs/file/", 0) != 0) continue;
        ++fetched;
        EXPECT_EQ(request.headers.count("cookie"), 0u) << request.path;
    }
    EXPECT_GT(fetched, 0);
    EXPECT_TRUE(Copies().value("current_deleted", false));
    EXPECT_TRUE(DiskFolder("/Corvane").empty());
    // A later download saves again.
    ASSERT_EQ(Cli({"get", "--force", "report.pdf"}), 0) << lastErr_;
    EXPECT_EQ(Count("/share/transfer"), 3);
    EXPECT_TRUE(DiskFolder("/Corvane").empty());
    ExpectCookieOnlyInStore();
}

TEST_F(SaveRouteCli, ALowerLimitTasksKeptCopiesAndClean) {
    // The service takes two files per request (errno 12 names the limit),
    // every transfer of more than one file answers with a task to poll; the
    // copies are kept.
    Start(R"("account": {"file_limit": 2, "async_above": 1})", "keep_saved_copies = true\n");
    ASSERT_EQ(Login(), 0) << lastErr_;
    ASSERT_EQ(Resolve(), 0) << lastErr_;
    ASSERT_EQ(Cli({"get"}), 0) << lastErr_;
    ExpectDownloaded();
    EXPECT_EQ(Count("/share/transfer"), 3);  // all three refused, then two and one
    EXPECT_GE(Count("/share/taskquery"), 1);
    EXPECT_EQ(Count("/api/filemanager"), 0);
    EXPECT_EQ(Copies().value("copies", nlohmann::json::object()).size(), 3u);
    // Kept copies are used again, not saved again.
    ASSERT_EQ(Cli({"get", "--force", "report.pdf"}), 0) << lastErr_;
    EXPECT_EQ(Count("/share/transfer"), 3);
    ASSERT_EQ(Cli({"whoami"}), 0) << lastErr_;
    EXPECT_NE(lastErr_.find("3 个文件"), std::string::npos) << lastErr_;
    // clean leaves the disk as it was before the resolution.
    ASSERT_EQ(Cli({"clean"}), 0) << lastErr_;
    EXPECT_NE(lastOut_.find("还剩 0 个副本"), std::string::npos) << lastOut_;
    EXPECT_TRUE(DiskFolder("/Corvane").empty());
    ASSERT_EQ(Cli({"clean"}), 0) << lastErr_;
    EXPECT_NE(lastOut_.find("没有"), std::string::npos) << lastOut_;
}

TEST_F(SaveRouteCli, LinkGivesAnAddressThatNeedsNoCookie) {
    Start(R"("account": {})");
    ASSERT_EQ(Login(), 0) << lastErr_;
    ASSERT_EQ(Resolve(), 0) << lastErr_;
    ASSERT_EQ(Cli({"link", "data/table.csv"}), 0) << lastErr_;
    EXPECT_EQ(Count("/share/transfer"), 1);
    EXPECT_NE(lastErr_.find("User-Agent: pan.baidu.com"), std::string::npos) << lastErr_;
    EXPECT_NE(lastErr_.find("8 小时"), std::string::npos) << lastErr_;
    std::string address = lastOut_.substr(0, lastOut_.find('\n'));
    ASSERT_EQ(address.rfind(service_->BaseUrl() + "/baidupcs/file/", 0), 0u) << address;
    // Fetched where it is pasted: the client's User-Agent, no cookie.
    HttpClient http;
    HttpRequestOptions options;
    options.url = address;
    options.extraHeaders = "User-Agent: pan.baidu.com";
    std::string status, body;
    options.statusText = &status;
    options.responseBytes = &body;
    http.Request(options);
    EXPECT_EQ(status.rfind("200", 0), 0u) << status;
    EXPECT_EQ(body.size(), 500u);
    // The copy stays until the next download of the resolution needs it no more.
    EXPECT_EQ(Copies().value("copies", nlohmann::json::object()).size(), 1u);
    ASSERT_EQ(Cli({"get", "report.pdf"}), 0) << lastErr_;
    EXPECT_TRUE(Copies().value("copies", nlohmann::json::object()).empty());
    EXPECT_TRUE(DiskFolder("/Corvane").empty());
}

TEST_F(SaveRouteCli, AThrottledDownloadOutlivesItsAddresses) {
    // The file server's addresses live a second and a half; the file takes
    // about three and a half at this pace: each expiry cuts the transfer, a new address is asked
    // for from the copy and the download goes on from its partial file.
    Start(R"("account": {"file_server": {"bytes_per_second": 20000, "address_ttl_ms": 1500}})",
          "[download]\nretry_window = 0\n");
    ASSERT_EQ(Login(), 0) << lastErr_;
    ASSERT_EQ(Resolve(), 0) << lastErr_;
    ASSERT_EQ(Cli({"get", "data/deep/z.bin"}), 0) << lastErr_;
    EXPECT_NE(lastErr_.find("新的下载地址"), std::string::npos) << lastErr_;
    for (const auto& file : testing::ListFiles(scenario_)) {
        if (file.localPath != "data/deep/z.bin") continue;
        const fs::path local = fs::path(data_) / "下载目录" / file.localPath;
        EXPECT_TRUE(testing::ReadFile(local) == testing::FileBytes(file.fs_id, 0, file.size));
        const testing::FileServerStats stats = service_->Stats();
        EXPECT_GE(stats.cutByExpiry + stats.expiredRefused, 2);
        // Resumed, not restarted each time (the engine's bound on a big file
        // is in DownloadRenewal; a cut loses what was in flight).
        EXPECT_LT(stats.bytesSent.at(file.fs_id), 2 * file.size);
    }
    EXPECT_EQ(Count("/share/transfer"), 1);
}

TEST_F(SaveRouteCli, ANewResolutionDeletesTheReplacedCopies) {
    Start(R"("account": {})");
    ASSERT_EQ(Login(), 0) << lastErr_;
    ASSERT_EQ(Resolve(), 0) << lastErr_;
    // A link's copy stays in the disk.
    ASSERT_EQ(Cli({"link", "report.pdf"}), 0) << lastErr_;
    const std::string first = Copies().value("current", "");
    // Within the same second: the second folder takes another name.
    ASSERT_EQ(Resolve(), 0) << lastErr_;
    const std::string second = Copies().value("current", "");
    EXPECT_NE(first, second);
    // The first tree's links are gone with it, so are its copies.
    ASSERT_EQ(Count("/api/filemanager"), 1);
    for (const auto& request : service_->Requests()) {
        if (request.path == "/api/filemanager") {
            EXPECT_NE(request.body.find(UrlEncode(first)), std::string::npos) << request.body;
        }
    }
    EXPECT_TRUE(Copies().value("retired", nlohmann::json::array()).empty());
}

TEST_F(SaveRouteCli, AnExpiredLoginAtTheLinksStopsEveryFileAtOnce) {
    Start(
        R"("account": {}, "faults": [{"on": "dlink", "count": 0, "action": "errno", "errno": 31045}])");
    ASSERT_EQ(Login(), 0) << lastErr_;
    ASSERT_EQ(Resolve(), 0) << lastErr_;
    EXPECT_EQ(Cli({"get"}), 1);
    // The first file's link is tried a few times; the others are not tried.
    int linkRequests = 0;
    for (const auto& request : service_->Requests())
        linkRequests += request.path.rfind("/pcs/file/", 0) == 0;
    EXPECT_EQ(linkRequests, 3);
    std::size_t said = 0;
    for (std::size_t at = lastErr_.find("登录已失效"); at != std::string::npos;
         at = lastErr_.find("登录已失效", at + 1))
        ++said;
    EXPECT_EQ(said, 3u) << lastErr_;  // one reason per file
    // Nothing is deleted: the copies are still needed.
    EXPECT_EQ(Count("/api/filemanager"), 0);
}

struct StopCase {
    const char* name;
    std::string faults;
    const char* message;
};

TEST_F(SaveRouteCli, AStopEndsTheDownloadWithItsReason) {
    const StopCase cases[] = {
        {"security check", R"({"on": "transfer", "action": "errno", "errno": 132})", "安全验证"},
        {"blocked account", R"({"on": "transfer", "action": "errno", "errno": 9013})", "限制转存"},
        {"login expired", R"({"on": "transfer", "action": "errno", "errno": -6})", "登录已失效"},
        {"links refused", R"({"on": "filemetas", "count": 0, "action": "errno", "errno": -6})",
         "登录已失效"},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.name);
        out_.clear();
        err_.clear();
        Start(std::string(R"("account": {}, "faults": [)") + c.faults + "]");
        if (HasFatalFailure()) return;
        ASSERT_EQ(Login(), 0) << lastErr_;
        ASSERT_EQ(Resolve(), 0) << lastErr_;
        EXPECT_EQ(Cli({"get"}), 1);
        EXPECT_NE(lastErr_.find(c.message), std::string::npos) << lastErr_;
        EXPECT_FALSE(fs::exists(data_ + "/下载目录/report.pdf"));
        ExpectCookieOnlyInStore();
        ASSERT_EQ(Cli({"logout"}), 0);
        service_.reset();
    }
}

// Signed in, the share is opened as the account (page, verification,
// listing), so the credential a save sends belongs to that session; the
// share route stays anonymous.
TEST_F(SaveRouteCli, TheShareIsOpenedAsTheAccountOnTheSaveRouteOnly) {
    Start(R"("account": {})");
    ASSERT_EQ(Login(), 0) << lastErr_;
    const auto opening = [this](std::size_t from) {
        std::vector<testing::LoggedRequest> out;
        const auto requests = service_->Requests();
        for (std::size_t i = from; i < requests.size(); ++i) {
            const std::string& path = requests[i].path;
            if (path.rfind("/s/1", 0) == 0 || path == "/share/init" || path == "/share/verify" ||
                path == "/share/list")
                out.push_back(requests[i]);
        }
        return out;
    };
    const auto carriesAccount = [](const testing::LoggedRequest& request) {
        const auto cookie = request.headers.find("cookie");
        return cookie != request.headers.end() &&
               cookie->second.find(std::string("BDUSS=") + kBduss) != std::string::npos &&
               cookie->second.find(std::string("STOKEN=") + kStoken) != std::string::npos;
    };

    ASSERT_EQ(Resolve(), 0) << lastErr_;
    const auto signedIn = opening(0);
    std::set<std::string> paths;
    for (const auto& request : signedIn) {
        paths.insert(request.path);
        EXPECT_TRUE(carriesAccount(request)) << request.path;
    }
    EXPECT_TRUE(paths.contains("/share/verify") && paths.contains("/share/list"));

    const std::size_t before = service_->Requests().size();
    testing::WriteFile(config_, "[service]\napi_base_url = \"" + service_->BaseUrl() +
                                    "\"\nshare_link_prefix = \"http://127.0.0.1\"\n"
                                    "link_route = \"share\"\n[app]\ndata_dir = \"" +
                                    data_ + "\"\n");
    ASSERT_EQ(Resolve(), 0) << lastErr_;
    const auto anonymous = opening(before);
    EXPECT_FALSE(anonymous.empty());
    for (const auto& request : anonymous) EXPECT_FALSE(carriesAccount(request)) << request.path;
    ExpectCookieOnlyInStore();
}

TEST_F(SaveRouteCli, AStaleShareCredentialIsRenewedOnce) {
    // The credential of the resolution has gone stale by the first save: the
    // share is opened again with the password given then, and the save goes on.
    Start(R"("account": {}, "faults": [{"on": "transfer", "nth": 1, "action": "expire_sekey"}])");
    ASSERT_EQ(Login(), 0) << lastErr_;
    ASSERT_EQ(Resolve(), 0) << lastErr_;
    ASSERT_EQ(Cli({"get"}), 0) << lastErr_;
    ExpectDownloaded();
    EXPECT_EQ(Count("/share/verify"), 2);
    EXPECT_EQ(Count("/share/transfer"), 2);  // refused once, then saved

    // Stale again after the renewal: one renewal only, then what to do.
    service_.reset();
    Start(R"("account": {}, "faults": [{"on": "transfer", "count": 0, "action": "expire_sekey"}])");
    ASSERT_EQ(Login(), 0) << lastErr_;
    ASSERT_EQ(Resolve(), 0) << lastErr_;
    EXPECT_EQ(Cli({"get", "--force"}), 1);
    EXPECT_NE(lastErr_.find("200025"), std::string::npos) << lastErr_;
    EXPECT_NE(lastErr_.find("重新打开分享"), std::string::npos) << lastErr_;
    EXPECT_EQ(Count("/share/verify"), 2);
    EXPECT_EQ(Count("/share/transfer"), 2);
    ExpectCookieOnlyInStore();
}

TEST_F(SaveRouteCli, AnUnaskedTaskThatClashesKeepsWhatWasSaved) {
    // Every save answers with a task and no list; the first task ends with a
    // name clash, yet the copies it made are found and downloaded.
    Start(
        R"("account": {"unasked_tasks": true}, "faults": [{"on": "transfer", "nth": 1, "action": "clash"}])");
    ASSERT_EQ(Login(), 0) << lastErr_;
    ASSERT_EQ(Resolve(), 0) << lastErr_;
    ASSERT_EQ(Cli({"get"}), 0) << lastErr_;
    EXPECT_GE(Count("/share/taskquery"), 1);
    ExpectDownloaded();
}

TEST_F(SaveRouteCli, ARestrictedAccountStopsWithTheReason) {
    Start(R"("account": {})");
    ASSERT_EQ(Login(), 0) << lastErr_;
    ASSERT_EQ(Resolve(), 0) << lastErr_;
    // The service restricts the account afterwards, at the same address.
    const int port = service_->Port();
    service_.reset();
    std::string error;
    auto scenario = testing::ParseScenario(
        "{" +
            std::string(
                R"("account": {"ban": {"end_time": 1893499200, "reason": "使用非官方客户端"}}, )") +
            kShare + "}",
        &error);
    ASSERT_TRUE(scenario) << error;
    service_ = std::make_unique<testing::LocalShareService>(std::move(*scenario));
    ASSERT_TRUE(service_->Start(port));

    const std::vector<std::string> commands[] = {
        {"whoami"}, {"get"}, {"resolve", service_->ShareLink(), "--password", "x1y2"}};
    for (const auto& command : commands) {
        SCOPED_TRACE(command.front());
        EXPECT_EQ(Cli(command), 1);
        EXPECT_NE(lastErr_.find("使用非官方客户端"), std::string::npos) << lastErr_;
        EXPECT_NE(lastErr_.find("2030-01-0"), std::string::npos) << lastErr_;
    }
    // Nothing was tried file by file.
    EXPECT_EQ(Count("/share/transfer"), 0);
    for (const auto& request : service_->Requests())
        EXPECT_NE(request.path.rfind("/pcs/file/", 0), 0u) << request.path;
    // The tree resolved before stays.
    EXPECT_TRUE(fs::exists(data_ + "/分享目录/report.pdf"));
}

TEST_F(SaveRouteCli, TheProxyModeCarriesTheAccountsRequestsNotTheDownloads) {
    if (!testsupport::Tinyproxy::Installed()) GTEST_SKIP() << "tinyproxy is not installed";
    const fs::path folder = fs::path(temp_.path()) / "proxy";
    fs::create_directories(folder);
    testsupport::Tinyproxy proxy(folder, "corvane", "pr0xy-secret");
    ASSERT_TRUE(proxy.Start());
    Start(R"("account": {})", "[proxy]\naddress = \"" + proxy.Address() +
                                  "\"\nuser = \"corvane\"\npassword = \"pr0xy-secret\"\n");
    ASSERT_EQ(Cli({"login", "--proxy"}, std::string("BDUSS=") + kBduss + "; STOKEN=" + kStoken), 0)
        << lastErr_;
    ASSERT_EQ(Cli({"whoami", "--proxy"}), 0) << lastErr_;
    ASSERT_EQ(Cli({"resolve", service_->ShareLink(), "--password", "x1y2", "--proxy"}), 0)
        << lastErr_;
    ASSERT_EQ(Cli({"get", "--proxy"}), 0) << lastErr_;
    ExpectDownloaded();
    // tinyproxy marks what it carried with a Via header.
    std::set<std::string> proxied;
    int downloads = 0;
    for (const auto& request : service_->Requests()) {
        const bool via = request.headers.count("via") > 0;
        if (request.path.rfind("/baidupcs/file/", 0) == 0) {
            ++downloads;
            EXPECT_FALSE(via) << "a download went through the proxy";
        } else {
            EXPECT_TRUE(via) << request.path;
            proxied.insert(request.path.rfind("/pcs/file/", 0) == 0 ? "/pcs/file/" : request.path);
        }
    }
    EXPECT_GT(downloads, 0);
    for (const char* path : {"/api/gettemplatevariable", "/api/checkapl/download",
                             "/share/transfer", "/api/filemetas", "/pcs/file/", "/api/filemanager"})
        EXPECT_EQ(proxied.count(path), 1u) << path;

    // The direct mode is unchanged.
    service_->ClearRequests();
    ASSERT_EQ(Cli({"whoami"}), 0) << lastErr_;
    ASSERT_FALSE(service_->Requests().empty());
    for (const auto& request : service_->Requests()) EXPECT_EQ(request.headers.count("via"), 0u);
    // --proxy without a proxy does not quietly go direct.
    testing::WriteFile(config_, "[service]\napi_base_url = \"" + service_->BaseUrl() +
                                    "\"\n[app]\ndata_dir = \"" + data_ + "\"\n");
    service_->ClearRequests();
    EXPECT_EQ(Cli({"whoami", "--proxy"}), 1);
    EXPECT_NE(lastErr_.find("[proxy] address"), std::string::npos) << lastErr_;
    EXPECT_TRUE(service_->Requests().empty());
}

TEST_F(SaveRouteCli, SaveRouteWithoutAnAccountIsRefused) {
    Start(R"("account": {})", "link_route = \"save\"\n");
    EXPECT_EQ(Resolve(), 1);
    EXPECT_NE(lastErr_.find("尚未登录"), std::string::npos) << lastErr_;
    EXPECT_EQ(Count("/share/transfer"), 0);
}

}  // namespace
}  // namespace corvane
