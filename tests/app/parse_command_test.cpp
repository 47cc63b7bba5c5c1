#include "app/parse_command.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>

#include "share/share_session.h"
#include "support/http_request.h"
#include "tests/app/temp_dir.h"
#include "tools/share_service.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::LocalShareService;

// Answers the prompts from scripts; an exhausted script closes the prompt.
class ScriptedPrompts : public ParsePrompts {
public:
    void ShowStatus(const std::string& message) override { statuses.push_back(message); }
    void SetStatusText(const std::string& text) override { directTexts.push_back(text); }
    std::string PromptPassword() override {
        ++passwordPrompts;
        if (onPrompt) onPrompt();
        return Next(passwords);
    }
    std::string PromptCaptcha(ShareSession& session) override {
        ++captchaPrompts;
        if (onCaptcha) onCaptcha(session);
        std::string image, error;
        if (FetchCaptchaImage(session, image, error)) ++pictures;
        statusesAtCaptcha = statuses.size();
        return Next(captchas);
    }
    void ShowWarning(const std::string& text) override { warnings.push_back(text); }
    void ClearFileList() override { ++listClears; }
    void WaitResponsive(int) override {}

    static std::string Next(std::deque<std::string>& script) {
        if (script.empty()) return {};
        std::string answer = script.front();
        script.pop_front();
        return answer;
    }

    std::deque<std::string> passwords, captchas;
    std::vector<std::string> statuses, directTexts, warnings;
    int passwordPrompts = 0, captchaPrompts = 0, pictures = 0, listClears = 0;
    std::size_t statusesAtCaptcha = 0;
    std::function<void()> onPrompt;
    std::function<void(ShareSession&)> onCaptcha;
};

class ParseCommandTest : public ::testing::Test {
protected:
    void Serve(const std::string& scenarioName) {
        std::string error;
        auto scenario =
            testing::LoadScenarioFile(testing::BundledScenarioPath(scenarioName), &error);
        ASSERT_TRUE(scenario) << error;
        Serve(std::move(*scenario));
    }
    void Serve(testing::Scenario scenario) {
        service = std::make_unique<LocalShareService>(std::move(scenario));
        ASSERT_TRUE(service->Start());
        settings.apiBaseUrl = service->BaseUrl();
        settings.shareLinkPrefix = "http://127.0.0.1";
        ShareServiceConfig config;
        config.apiBaseUrl = service->BaseUrl();
        config.retryPause = std::chrono::milliseconds(10);
        session = std::make_unique<ShareSession>(http, config);
        command = std::make_unique<ParseCommand>(*session, prompts, settings, folders.shareFolder);
    }
    ParseOutcome Run(const std::string& password = "",
                     ConnectionMode mode = ConnectionMode::Direct) {
        return command->Run(service->ShareLink(), password, mode);
    }

    testing::TempDir temp;
    AppFolders folders = MakeAppFolders(temp.path());
    Settings settings;
    HttpClient http;
    std::unique_ptr<LocalShareService> service;
    std::unique_ptr<ShareSession> session;
    ScriptedPrompts prompts;
    std::unique_ptr<ParseCommand> command;
};

TEST_F(ParseCommandTest, OpenShareResolvesInOneRound) {
    Serve("plain.json");
    const ParseOutcome outcome = Run();
    ASSERT_EQ(outcome.kind, ParseOutcome::Resolved) << outcome.message;
    EXPECT_EQ(prompts.directTexts, std::vector<std::string>{"当前状态:正在解析中..."});
    EXPECT_EQ(prompts.statuses,
              (std::vector<std::string>{"正在解析第1个文件", "解析完成,正在整理文件.",
                                        "整理完成.共解析4个文件"}));
    EXPECT_EQ(outcome.message, "整理完成.共解析4个文件");
    EXPECT_TRUE(fs::is_regular_file(folders.shareFolder + "/docs/img/b.png"));
    EXPECT_TRUE(fs::is_regular_file(folders.shareFolder + "/readme.txt"));
    EXPECT_EQ(prompts.passwordPrompts + prompts.captchaPrompts, 0);
}

