/*
 * Drives ParseCommand end to end against a LocalShareService started from bundled or built
 * scenarios, with ScriptedPrompts answering every password and captcha prompt from queues and
 * recording each status, warning and count. ParseCommandTest::Serve starts the service, points the
 * settings and a fresh ShareSession at its address and builds the ParseCommand over the temp data
 * folder's share folder; Run then resolves the service's own share link. Tests check the outcome's
 * kind and message, the statuses in order, the share tree left on disk and the service's request
 * log, and separately cover ClassifyResult and LinkedFolder.
 */
#include "app/parse_command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>

#include "share/share_session.h"
#include "support/http_request.h"
#include "tests/common/local_server.h"
#include "tests/common/outcome_print.h"
#include "tests/common/temp_dir.h"
#include "tools/share_service.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::LocalShareService;

// Answers the prompts from scripts; an exhausted script closes the prompt.
class ScriptedPrompts : public ParsePrompts {
public:
    // Statuses are kept in order; tests compare the whole list, count one message, or read the
    // last one as the final message.
    void ShowStatus(const std::string& message) override { statuses.push_back(message); }
    // Kept apart from the statuses: a plain resolution expects exactly one direct text.
    void SetStatusText(const std::string& text) override { directTexts.push_back(text); }
    std::string PromptPassword() override {
        ++passwordPrompts;
        // Runs before the answer is taken, so a hook can call Run again while this prompt is still
        // open, as the second-run test does.
        if (onPrompt) onPrompt();
        return Next(passwords);
    }
    std::string PromptCaptcha(ShareSession& session, CaptchaKind kind) override {
        ++captchaPrompts;
        captchaKinds.push_back(kind);
        // The hook sees the live session; the picture is then fetched through it, and pictures
        // counts only fetches that succeeded, so tests can require one picture per prompt.
        if (onCaptcha) onCaptcha(session);
        std::string image, error;
        if (FetchCaptchaImage(session, image, error, kind)) ++pictures;
        // Index of the first status shown after this answer, used to see where the resolution
        // carried on.
        statusesAtCaptcha = statuses.size();
        return Next(captchas);
    }
    void ShowWarning(const std::string& text) override { warnings.push_back(text); }
    void ClearFileList() override { ++listClears; }
    void WaitResponsive(int) override {}

    // Once the queue is empty it returns always on every call, so setting always to a non-empty
    // answer keeps a prompt answering for ever.
    std::string Next(std::deque<std::string>& script) const {
        if (script.empty()) return always;
        std::string answer = script.front();
        script.pop_front();
        return answer;
    }

    std::deque<std::string> passwords, captchas;
    std::string always;  // the answer once a script is used up; empty: the prompt is closed
    std::vector<std::string> statuses, directTexts, warnings;
    // Counts are only ever incremented, so a test that reuses the fixture resets them by assigning
    // a fresh ScriptedPrompts.
    int passwordPrompts = 0, captchaPrompts = 0, pictures = 0, listClears = 0;
    std::size_t statusesAtCaptcha = 0;
    std::vector<CaptchaKind> captchaKinds;
    // Both hooks are empty by default and then skipped.
    std::function<void()> onPrompt;
    std::function<void(ShareSession&)> onCaptcha;
};

