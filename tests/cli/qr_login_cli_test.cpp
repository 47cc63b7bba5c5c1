// login --qr at a terminal, with the test as the phone: the code drawn,
// scanned, confirmed and the account stored; an expired code replaced;
// Ctrl-C; and a confirmation that yields only the passport's STOKEN.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/http_request.h"
#include "support/settings.h"
#include "tests/cli/pty_process.h"
#include "tests/common/temp_dir.h"
#include "tools/share_service.h"

namespace corvane {
namespace {

using std::chrono::seconds;
using testing::PtyProcess;

// Strings that must never appear in what the program writes to its terminal; ExpectNoSecret checks
// the output for each of the four.
constexpr const char* kSecrets[] = {
    "corvane-demo-bduss-0123456789abcdef", "corvane-demo-stoken-fedcba9876543210",
    "corvane-demo-passport-stoken-5a6b7c8d9e0f", "corvane-demo-ptoken-0f1e2d3c4b5a"};

// Each test starts a local share service, writes a config that points at it, runs `login --qr` on
// a pseudo-terminal and plays the phone through Phone; Serve must run before Command, Phone or any
// check of the service.
class QrLoginCli : public ::testing::Test {
protected:
    // `passport` is spliced in as the scenario's account.passport object; by default the service
    // holds each poll 300 ms. Both base URLs name the same local service, so the login and
    // passport requests all reach it.
    void Serve(const std::string& passport = R"({"poll_hold_ms": 300})") {
        std::string error;
        auto scenario =
            testing::ParseScenario(R"({"account": {"passport": )" + passport +
                                       R"(}, "items": [{"name": "a.bin", "size": 10}]})",
                                   &error);
        ASSERT_TRUE(scenario) << error;
        service_ = std::make_unique<testing::LocalShareService>(std::move(*scenario));
        ASSERT_TRUE(service_->Start());
        testing::WriteFile(config_, "[service]\napi_base_url = \"" + service_->BaseUrl() +
                                        "\"\npassport_base_url = \"" + service_->BaseUrl() +
                                        "\"\n[app]\ndata_dir = \"" + temp_.path() + "\"\n");
    }
    // The arguments are taken by value and the program's path, config and `login --qr` are put in
    // front, so extra options such as `--timeout 1` follow the subcommand.
    std::vector<std::string> Command(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(),
                         {ExecutableDir() + "/corvane-cli", "--config", config_, "login", "--qr"});
        return arguments;
    }
    // Drives the service's phone side with a request to /__phone/<act> (scan, confirm or expire
    // here) and expects a status text starting with 200.
    void Phone(const std::string& act) {
        HttpRequestOptions o;
        o.url = service_->BaseUrl() + "/__phone/" + act;
        std::string status;
        o.statusText = &status;
        phone_.Request(o);
        EXPECT_EQ(status.rfind("200", 0), 0u) << act << ": " << status;
    }
    // Where the CLI stores the confirmed account, under the data_dir written by Serve.
    std::string Store() const { return temp_.path() + "/.corvane-account"; }
    static void ExpectNoSecret(const std::string& output) {
        for (const char* secret : kSecrets)
            EXPECT_EQ(output.find(secret), std::string::npos) << output;
    }

