// The parse command and corvane-cli against the local share service in both
// flavours, from each form of link a user pastes.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "app/parse_command.h"
#include "share/share_session.h"
#include "support/http_request.h"
#include "support/settings.h"
#include "tests/cli/child_process.h"
#include "tests/common/temp_dir.h"
#include "tools/share_service.h"

namespace corvane {
namespace {

using testing::LocalShareService;
using testing::Scenario;

// Loads a bundled scenario by file name and records a non-fatal failure carrying the loader's
// error text if it fails. On failure it returns a default Scenario, so the loops over kShares go
// on to their service start instead of dereferencing an empty result.
Scenario Bundled(const std::string& name) {
    std::string error;
    auto scenario = testing::LoadScenarioFile(testing::BundledScenarioPath(name), &error);
    EXPECT_TRUE(scenario) << error;
    return scenario ? *scenario : Scenario{};
}

// The password of a bundled scenario's share.
struct Share {
    // scenario is the name given to Bundled. password is the code the local service expects. files
    // is compared with outcome.organized.written and with the count that corvane-cli prints.
    const char* scenario;
    const char* password;
    int files;  // distinct files written
};
// Both looping tests run every entry. The five today_ scenarios share one code and expect three
// files each. password.json has its own code and expects two.
const Share kShares[] = {
    {"password.json", "x1y2", 2},          {"today_locals_data.json", "t0dy", 3},
    {"today_locals_mset.json", "t0dy", 3}, {"today_window_locals.json", "t0dy", 3},
    {"today_try.json", "t0dy", 3},         {"today_set_data.json", "t0dy", 3},
};

// The texts a user pastes for the share at link with the code password, and
// the code typed into the password field with it.
struct Pasted {
    // link holds the whole pasted text, not only a link. typed is what goes into the password
    // field, and it is empty whenever the text itself carries the code.
    std::string link, typed;
};
// Makes seven texts for one share: the bare link with a typed code, a pwd query, two share-button
// texts with the code after a label (one single-line, one CRLF-separated), the link broken by CRLF
// at character 25 with spaces around it, the init?surl form built from base and surl, and a wrong
// query code that is overridden by typed. link must be at least 25 characters long, or substr(25)
// throws std::out_of_range.
std::vector<Pasted> PastedForms(const std::string& link, const std::string& base,
                                const std::string& surl, const std::string& password) {
    return {
        {link, password},
        {link + "?pwd=" + password, ""},
        {"链接: " + link + " 提取码: " + password +
             " 复制这段内容后打开百度网盘手机App，操作更方便哦",
         ""},
        {"链接：" + link + "\r\n提取码：" + password + "\r\n--来自百度网盘超级会员v5的分享", ""},
        {"  " + link.substr(0, 25) + "\r\n" + link.substr(25) + " \n", password},
        {base + "/share/init?surl=" + surl, password},
        // A code typed into the field wins over a wrong one in the text.
        {link + "?pwd=zzzz", password},
    };
}

// Records statuses and warnings. It answers every password and captcha prompt with an empty
// string, so a resolve that had to ask would get no code and would show up in passwordPrompts.
class Prompts : public ParsePrompts {
public:
    void ShowStatus(const std::string& message) override { statuses.push_back(message); }
    void SetStatusText(const std::string&) override {}
    std::string PromptPassword() override {
        ++passwordPrompts;
        return {};
    }
    std::string PromptCaptcha(ShareSession&, CaptchaKind) override { return {}; }
    void ShowWarning(const std::string& text) override { warnings.push_back(text); }
    void WaitResponsive(int) override {}
    std::vector<std::string> statuses, warnings;
    int passwordPrompts = 0;
};

// Each share gets its own local service. Each pasted form gets a fresh temp folder, settings,
// client, session and prompts, so no cookies or files carry over from one form to the next.
TEST(EndToEnd, ParseCommandResolvesEveryPastedFormInBothFlavours) {
    for (const Share& share : kShares) {
        const Scenario scenario = Bundled(share.scenario);
        LocalShareService service(scenario);
        ASSERT_TRUE(service.Start());
        for (const Pasted& pasted :
             PastedForms(service.ShareLink(), service.BaseUrl(), scenario.surl, share.password)) {
            SCOPED_TRACE(std::string(share.scenario) + ": " + pasted.link);
            testing::TempDir temp;
            Settings settings;
            settings.apiBaseUrl = service.BaseUrl();
            // The link-prefix check must accept the local service's loopback link. The test
            // ThePrefixIsCheckedOnTheLinkFound shows that a link on any other host is refused.
            settings.shareLinkPrefix = "http://127.0.0.1";
            HttpClient http;
            ShareServiceConfig config;
            config.apiBaseUrl = service.BaseUrl();
            // The short pause keeps retries cheap across all 42 runs (6 shares times 7 forms).
            config.retryPause = std::chrono::milliseconds(10);
            ShareSession session(http, config);
            Prompts prompts;
            // Output goes into a subfolder with a non-ASCII name, so writing files is exercised
            // with a UTF-8 path.
            ParseCommand command(session, prompts, settings, temp.path() + "/分享目录");
            const ParseOutcome outcome =
                command.Run(pasted.link, pasted.typed, ConnectionMode::Direct);
            EXPECT_EQ(outcome.kind, ParseOutcome::Resolved) << outcome.message;
            EXPECT_EQ(outcome.organized.written, share.files) << outcome.message;
            EXPECT_EQ(prompts.passwordPrompts, 0);
            EXPECT_TRUE(prompts.warnings.empty());
        }
    }
}

// A cancelled-share scenario must end unresolved. The whole user-facing message is compared, not
// just the outcome kind.
TEST(EndToEnd, ParseCommandShowsWhyADeadShareFailed) {
    Scenario scenario = Bundled("today_cancelled.json");
    LocalShareService service(scenario);
    ASSERT_TRUE(service.Start());
    testing::TempDir temp;
    Settings settings;
    settings.apiBaseUrl = service.BaseUrl();
    settings.shareLinkPrefix = "http://127.0.0.1";
    HttpClient http;
    ShareServiceConfig config;
    config.apiBaseUrl = service.BaseUrl();
    ShareSession session(http, config);
    Prompts prompts;
    ParseCommand command(session, prompts, settings, temp.path() + "/分享目录");
    const ParseOutcome outcome = command.Run(service.ShareLink(), "", ConnectionMode::Direct);
    EXPECT_NE(outcome.kind, ParseOutcome::Resolved);
    EXPECT_EQ(outcome.message, "解析错误,该分享已被分享者取消,请向分享者索取新链接");
}

// No local service is started here. Each text must give BadLink with exactly one warning: a link
// on a host outside the prefix, a code with no link, and whitespace only.
TEST(EndToEnd, ThePrefixIsCheckedOnTheLinkFound) {
    Settings settings;
    settings.shareLinkPrefix = "http://127.0.0.1";
    HttpClient http;
    ShareServiceConfig config;
    config.apiBaseUrl = "http://127.0.0.1:9";
    ShareSession session(http, config);
    Prompts prompts;
    testing::TempDir temp;
    ParseCommand command(session, prompts, settings, temp.path() + "/分享目录");
    for (const char* pasted :
         {"链接: https://elsewhere.example/s/1abc 提取码: abcd", "提取码: abcd", " \r\n "}) {
        SCOPED_TRACE(pasted);
        // One Prompts and one command are reused across the cases, so the warnings are cleared
        // before each case to count only that case's warning.
        prompts.warnings.clear();
        EXPECT_EQ(command.Run(pasted, "", ConnectionMode::Direct).kind, ParseOutcome::BadLink);
        EXPECT_EQ(prompts.warnings.size(), 1u);
    }
}

// corvane-cli resolve, the share button's text as LINK, no prompt answered.
TEST(EndToEnd, CliResolvesTheShareButtonsTextInBothFlavours) {
    // For each share, writes a TOML config that points api_base_url at the local service,
    // share_link_prefix at loopback, and data_dir at the temp folder. It then runs corvane-cli
    // resolve on two pasted texts and expects exit code 0.
    for (const Share& share : kShares) {
        SCOPED_TRACE(share.scenario);
        const Scenario scenario = Bundled(share.scenario);
        LocalShareService service(scenario);
        ASSERT_TRUE(service.Start());
        testing::TempDir temp;
        const std::string config = temp.path() + "/corvane.toml";
        testing::WriteFile(config, "[service]\napi_base_url = \"" + service.BaseUrl() +
                                       "\"\nshare_link_prefix = \"http://127.0.0.1\"\n[app]\n"
                                       "data_dir = \"" +
                                       temp.path() + "\"\n");
        for (const std::string& pasted :
             {"链接: " + service.ShareLink() + " 提取码: " + share.password + " 复制这段内容",
              service.ShareLink() + "?pwd=" + share.password}) {
            // The binary is taken from ExecutableDir(), the folder of the running test executable.
            testing::ChildProcess child(
                {ExecutableDir() + "/corvane-cli", "--config", config, "resolve", pasted}, "");
            EXPECT_EQ(child.Wait(), 0) << child.Err();
            // The summary text must contain share.files written in decimal, for example 3 for a
            // today_ scenario or 2 for password.json.
            EXPECT_NE(child.Out().find("整理完成.共解析" + std::to_string(share.files) + "个文件"),
                      std::string::npos)
                << child.Out() << child.Err();
        }
    }
}

}  // namespace
}  // namespace corvane