TEST_F(ParseCommandTest, PasswordPromptAnswerLosesItsSpaces) {
    Serve("password.json");
    prompts.passwords = {" x1\xE3\x80\x80y2 "};
    const ParseOutcome outcome = Run();
    ASSERT_EQ(outcome.kind, ParseOutcome::Resolved) << outcome.message;
    EXPECT_EQ(prompts.passwordPrompts, 1);
    EXPECT_EQ(command->SharePassword(), "x1y2");
}

TEST_F(ParseCommandTest, CaptchaResumesAtTheRecordThatAskedForIt) {
    Serve("download_captcha.json");
    prompts.captchas = {"k7wq"};
    const ParseOutcome outcome = Run();
    ASSERT_EQ(outcome.kind, ParseOutcome::Resolved) << outcome.message;
    EXPECT_EQ(prompts.captchaPrompts, 1);
    EXPECT_EQ(prompts.pictures, 1);
    ASSERT_GT(prompts.statuses.size(), prompts.statusesAtCaptcha);
    const std::string& resumed = prompts.statuses[prompts.statusesAtCaptcha];
    EXPECT_EQ(resumed.rfind("正在解析第", 0), 0u);
    EXPECT_NE(resumed, "正在解析第1个文件");
}

// A closed prompt ends the resolution with the error of the result that asked.
TEST_F(ParseCommandTest, ClosedPromptsEndWithTheirErrorText) {
    const struct {
        const char* scenario;
        int code;
    } cases[] = {
        {"password.json", -9}, {"wrong_password.json", -12}, {"download_captcha.json", -20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        Serve(c.scenario);
        prompts = ScriptedPrompts();
        const ParseOutcome outcome = Run(c.code == -12 ? "wrong" : "");
        EXPECT_EQ(outcome.kind, ParseOutcome::Failed);
        EXPECT_EQ(outcome.result, c.code);
        EXPECT_EQ(outcome.message, "解析错误," + session->ErrorText(c.code));
        EXPECT_EQ(prompts.statuses.back(), outcome.message);
    }
}

TEST_F(ParseCommandTest, AccessCaptchaWithoutAnswerEndsWithoutPrompt) {
    Serve("access_captcha.json");
    const ParseOutcome outcome = Run("pw12");
    EXPECT_EQ(outcome.kind, ParseOutcome::Failed);
    EXPECT_EQ(outcome.result, -62);
    EXPECT_EQ(prompts.passwordPrompts + prompts.captchaPrompts, 0);
}

// Once a captcha answer is held, every -62 sends the same answer again; a
// service that keeps refusing it must not hold the loop forever.
TEST_F(ParseCommandTest, RepeatedAccessCaptchaRefusalsEndAfterThreeRounds) {
    std::string error;
    auto scenario =
        testing::LoadScenarioFile(testing::BundledScenarioPath("download_captcha.json"), &error);
    ASSERT_TRUE(scenario) << error;
    scenario->password = "pw12";
    testing::Fault refuse;
    refuse.on = "verify";
    refuse.nth = 2;
    refuse.count = 0;
    refuse.action = "errno";
    refuse.errnoValue = -62;
    scenario->faults.push_back(refuse);
    Serve(std::move(*scenario));
    // Without the cookie the next round verifies the password again.
    prompts.onCaptcha = [](ShareSession& s) { s.ClearCookies(); };
    prompts.captchas = {"k7wq"};

    const ParseOutcome outcome = Run("pw12");
    EXPECT_EQ(outcome.kind, ParseOutcome::Failed);
    EXPECT_EQ(outcome.result, -62);
    EXPECT_EQ(outcome.message, "解析错误," + session->ErrorText(-62));
    EXPECT_EQ(prompts.captchaPrompts, 1);
    int verifications = 0;
    for (const auto& request : service->Requests())
        if (request.path == "/share/verify") ++verifications;
    EXPECT_EQ(verifications, 1 + ParseCommand::kMaxAccessCaptchaRounds);
}

TEST_F(ParseCommandTest, LinkWithoutThePrefixWarnsAfterDeletingTheTree) {
    Serve("plain.json");
    testing::WriteFile(folders.shareFolder + "/old.txt", "x");
    const char* links[] = {"", " \xE3\x80\x80 ", "HTTP://127.0.0.1/s/1abc",
                           "https://elsewhere/s/1a"};
    for (const char* link : links) {
        prompts.warnings.clear();
        const ParseOutcome outcome = command->Run(link, "", ConnectionMode::Direct);
        EXPECT_EQ(outcome.kind, ParseOutcome::BadLink) << link;
        EXPECT_EQ(prompts.warnings, std::vector<std::string>{
                                        "地址不正确,请重新输入\r\n格式为以http://127.0.0.1开头"});
    }
    EXPECT_FALSE(fs::exists(folders.shareFolder));
    EXPECT_TRUE(service->Requests().empty());
}

TEST_F(ParseCommandTest, LinkWithSpacesIsUsedWithoutThem) {
    Serve("plain.json");
    const std::string link = service->ShareLink();
    const std::string spaced = " " + link.substr(0, 10) + "\xE3\x80\x80" + link.substr(10) + " ";
    EXPECT_EQ(command->Run(spaced, "", ConnectionMode::Direct).kind, ParseOutcome::Resolved);
    EXPECT_EQ(command->ShareLink(), link);
}

TEST_F(ParseCommandTest, UnreachableProxyKeepsThePreviousTree) {
    Serve("plain.json");
    testing::WriteFile(folders.shareFolder + "/old.txt", "x");
    std::vector<std::string> probed;
    command->SetProxyProber([&](const std::string& address) {
        probed.push_back(address);
        return -1;
    });
    // No proxy account: the check fails without probing anything.
    EXPECT_EQ(Run("", ConnectionMode::Proxy).kind, ParseOutcome::ProxyFailed);
    settings.proxyAddress = "127.0.0.1:9";
    const ParseOutcome outcome = Run("", ConnectionMode::Proxy);
    EXPECT_EQ(outcome.kind, ParseOutcome::ProxyFailed);
    EXPECT_EQ(probed, std::vector<std::string>{"127.0.0.1:9"});
    EXPECT_EQ(prompts.statuses.back(), "验证代理服务器失败,已取消本次解析操作");
    EXPECT_TRUE(fs::exists(folders.shareFolder + "/old.txt"));
    EXPECT_EQ(prompts.listClears, 0);
    EXPECT_TRUE(service->Requests().empty());
}

TEST_F(ParseCommandTest, SecondRunWhileOneRunsIsRefused) {
    Serve("password.json");
    ParseOutcome inner;
    prompts.onPrompt = [&] { inner = Run("x1y2"); };
    prompts.passwords = {"x1y2"};
    EXPECT_EQ(Run().kind, ParseOutcome::Resolved);
    EXPECT_EQ(inner.kind, ParseOutcome::Busy);
    EXPECT_FALSE(command->Running());
}

TEST_F(ParseCommandTest, HostileNamesAreSkippedAndCounted) {
    Serve("hostile_names.json");
    const ParseOutcome outcome = Run();
    ASSERT_EQ(outcome.kind, ParseOutcome::Resolved) << outcome.message;
    EXPECT_GT(outcome.organized.skipped, 0);
    EXPECT_NE(outcome.message.find("跳过"), std::string::npos);
    for (const auto& item : fs::recursive_directory_iterator(temp.path()))
        EXPECT_EQ(item.path().string().rfind(folders.shareFolder, 0), 0u) << item.path();
    EXPECT_TRUE(fs::is_regular_file(folders.shareFolder + "/safe/ok.txt"));
}

}  // namespace
}  // namespace corvane