    testing::TempDir temp_;
    std::string config_ = temp_.path() + "/corvane.toml";
    std::unique_ptr<testing::LocalShareService> service_;
    HttpClient phone_;
};

TEST_F(QrLoginCli, DrawsTheCodeAndStoresTheConfirmedAccount) {
    Serve();
    PtyProcess cli(Command({}));
    ASSERT_TRUE(cli.Started());
    ASSERT_TRUE(cli.ReadUntil("等待扫描", seconds(30))) << cli.Output();
    // Half blocks, black on white, and the picture's path.
    EXPECT_NE(cli.Output().find("\x1b[38;5;16;48;5;231m"), std::string::npos) << cli.Output();
    EXPECT_NE(cli.Output().find("▀"), std::string::npos);
    const std::string picture = temp_.path() + "/qr-login.png";
    EXPECT_NE(cli.Output().find("二维码图片: " + picture), std::string::npos) << cli.Output();
    // The QR picture exists while the code waits and is readable by its owner only (mode 0600).
    struct stat st {};
    ASSERT_EQ(::stat(picture.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    Phone("scan");
    ASSERT_TRUE(cli.ReadUntil("已扫描, 请在手机上确认", seconds(30))) << cli.Output();
    Phone("confirm");
    EXPECT_EQ(cli.Wait(), 0) << cli.Output();
    EXPECT_NE(cli.Output().find("已登录: corvane_demo"), std::string::npos) << cli.Output();
    ExpectNoSecret(cli.Output());
    ASSERT_EQ(::stat(Store().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The picture is removed once the login is done.
    EXPECT_FALSE(std::filesystem::exists(picture));

    // The stored account is the one whoami sees.
    PtyProcess whoami({ExecutableDir() + "/corvane-cli", "--config", config_, "whoami"});
    EXPECT_EQ(whoami.Wait(), 0) << whoami.Output();
    EXPECT_NE(whoami.Output().find("corvane_demo"), std::string::npos);
}

TEST_F(QrLoginCli, ReplacesAnExpiredCode) {
    Serve();
    PtyProcess cli(Command({}));
    ASSERT_TRUE(cli.ReadUntil("等待扫描", seconds(30))) << cli.Output();
    Phone("expire");
    ASSERT_TRUE(cli.ReadUntil("已过期, 正在刷新", seconds(30))) << cli.Output();
    // Offset of the expiry message: the later reads match only prompts printed after it, not the
    // first code's "等待扫描".
    const std::size_t refreshed = cli.Output().find("已过期, 正在刷新");
    ASSERT_TRUE(cli.ReadUntil("等待扫描", seconds(30), refreshed)) << cli.Output();
    Phone("scan");
    ASSERT_TRUE(cli.ReadUntil("已扫描", seconds(30), refreshed)) << cli.Output();
    Phone("confirm");
    EXPECT_EQ(cli.Wait(), 0) << cli.Output();
    EXPECT_NE(cli.Output().find("已登录: corvane_demo"), std::string::npos) << cli.Output();
}

TEST_F(QrLoginCli, CtrlCEndsTheWait) {
    Serve(R"({"poll_hold_ms": 20000})");  // the poll is held open when Ctrl-C comes
    PtyProcess cli(Command({}));
    ASSERT_TRUE(cli.ReadUntil("等待扫描", seconds(30))) << cli.Output();
    // Ctrl-C is typed rather than signalled, so the terminal turns it into SIGINT for the program,
    // as it would for a user.
    cli.Type("\x03");
    EXPECT_TRUE(cli.EndsWithin(std::chrono::seconds(10))) << cli.Output();
    // 130 is 128 + SIGINT(2); Wait reports the same number whether the program exits with 130 or
    // dies of the signal.
    EXPECT_EQ(cli.Wait(), 130) << cli.Output();
    EXPECT_NE(cli.Output().find("已取消扫码登录"), std::string::npos) << cli.Output();
    // The terminal's settings outlive the program, so this shows that echo is back on after the
    // interrupted login.
    EXPECT_TRUE(cli.Echoes());
    EXPECT_FALSE(std::filesystem::exists(Store()));
    EXPECT_FALSE(std::filesystem::exists(temp_.path() + "/qr-login.png"));
    Phone("expire");  // lets the held poll go, so the service stops at once
}

TEST_F(QrLoginCli, RefusesThePassportsStoken) {
    // With netdisk_stoken set to none, the confirmation yields only the passport's STOKEN: the
    // login fails with code 1 and stores no account.
    Serve(R"({"poll_hold_ms": 300, "netdisk_stoken": "none"})");
    PtyProcess cli(Command({}));
    ASSERT_TRUE(cli.ReadUntil("等待扫描", seconds(30))) << cli.Output();
    Phone("scan");
    ASSERT_TRUE(cli.ReadUntil("已扫描", seconds(30))) << cli.Output();
    Phone("confirm");
    EXPECT_EQ(cli.Wait(), 1) << cli.Output();
    EXPECT_NE(cli.Output().find("只拿到了 passport.baidu.com 的 STOKEN"), std::string::npos)
        << cli.Output();
    ExpectNoSecret(cli.Output());
    EXPECT_FALSE(std::filesystem::exists(Store()));
}

TEST_F(QrLoginCli, SaysWhatToDoAfterTheWait) {
    Serve(R"({"poll_hold_ms": 200})");
    // No phone step is taken; with a one-second `--timeout` and 200 ms poll holds, the wait runs
    // out and the program exits with 1.
    PtyProcess cli(Command({"--timeout", "1"}));
    EXPECT_EQ(cli.Wait(), 1) << cli.Output();
    EXPECT_NE(cli.Output().find("等待扫码超时"), std::string::npos) << cli.Output();
    EXPECT_FALSE(std::filesystem::exists(Store()));
}

}  // namespace
}  // namespace corvane