// Member order matters: temp comes before folders, which is built from its path; http and prompts
// exist before the session and command built from them in Serve; the command, declared last, is
// destroyed first.
class ParseCommandTest : public ::testing::Test {
protected:
    // On a scenario that fails to load, the fatal assertion returns from this helper only, so the
    // calling test goes on with the previous service, session and command.
    void Serve(const std::string& scenarioName) {
        std::string error;
        auto scenario =
            testing::LoadScenarioFile(testing::BundledScenarioPath(scenarioName), &error);
        ASSERT_TRUE(scenario) << error;
        Serve(std::move(*scenario));
    }
    // Each call replaces the service, session and command, so a test may serve several scenarios
    // in turn, each with a fresh request log; prompts is not reset here, which is why looping
    // tests assign it after Serve.
    void Serve(testing::Scenario scenario) {
        service = std::make_unique<LocalShareService>(std::move(scenario));
        ASSERT_TRUE(service->Start());
        settings.apiBaseUrl = service->BaseUrl();
        // Every accepted link must start with this prefix; the bad-link test expects it quoted in
        // the warning.
        settings.shareLinkPrefix = "http://127.0.0.1";
        ShareServiceConfig config;
        config.apiBaseUrl = service->BaseUrl();
        // A short pause so retried requests in the fault cases do not slow the tests.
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

// An open share needs neither password nor captcha: one round, one direct status text, the three
// progress statuses, and the link files written as a tree below the share folder.
TEST_F(ParseCommandTest, OpenShareResolvesInOneRound) {
    Serve("plain.json");
    const ParseOutcome outcome = Run();
    ASSERT_EQ(outcome.kind, ParseOutcome::Resolved) << outcome.message;
    EXPECT_EQ(prompts.directTexts, std::vector<std::string>{"当前状态:正在解析中..."});
    EXPECT_EQ(prompts.statuses,
              (std::vector<std::string>{"正在解析第1个文件", "解析完成,正在整理文件.",
                                        "整理完成.共解析4个文件"}));
    EXPECT_EQ(outcome.message, "整理完成.共解析4个文件");
    // Nested paths from the listing become nested folders on disk.
    EXPECT_TRUE(fs::is_regular_file(folders.shareFolder + "/docs/img/b.png"));
    EXPECT_TRUE(fs::is_regular_file(folders.shareFolder + "/readme.txt"));
    EXPECT_EQ(prompts.passwordPrompts + prompts.captchaPrompts, 0);
}

TEST_F(ParseCommandTest, PasswordPromptAnswerLosesItsSpaces) {
    Serve("password.json");
    // Spaces before, after and inside the answer are all removed, leaving x1y2.
    prompts.passwords = {" x1\xE3\x80\x80y2 "};
    const ParseOutcome outcome = Run();
    ASSERT_EQ(outcome.kind, ParseOutcome::Resolved) << outcome.message;
    EXPECT_EQ(prompts.passwordPrompts, 1);
    EXPECT_EQ(command->SharePassword(), "x1y2");
}

// After the captcha is answered, the next progress status names a later file than the first, so
// the resolution carried on from the record that met the captcha rather than starting over.
TEST_F(ParseCommandTest, CaptchaResumesAtTheRecordThatAskedForIt) {
    Serve("download_captcha.json");
    prompts.captchas = {"k7wq"};
    const ParseOutcome outcome = Run();
    ASSERT_EQ(outcome.kind, ParseOutcome::Resolved) << outcome.message;
    EXPECT_EQ(prompts.captchaPrompts, 1);
    EXPECT_EQ(prompts.pictures, 1);
    ASSERT_GT(prompts.statuses.size(), prompts.statusesAtCaptcha);
    const std::string& resumed = prompts.statuses[prompts.statusesAtCaptcha];
    // rfind with position 0 tests only for the prefix.
    EXPECT_EQ(resumed.rfind("正在解析第", 0), 0u);
    EXPECT_NE(resumed, "正在解析第1个文件");
}

// A closed prompt ends the resolution saying what was not given, or that
// what was given was refused.
TEST_F(ParseCommandTest, ClosedPromptsSayWhatWasMissing) {
    // Each case leaves one prompt to close: the password scenario with no password given, the
    // wrong-password one after its preset password is refused, and the captcha one with no answer.
    const struct {
        const char* scenario;
        const char* password;
        std::string_view message;
    } cases[] = {
        {"password.json", "", kPasswordNotGiven},
        {"wrong_password.json", "wrong", kWrongPasswordGivenUp},
        {"download_captcha.json", "", kCaptchaNotGiven},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        Serve(c.scenario);
        // Assigned after Serve and in place, so the prompts member the command was built with
        // starts the case with empty scripts and zero counts.
        prompts = ScriptedPrompts();
        const ParseOutcome outcome = Run(c.password);
        EXPECT_EQ(outcome.kind, ParseOutcome::Failed);
        // The failure message is the fixed prefix plus the named constant, and it is also the last
        // status shown.
        EXPECT_EQ(outcome.message, "解析错误," + std::string(c.message));
        EXPECT_EQ(prompts.statuses.back(), outcome.message);
        // Exactly one prompt per case: a closed prompt ends the resolution at once.
        EXPECT_EQ(prompts.passwordPrompts + prompts.captchaPrompts, 1);
    }
}

// A refused password or captcha is named before the prompt asks again.
TEST_F(ParseCommandTest, RefusedAnswersAreSaidBeforeAskingAgain) {
    Serve("password.json");
    // The first answer is refused and the second accepted, which gives two prompts and exactly one
    // kAskPasswordAgain status between them.
    prompts.passwords = {"bad1", "x1y2"};
    ASSERT_EQ(Run().kind, ParseOutcome::Resolved);
    EXPECT_EQ(prompts.passwordPrompts, 2);
    EXPECT_EQ(std::count(prompts.statuses.begin(), prompts.statuses.end(),
                         std::string(kAskPasswordAgain)),
              1);

    // Loaded by hand and served as Serve by name would; serving again gives a new session, command
    // and request log for the captcha half.
    std::string error;
    auto scenario =
        testing::LoadScenarioFile(testing::BundledScenarioPath("download_captcha.json"), &error);
    ASSERT_TRUE(scenario) << error;
    Serve(std::move(*scenario));
    prompts = ScriptedPrompts();
    // The same pattern for the captcha: one refused answer, then the accepted one.
    prompts.captchas = {"nope", "k7wq"};
    ASSERT_EQ(Run().kind, ParseOutcome::Resolved);
    EXPECT_EQ(prompts.captchaPrompts, 2);
    EXPECT_EQ(
        std::count(prompts.statuses.begin(), prompts.statuses.end(), std::string(kAskCaptchaAgain)),
        1);
}

// No answer of the service means "go on": each class ends the resolution
// within a few rounds, with a message, even when the prompts answer for ever.
TEST_F(ParseCommandTest, EveryClassOfAnswerEndsWithinAFewRounds) {
    // Each case fixes how the service answers, forcing an errno with a fault where needed. It also
    // names the class ClassifyResult must give the final answer and how many rounds the resolution
    // may take.
    const struct Case {
        const char* name;
        const char* scenario;
        const char* on;  // the requests whose errno is replaced; empty: none
        int errnoValue;
        const char* password;
        ResolveStep::Kind kind;
        int rounds;  // calls of ShareSession::Resolve
    } cases[] = {
        {"0", "plain.json", "", 0, "", ResolveStep::Done, 1},
        {"1 from a link", "plain.json", "download-link", 1, "", ResolveStep::ServiceError, 1},
        {"1 from the verification", "password.json", "verify", 1, "x1y2", ResolveStep::ServiceError,
         1},
        {"-1", "plain.json", "download-link", -1, "", ResolveStep::ServiceError, 1},
        {"2", "plain.json", "download-link", 2, "", ResolveStep::ServiceError, 1},
        {"unknown positive", "plain.json", "download-link", 9999, "", ResolveStep::ServiceError, 1},
        {"unknown negative", "plain.json", "download-link", -13, "", ResolveStep::ServiceError, 1},
        {"-20 repeated", "plain.json", "download-link", -20, "", ResolveStep::NeedsCaptcha,
         1 + ParseCommand::kMaxCaptchaRounds},
        {"-62 repeated", "password.json", "verify", -62, "x1y2", ResolveStep::NeedsCaptcha,
         1 + ParseCommand::kMaxAccessCaptchaRounds},
        {"-9 repeated", "password.json", "", 0, "", ResolveStep::NeedsPassword,
         1 + ParseCommand::kMaxPasswordRounds},
        {"-12 repeated", "wrong_password.json", "", 0, "bad", ResolveStep::NeedsPassword,
         1 + ParseCommand::kMaxPasswordRounds},
        {"112 repeated", "plain.json", "download-link", 112, "", ResolveStep::ServiceError, 1},
        {"link missing", "link_missing.json", "", 0, "", ResolveStep::LinkMissing, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        auto scenario = testing::LoadScenarioFile(testing::BundledScenarioPath(c.scenario), &error);
        ASSERT_TRUE(scenario) << error;
        // An empty on string means the scenario is served without faults.
        if (*c.on != '\0') {
            testing::Fault fault;
            fault.on = c.on;
            fault.count = 0;  // every one
            fault.action = "errno";
            fault.errnoValue = c.errnoValue;
            scenario->faults.push_back(fault);
        }
        Serve(std::move(*scenario));
        prompts = ScriptedPrompts();
        // Prompts never close, so only the command's own round limits can end the repeated cases;
        // for example, -20 repeated is allowed 1 + kMaxCaptchaRounds rounds.
        prompts.always = "wrong";  // a prompt never closes

        const ParseOutcome outcome = Run(c.password);
        // The final service answer is classified the way the command classifies it, so the test
        // checks the class the resolution ended in.
        const ResolveStep step = ClassifyResult(outcome.result);
        EXPECT_EQ(step.kind, c.kind) << OutcomeText(outcome.result);
        // Each round shows one progress status starting with that prefix, so counting them counts
        // calls of ShareSession::Resolve.
        const auto rounds = std::count_if(
            prompts.statuses.begin(), prompts.statuses.end(),
            [](const std::string& status) { return status.rfind("正在解析第", 0) == 0; });
        EXPECT_EQ(rounds, c.rounds);
        // A round is a page load or two, a few listings, a link request and a captcha.
        EXPECT_LE(service->Requests().size(), static_cast<std::size_t>(12 * c.rounds));
        // A Done answer must have resolved; every other class must fail with a message that says
        // more than the bare prefix.
        if (c.kind == ResolveStep::Done) {
            EXPECT_EQ(outcome.kind, ParseOutcome::Resolved) << outcome.message;
            continue;
        }
        EXPECT_EQ(outcome.kind, ParseOutcome::Failed);
        EXPECT_EQ(outcome.message.rfind("解析错误,", 0), 0u) << outcome.message;
        EXPECT_GT(outcome.message.size(), std::string("解析错误,").size());
        // Service errors and missing links repeat the outcome's own text after the prefix; the
        // prompt-related classes have their own messages.
        if (c.kind == ResolveStep::ServiceError || c.kind == ResolveStep::LinkMissing) {
            EXPECT_EQ(outcome.message, "解析错误," + OutcomeText(outcome.result));
        }
    }
}

// The table fixes each outcome's class. The outcome is carried through with its kind and errno
// unchanged, and only -20 and -62 set a captcha kind, download and access respectively. Errnos
// outside the table, positive or negative, and an unknown captcha kind all fall into ServiceError.
TEST(ClassifyResult, EachOutcomeHasItsClass) {
    const struct {
        Outcome outcome;
        ResolveStep::Kind kind;
        CaptchaKind captchaKind;
    } cases[] = {
        {ShareOutcome(0), ResolveStep::Done, CaptchaKind::kNone},
        {ShareOutcome(1), ResolveStep::ServiceError, CaptchaKind::kNone},
        {ShareOutcome(-9), ResolveStep::NeedsPassword, CaptchaKind::kNone},
        {ShareOutcome(-12), ResolveStep::NeedsPassword, CaptchaKind::kNone},
        {ShareOutcome(-20), ResolveStep::NeedsCaptcha, CaptchaKind::kDownload},
        {ShareOutcome(-62), ResolveStep::NeedsCaptcha, CaptchaKind::kAccess},
        {Failure(ServiceApi::kShare, OutcomeKind::kTransportError, "timeout"),
         ResolveStep::TransportError, CaptchaKind::kNone},
        {Failure(ServiceApi::kShare, OutcomeKind::kPageDataMissing), ResolveStep::PageDataMissing,
         CaptchaKind::kNone},
        {Failure(ServiceApi::kShare, OutcomeKind::kLinkMissing), ResolveStep::LinkMissing,
         CaptchaKind::kNone},
        {Failure(ServiceApi::kShare, OutcomeKind::kUnknownCaptchaKind), ResolveStep::ServiceError,
         CaptchaKind::kNone},
        {ShareOutcome(112), ResolveStep::ServiceError, CaptchaKind::kNone},
        {ShareOutcome(-123456), ResolveStep::ServiceError, CaptchaKind::kNone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(OutcomeText(c.outcome));
        const ResolveStep step = ClassifyResult(c.outcome);
        EXPECT_EQ(step.kind, c.kind);
        EXPECT_EQ(step.outcome.kind, c.outcome.kind);
        EXPECT_EQ(step.outcome.serviceErrno, c.outcome.serviceErrno);
        EXPECT_EQ(step.outcome.captcha, c.captchaKind);
    }
}

// A verification answered -62 shows the access step's captcha and verifies
// again with its answer; a closed prompt says which captcha was missing.
TEST_F(ParseCommandTest, AccessCaptchaIsAskedForAndAnswered) {
    // The expected messages for giving up after a refused access captcha, and for stopping once
    // kMaxAccessCaptchaRounds answers have all been refused, with that count written into the
    // message.
    const std::string gaveUp = "解析错误," + std::string(kWrongAccessCaptchaGivenUp);
    const std::string tooMany = "解析错误,访问验证码错误,已试过" +
                                std::to_string(ParseCommand::kMaxAccessCaptchaRounds) +
                                "次,解析停止";
    // Each case scripts the passwords and captchas and says what a used-up captcha script answers.
    // It expects a result, a number of captcha prompts and a number of refusals said.
    const struct Case {
        const char* name;
        const char* scenario;
        const char* password;
        std::deque<std::string> passwords, captchas;
        std::string always;   // the captcha answer once the script is used up
        std::string message;  // empty: resolved
        int captchaPrompts;
        int refusalsSaid;  // kAskAccessCaptchaAgain statuses
    } cases[] = {
        {"answered", "access_captcha.json", "pw12", {}, {"m3p9"}, "", "", 1, 0},
        {"answered after a refusal",
         "access_captcha.json",
         "pw12",
         {},
         {"zzzz", "M3P9"},
         "",
         "",
         2,
         1},
        {"risk control after wrong passwords",
         "access_captcha_risk.json",
         "",
         {"bad1", "pw12"},
         {"m3p9"},
         "",
         "",
         1,
         0},
        {"closed",
         "access_captcha.json",
         "pw12",
         {},
         {},
         "",
         "解析错误," + std::string(kAccessCaptchaNotGiven),
         1,
         0},
        {"closed after a refusal", "access_captcha.json", "pw12", {}, {"zzzz"}, "", gaveUp, 2, 1},
        {"refused every time",
         "access_captcha.json",
         "pw12",
         {},
         {},
         "zzzz",
         tooMany,
         ParseCommand::kMaxAccessCaptchaRounds,
         ParseCommand::kMaxAccessCaptchaRounds - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Serve(c.scenario);
        prompts = ScriptedPrompts();
        prompts.passwords = c.passwords;
        prompts.captchas = c.captchas;
        // With always set to a refused answer the prompt never closes, so the refused-every-time
        // case ends only at the round limit. That gives kMaxAccessCaptchaRounds prompts and one
        // fewer refusals said, as the last refusal ends the resolution instead of asking again.
        prompts.always = c.always;
        const ParseOutcome outcome = Run(c.password);
        if (c.message.empty()) {
            EXPECT_EQ(outcome.kind, ParseOutcome::Resolved) << outcome.message;
            // A resolved case must have written the guarded file's link.
            EXPECT_TRUE(fs::is_regular_file(folders.shareFolder + "/guarded.txt"));
        } else {
            EXPECT_EQ(outcome.kind, ParseOutcome::Failed);
            EXPECT_EQ(outcome.message, c.message);
        }
        EXPECT_EQ(prompts.captchaPrompts, c.captchaPrompts);
        // Every prompt fetched its picture, and every prompt was of the access kind.
        EXPECT_EQ(prompts.pictures, c.captchaPrompts);
        EXPECT_EQ(prompts.captchaKinds,
                  std::vector<CaptchaKind>(c.captchaPrompts, CaptchaKind::kAccess));
        EXPECT_EQ(std::count(prompts.statuses.begin(), prompts.statuses.end(),
                             std::string(kAskAccessCaptchaAgain)),
                  c.refusalsSaid);
        // Each picture is the access step's.
        for (const auto& request : service->Requests()) {
            // Every captcha picture request carries the share-verification product in its query.
            if (request.path == "/api/getcaptcha") {
                EXPECT_NE(request.query.find("prod=shareverify"), std::string::npos);
            }
        }
    }
}

// Links that do not start with the configured prefix are refused with one warning before anything
// else happens. These include an empty link, one of spaces only, and one whose scheme differs only
// in letter case.
TEST_F(ParseCommandTest, LinkWithoutThePrefixWarnsAndKeepsTheTree) {
    Serve("plain.json");
    // Left from a previous tree; it must still be there after the refusals.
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
    EXPECT_TRUE(fs::exists(folders.shareFolder + "/old.txt"));
    // Refused links never reach the service.
    EXPECT_TRUE(service->Requests().empty());

    // The service's own address that names no share, or would be cut short:
    // the warning says what is wrong, and nothing is asked of the service.
    const std::string base = service->BaseUrl();
    // These links start with the prefix but are still refused. One has no share id, one has a
    // control character, and one has a 100-character share id against the 64 limit. The last two
    // carry a 40-character password, typed or in the pwd parameter, against the 32 limit. The
    // escape byte is written apart from "def" because a hex escape would otherwise swallow the d,
    // e and f after it.
    const struct {
        std::string link, typed, warning;
    } refused[] = {
        {base + "/disk/home", "",
         "地址不正确,请重新输入\r\n链接中没有分享编号(应含/s/1…或/share/init?surl=…)"},
        {base + "/s/1abc\x1b" + "def", "",
         "地址不正确,请重新输入\r\n链接中含有控制字符,请重新复制链接"},
        {base + "/s/1" + std::string(100, 'a'), "",
         "地址不正确,请重新输入\r\n分享编号过长(超过64个字符)"},
        {base + "/s/1abc", std::string(40, 'p'), "提取码过长(超过32个字符),请重新输入"},
        {base + "/s/1abc?pwd=" + std::string(40, 'p'), "", "提取码过长(超过32个字符),请重新输入"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.link);
        prompts.warnings.clear();
        EXPECT_EQ(command->Run(r.link, r.typed, ConnectionMode::Direct).kind,
                  ParseOutcome::BadLink);
        EXPECT_EQ(prompts.warnings, std::vector<std::string>{r.warning});
    }
    EXPECT_TRUE(service->Requests().empty());
}

// The new tree is built aside and put in place only after a success: any
// failure leaves the previous tree as it was, and nothing of the attempt.
TEST_F(ParseCommandTest, FailedResolutionsKeepThePreviousTree) {
    // A second server whose share page holds no share data, used to reach the page-data failure.
    testing::LocalServer noData;
    noData.server().Get("/s/1nodata", [](const auto&, auto& res) {
        res.set_content("<html><body>维护中</body></html>", "text/html");
    });
    ASSERT_TRUE(noData.Start());
    // Each failure case starts with a file left in the share folder and must leave its content
    // unchanged. Nothing but the share folder may remain in the data folder, so no staging or
    // aside folder is left.
    const struct {
        const char* name;
        const char* scenario;
        std::string link;  // empty: the scenario's share
        const char* message;
    } cases[] = {
        {"password prompt closed", "password.json", "", "解析错误,该分享需要提取密码"},
        {"link missing", "link_missing.json", "", "解析错误,该链接已失效"},
        {"service unreachable", "plain.json", "http://127.0.0.1:9/s/1abc", "解析错误,网络请求失败"},
        {"page without data", "plain.json", noData.Url("/s/1nodata"),
         "解析错误,分享页面中没有可读的分享数据"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Serve(c.scenario);
        prompts = ScriptedPrompts();
        // Written again on each case, after Serve, so each failure is checked against the same
        // previous tree.
        testing::WriteFile(folders.shareFolder + "/kept/old.txt", "link");
        const ParseOutcome outcome = command->Run(c.link.empty() ? service->ShareLink() : c.link,
                                                  "", ConnectionMode::Direct);
        EXPECT_EQ(outcome.kind, ParseOutcome::Failed);
        EXPECT_EQ(outcome.message.rfind(c.message, 0), 0u) << outcome.message;
        EXPECT_EQ(testing::ReadFile(folders.shareFolder + "/kept/old.txt"), "link");
        std::vector<std::string> names;
        // The data folder's entries are listed directly to catch any leftover staging folder.
        for (const auto& item : fs::directory_iterator(temp.path()))
            names.push_back(item.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{kShareFolderName});
    }
    // A success replaces it whole.
    Serve("plain.json");
    // A successful resolution after the failures replaces the tree whole: the kept folder is gone
    // and the new files are in place.
    ASSERT_EQ(Run().kind, ParseOutcome::Resolved);
    EXPECT_FALSE(fs::exists(folders.shareFolder + "/kept"));
    EXPECT_TRUE(fs::is_regular_file(folders.shareFolder + "/readme.txt"));
}

// A data folder that cannot take a tree is found before the service is asked
// anything, not after the whole resolution and its prompts.
TEST_F(ParseCommandTest, UnusableDataFolderFailsBeforeAnyRequest) {
    // The password scenario would prompt at once, so a zero prompt count shows the folder check
    // came before any resolution.
    Serve("password.json");
    const std::string file = temp.path() + "/a-file";
    testing::WriteFile(file, "x");
    // A data folder that is a file and one below a file are both refused, with the file's path in
    // the message and the file untouched.
    for (const std::string& dataDir : {file, file + "/below"}) {
        SCOPED_TRACE(dataDir);
        // A separate command over the unusable folder; the fixture's own command is not used here.
        ParseCommand onFile(*session, prompts, settings, MakeAppFolders(dataDir).shareFolder);
        const ParseOutcome outcome = onFile.Run(service->ShareLink(), "", ConnectionMode::Direct);
        EXPECT_EQ(outcome.kind, ParseOutcome::DataFolderUnusable);
        EXPECT_EQ(outcome.message.rfind("解析错误,数据目录", 0), 0u) << outcome.message;
        EXPECT_NE(outcome.message.find(file), std::string::npos) << outcome.message;
    }
    EXPECT_TRUE(service->Requests().empty());
    EXPECT_EQ(prompts.passwordPrompts, 0);
    EXPECT_EQ(testing::ReadFile(file), "x");
}

// When not one link file can be written the resolution failed, whatever the
// service said, and the previous tree stays.
TEST_F(ParseCommandTest, NoLinkFileWrittenIsAFailure) {
    // Folders of 250-byte names, nested past the system's path limit.
    std::string items = R"({"name": "deep.txt", "size": 10})";
    // Built from the innermost item outwards: depth 19 wraps deep.txt first, so the outermost
    // folder is 250 a's and the innermost 250 t's. Twenty folders of 251 bytes with their
    // separators make about 5020 bytes of path.
    for (int depth = 19; depth >= 0; --depth)
        items = R"({"name": ")" + std::string(250, static_cast<char>('a' + depth)) +
                R"(", "children": [)" + items + "]}";
    std::string error;
    auto scenario = testing::ParseScenario(R"({"items": [)" + items + "]}", &error);
    ASSERT_TRUE(scenario) << error;
    Serve(std::move(*scenario));
    testing::WriteFile(folders.shareFolder + "/old.txt", "x");

    const ParseOutcome outcome = Run();
    EXPECT_EQ(outcome.kind, ParseOutcome::Failed);
    // The service finished, yet no link file was written, so the outcome is Failed anyway; the
    // message counts the one file, and the old tree stays.
    EXPECT_TRUE(outcome.result.Done());
    EXPECT_EQ(outcome.organized.written, 0);
    EXPECT_EQ(outcome.message, "解析错误,链接文件全部无法写入(1个),上次的分享目录保持不变");
    EXPECT_TRUE(fs::exists(folders.shareFolder + "/old.txt"));
}

TEST_F(ParseCommandTest, LinkWithSpacesIsUsedWithoutThem) {
    Serve("plain.json");
    const std::string link = service->ShareLink();
    // Spaces are added at both ends and inside the link after its tenth byte; the command must
    // resolve and keep the link without any of them.
    const std::string spaced = " " + link.substr(0, 10) + "\xE3\x80\x80" + link.substr(10) + " ";
    EXPECT_EQ(command->Run(spaced, "", ConnectionMode::Direct).kind, ParseOutcome::Resolved);
    EXPECT_EQ(command->ShareLink(), link);
}

TEST_F(ParseCommandTest, UnreachableProxyKeepsThePreviousTree) {
    Serve("plain.json");
    testing::WriteFile(folders.shareFolder + "/old.txt", "x");
    std::vector<std::string> probed;
    // The prober replaces the real TCP probe; returning -1 makes every probe fail, and each
    // address it is given is recorded.
    command->SetProxyProber([&](const std::string& address) {
        probed.push_back(address);
        return -1;
    });
    // No proxy account: the check fails without probing anything.
    EXPECT_EQ(Run("", ConnectionMode::Proxy).kind, ParseOutcome::ProxyFailed);
    settings.proxyAddress = "127.0.0.1:9";
    // With an address set it is probed once, exactly as given. The failure cancels the run with
    // the status below, before the file list is cleared or any request is sent.
    const ParseOutcome outcome = Run("", ConnectionMode::Proxy);
    EXPECT_EQ(outcome.kind, ParseOutcome::ProxyFailed);
    EXPECT_EQ(probed, std::vector<std::string>{"127.0.0.1:9"});
    EXPECT_EQ(prompts.statuses.back(), "验证代理服务器失败,已取消本次解析操作");
    EXPECT_TRUE(fs::exists(folders.shareFolder + "/old.txt"));
    EXPECT_EQ(prompts.listClears, 0);
    EXPECT_TRUE(service->Requests().empty());
}

// The password hook starts a second Run while the first waits on its prompt. The inner run is
// refused as Busy, the outer one resolves, and afterwards the command reports it is not running.
TEST_F(ParseCommandTest, SecondRunWhileOneRunsIsRefused) {
    Serve("password.json");
    ParseOutcome inner;
    prompts.onPrompt = [&] { inner = Run("x1y2"); };
    prompts.passwords = {"x1y2"};
    EXPECT_EQ(Run().kind, ParseOutcome::Resolved);
    EXPECT_EQ(inner.kind, ParseOutcome::Busy);
    EXPECT_FALSE(command->Running());
}

// Unsafe names in the listing are skipped and counted, and the final message mentions the skip.
TEST_F(ParseCommandTest, HostileNamesAreSkippedAndCounted) {
    Serve("hostile_names.json");
    const ParseOutcome outcome = Run();
    ASSERT_EQ(outcome.kind, ParseOutcome::Resolved) << outcome.message;
    EXPECT_GT(outcome.organized.skipped, 0);
    EXPECT_NE(outcome.message.find("跳过"), std::string::npos);
    // Only the tree and its listed sizes beside it are written.
    for (const auto& item : fs::recursive_directory_iterator(temp.path()))
        if (item.path() != ListedSizesPath(folders.shareFolder)) {
            // Every written path must start with the share folder's path, checked as a string
            // prefix; the listed-sizes file beside it is the only exception.
            EXPECT_EQ(item.path().string().rfind(folders.shareFolder, 0), 0u) << item.path();
        }
    // A safe file of the same listing is still written.
    EXPECT_TRUE(fs::is_regular_file(folders.shareFolder + "/safe/ok.txt"));
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// LinkedFolder maps a sharer's path to a folder of the local tree, dropping the sharer's first
// folder. It returns the empty string for the root and for any path that is missing, leaves the
// tree, or has .. or empty components.
TEST(LinkedFolder, OnlyAFolderOfTheTreeIsOpened) {
    testing::TempDir temp;
    // The tree holds only B and B/C, so /A/B and /A/B/C/ are the only paths mapped to a folder.
    std::filesystem::create_directories(temp.path() + "/B/C");
    const struct {
        std::string sharerPath, expected;
    } cases[] = {
        {"", ""},             // the share's root
        {"/A", ""},           // the sharer's first folder is the root
        {"/A/B", "B"},        //
        {"/A/B/C/", "B/C"},   //
        {"/A/missing", ""},   // not in the tree
        {"/A/../B", ""},      // never outside it, nor through ".."
        {"/A/B/../B/C", ""},  //
        {"/A//B", ""},        //
    };
    for (const auto& c : cases)
        EXPECT_EQ(LinkedFolder(c.sharerPath, temp.path()), c.expected) << c.sharerPath;
}

}  // namespace
}  // namespace corvane
