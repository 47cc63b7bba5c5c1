/*
 * Drives the built corvane-cli program end to end as a child process, against a local share
 * service that each test starts from a scenario. Each CliTest owns a temp folder holding the
 * settings file, and that file names the same folder as data_dir, so the share and downloads
 * folders the program makes land beside it. Serve starts the service and writes the settings. Cli
 * puts the program path and --config in front of the arguments, feeds stdin, waits, and keeps only
 * that run's output. A resolve must succeed before ls, link or get have anything to work on.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "support/settings.h"
#include "tests/cli/child_process.h"
#include "tests/common/temp_dir.h"
#include "tools/share_service.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::LocalShareService;
using testing::ReadFile;
using testing::WriteFile;

std::string CliPath() {
    return ExecutableDir() + "/corvane-cli";
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The share service, a data folder and a settings file pointing at both.
class CliTest : public ::testing::Test {
protected:
    // A copy of the scenario is kept before it is moved into the service, because ExpectDownloaded
    // lists its files later. Calling Serve again replaces the running service.
    void Serve(testing::Scenario scenario, const std::string& extraSettings = "") {
        scenario_ = scenario;
        service_ = std::make_unique<LocalShareService>(std::move(scenario));
        ASSERT_TRUE(service_->Start());
        WriteSettings(service_->BaseUrl(), extraSettings);
    }
    void Serve(const std::string& bundled, const std::string& extraSettings = "") {
        std::string error;
        auto scenario = testing::LoadScenarioFile(testing::BundledScenarioPath(bundled), &error);
        ASSERT_TRUE(scenario) << error;
        Serve(std::move(*scenario), extraSettings);
    }
    // Any extra text is appended after the [app] table, so a test can add whole tables such as
    // [download].
    void WriteSettings(const std::string& baseUrl, const std::string& extra = "") {
        WriteFile(config_,
                  "[service]\napi_base_url = \"" + baseUrl +
                      "\"\nshare_link_prefix = \"http://127.0.0.1\"\n[app]\ndata_dir = \"" +
                      temp_.path() + "\"\n" + extra);
    }
    // Unlike CliFixture, out_ and err_ are overwritten here, so they hold only the latest run.
    int Cli(std::vector<std::string> arguments, const std::string& input = "") {
        arguments.insert(arguments.begin(), {CliPath(), "--config", config_});
        ChildProcess child(arguments, input);
        const int code = child.Wait();
        out_ = child.Out();
        err_ = child.Err();
        return code;
    }
    int Resolve(const std::string& input = "") {
        return Cli({"resolve", service_->ShareLink()}, input);
    }
    // Every file of the share is in the downloads folder with its content.
    void ExpectDownloaded(const std::string& under = "") {
        // rfind(under, 0) is a prefix test. An empty under matches every file, and "docs/" keeps
        // only files below docs.
        for (const auto& file : testing::ListFiles(scenario_)) {
            if (file.localPath.rfind(under, 0) != 0) continue;
            const fs::path local = fs::path(downloads_) / file.localPath;
            ASSERT_TRUE(fs::exists(local)) << local;
            // The expected bytes come from FileBytes for the file's fs_id, from offset 0 through
            // its full size.
            EXPECT_TRUE(ReadFile(local) == testing::FileBytes(file.fs_id, 0, file.size)) << local;
        }
    }

    testing::TempDir temp_;
    std::string config_ = temp_.path() + "/corvane.toml";
    std::string shareFolder_ = temp_.path() + "/分享目录";
    std::string downloads_ = temp_.path() + "/下载目录";
    testing::Scenario scenario_;
    std::unique_ptr<LocalShareService> service_;
    std::string out_, err_;
};

TEST_F(CliTest, UsageErrorsExitTwoAndHelpExitsZero) {
    // Port 9 is never reached here: every case stops at argument parsing.
    WriteSettings("http://127.0.0.1:9");
    const struct {
        std::vector<std::string> arguments;
        int code;
    } cases[] = {
        {{}, 2},
        {{"bogus"}, 2},
        {{"resolve"}, 2},
        {{"resolve", "a", "b"}, 2},
        {{"resolve", "x", "--password"}, 2},
        {{"ls", "a", "b"}, 2},
        {{"link"}, 2},
        {{"get", "--jobs", "0"}, 2},
        {{"get", "--jobs=65"}, 2},
        {{"get", "--jobs=x"}, 2},
        {{"get", ""}, 2},
        {{"get", "docs", ""}, 2},
        {{"link", ""}, 2},
        {{"--config", "/tmp", "ls"}, 2},
        {{"get", "--jobs=64", "--help"}, 0},
        {{"get", "--fast"}, 2},
        {{"--help"}, 0},
        {{"resolve", "--help"}, 0},
        {{"ls", "--help"}, 0},
        {{"link", "--help"}, 0},
        {{"get", "--help"}, 0},
    };
    // Each usage error must exit 2 and print usage on stderr, while help exits 0 with usage on
    // stdout. The --jobs range is 1 to 64: "--jobs=65" fails, but "--jobs=64" with --help is
    // accepted and shows help.
    for (const auto& c : cases) {
        const std::string shown = c.arguments.empty() ? "(none)" : c.arguments[0];
        EXPECT_EQ(Cli(c.arguments), c.code) << shown;
        EXPECT_TRUE(Contains(c.code == 0 ? out_ : err_, "usage: corvane-cli")) << shown;
    }
}

TEST_F(CliTest, UsageErrorsSayWhatIsWrong) {
    WriteSettings("http://127.0.0.1:9");
    const struct {
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {{"get", "--jobs", "1000"}, "--jobs: 应为 1 到 64 之间的整数,而不是 1000"},
        {{"get", "--jobs", "4x"}, "--jobs: 应为 1 到 64 之间的整数,而不是 4x"},
        {{"get", "--engine", "fast"}, "--engine: 应为 builtin 或 aria2,而不是 fast"},
        {{"get", ""}, "ITEM: 不能为空"},
        {{"--config", "/tmp", "ls"}, "是文件夹,不是设置文件: /tmp"},
        {{"ls", "--fast"}, "corvane-cli: 多余的参数: --fast\n"},
        {{"resolve"}, "corvane-cli: 缺少 LINK\n"},
        {{}, "corvane-cli: 缺少命令\n"},
        {{"bogus"}, "corvane-cli: 未知的命令: bogus\n"},
        {{"resolve", "x", "--password"}, "corvane-cli: --password: 缺少值或值的个数不对\n"},
    };
    // Every case exits 2, and err_ must contain the exact message, including the rejected value,
    // for example "1000" or "4x".
    for (const auto& c : cases) {
        EXPECT_EQ(Cli(c.arguments), 2) << c.message;
        EXPECT_TRUE(Contains(err_, c.message)) << err_;
    }
    // --version needs no service or resolve and prints something on stdout.
    EXPECT_EQ(Cli({"--version"}), 0);
    EXPECT_FALSE(out_.empty());
    // --config may also follow the command.
    ChildProcess after({CliPath(), "ls", "--config=" + config_}, "");
    // With --config after the command, the settings still load; ls then exits 1 only because
    // nothing has been resolved.
    EXPECT_EQ(after.Wait(), 1);
    EXPECT_TRUE(Contains(after.Err(), "corvane-cli resolve")) << after.Err();
}

TEST_F(CliTest, UnknownSettingsAreWarnedWithFileAndLine) {
    WriteFile(config_,
              "[service]\napi_base_url = \"http://127.0.0.1:9\"\nshare_prefix = \"x\"\n"
              "[app]\ndata_dir = \"" +
                  temp_.path() + "\"\n[aap]\nforum_name = \"x\"\n");
    // Exit 1 comes from nothing being resolved, not from the warnings. The message names the share
    // folder below the configured data_dir, which shows the rest of the file was applied.
    EXPECT_EQ(Cli({"ls"}), 1);
    EXPECT_TRUE(Contains(err_, config_ + ":3: 未知的键 service.share_prefix")) << err_;
    EXPECT_TRUE(Contains(err_, config_ + ":6: 未知的表 [aap],已忽略 (是否想写 app?)")) << err_;
    // The settings still apply: the data folder is the one named.
    EXPECT_TRUE(Contains(err_, shareFolder_)) << err_;
}

TEST_F(CliTest, FoldersNotOpenedAreCountedInTheStatus) {
    Serve("self_listing.json");
    ASSERT_EQ(Resolve(), 0) << err_;
    EXPECT_TRUE(Contains(out_, "个无法打开的文件夹")) << out_;
}

TEST_F(CliTest, MalformedSettingsNameFileAndLine) {
    WriteFile(config_, "[service]\napi_base_url = \"http://x\"\nshare_link_prefix = \n");
    EXPECT_EQ(Cli({"ls"}), 2);
    EXPECT_TRUE(Contains(err_, config_ + ":3")) << err_;
}

TEST_F(CliTest, NothingResolvedYet) {
    WriteSettings("http://127.0.0.1:9");
    // Each command that needs a resolved share exits 1 and points the user to running resolve.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"ls"}, {"link", "a.txt"}, {"get"}}) {
        EXPECT_EQ(Cli(arguments), 1) << arguments[0];
        EXPECT_TRUE(Contains(err_, "corvane-cli resolve")) << err_;
    }
}

TEST_F(CliTest, PasswordAndCaptchaAnsweredFromStdin) {
    Serve("demo.json");
    // Stdin answers the password first and then the captcha, one line each.
    ASSERT_EQ(Resolve("demo\n8qzr\n"), 0) << err_;
    EXPECT_TRUE(Contains(out_, "整理完成.共解析7个文件"));
    // The round's status comes once the question is answered, not before it.
    ASSERT_TRUE(Contains(err_, "请输入提取密码"));
    ASSERT_TRUE(Contains(err_, "当前状态:正在解析第1个文件"));
    // The password prompt must appear in err_ before the first status line.
    EXPECT_LT(err_.find("请输入提取密码"), err_.find("当前状态:正在解析第1个文件")) << err_;
    // Not a terminal: the live position line is left out.
    EXPECT_FALSE(Contains(err_, "\x1b[K")) << err_;
    // The captcha picture is written into the data folder, and its first four bytes must be the
    // PNG signature.
    const std::string picture = temp_.path() + "/captcha.png";
    EXPECT_TRUE(Contains(err_, "验证码图片: " + picture)) << err_;
    EXPECT_EQ(ReadFile(picture).substr(0, 4), "\x89PNG");
}

// The service's risk control wants the access step's captcha after a few
// tries: its picture is written and the answer read like the others; no
// answer ends saying which captcha was missing.
TEST_F(CliTest, AccessCaptchaAnsweredFromStdin) {
    Serve("access_captcha_risk.json");
    // Three answers are given; the run that gets only the first two fails, so the third is the one
    // that answers the access captcha.
    ASSERT_EQ(Resolve("bad1\npw12\nm3p9\n"), 0) << err_;
    EXPECT_TRUE(Contains(out_, "整理完成.共解析1个文件")) << out_;
    EXPECT_TRUE(Contains(err_, "请输入访问验证码: ")) << err_;
    EXPECT_TRUE(Contains(err_, "验证码图片: " + temp_.path() + "/captcha.png")) << err_;

    // Serving again replaces the service with a fresh one, so the second run meets the same
    // questions from the start.
    Serve("access_captcha_risk.json");
    EXPECT_EQ(Resolve("bad1\npw12\n"), 1);
    EXPECT_TRUE(Contains(err_, "请输入访问验证码: ")) << err_;
    EXPECT_TRUE(Contains(err_, "当前状态:解析错误,打开分享需要输入访问验证码,未输入验证码"))
        << err_;
}

TEST_F(CliTest, ClosedPromptsFail) {
    Serve("demo.json");
    // Each input ends, or gives an empty line, before every question is answered. Each fails with
    // exit 1 and a parse-error status, and no share folder is ever made.
    for (const char* input : {"", "\n", "demo\n", "demo\n\n"}) {
        EXPECT_EQ(Resolve(input), 1) << input;
        EXPECT_TRUE(Contains(err_, "当前状态:解析错误,")) << err_;
    }
    EXPECT_FALSE(fs::exists(shareFolder_));
}

// A data folder that cannot hold the tree fails at once: no request, no
// prompt, exit 1; a settings file that never ends is refused.
TEST_F(CliTest, UnusableDataFolderAndEndlessSettingsFailFirst) {
    Serve("demo.json");
    const std::string file = temp_.path() + "/not-a-folder";
    WriteFile(file, "x");
    // One data_dir is a regular file and the other lies below it. Both fail before any prompt or
    // output, and the message names the file.
    for (const std::string& dataDir : {file, file + "/below"}) {
        WriteFile(config_,
                  "[service]\napi_base_url = \"" + service_->BaseUrl() +
                      "\"\nshare_link_prefix = \"http://127.0.0.1\"\n[app]\ndata_dir = \"" +
                      dataDir + "\"\n");
        EXPECT_EQ(Resolve("demo\n8qzr\n"), 1) << dataDir;
        EXPECT_TRUE(Contains(err_, "解析错误,数据目录")) << err_;
        EXPECT_TRUE(Contains(err_, file)) << err_;
        EXPECT_FALSE(Contains(err_, "请输入提取密码")) << err_;
        EXPECT_EQ(out_, "");
    }
    // After both runs, the service must have seen no request at all.
    EXPECT_TRUE(service_->Requests().empty());

    // /dev/zero never ends, so reading the settings stops at the 1 MiB limit with exit 2.
    ChildProcess endless({CliPath(), "--config", "/dev/zero", "ls"}, "");
    EXPECT_EQ(endless.Wait(), 2);
    EXPECT_TRUE(Contains(endless.Err(), "/dev/zero: 超过 1 MiB")) << endless.Err();
}

TEST_F(CliTest, BadLinkAndUnreachableServiceFail) {
    WriteSettings("http://127.0.0.1:9");
    EXPECT_EQ(Cli({"resolve", "https://elsewhere/s/1abc"}), 1);
    EXPECT_TRUE(Contains(err_, "地址不正确,请重新输入\n格式为以http://127.0.0.1开头")) << err_;
    // Port 9 (discard) is closed on the test machine's loopback.
    EXPECT_EQ(Cli({"resolve", "http://127.0.0.1:9/s/1abc"}), 1);
    EXPECT_TRUE(Contains(err_, "解析错误,网络请求失败")) << err_;
}

TEST_F(CliTest, ListLinkAndGetTheShareTree) {
    Serve("plain.json");
    ASSERT_EQ(Resolve(), 0) << err_;

    EXPECT_EQ(Cli({"ls"}), 0);
    // Folders end in "/" and come before files at the same level: inside docs, "img/" is listed
    // ahead of "a.txt".
    EXPECT_EQ(out_, "docs/\nnotes.md\nreadme.txt\n");
    EXPECT_EQ(Cli({"ls", "docs/"}), 0);
    EXPECT_EQ(out_, "img/\na.txt\n");
    EXPECT_EQ(Cli({"ls", "nowhere"}), 1);
    // A path that climbs out of the share, and a path naming a file, both exit 1.
    EXPECT_EQ(Cli({"ls", "../"}), 1);
    EXPECT_EQ(Cli({"ls", "readme.txt"}), 1);

    EXPECT_EQ(Cli({"link", "docs/img/b.png"}), 0);
    // link prints exactly what resolve stored for that file in the share folder.
    EXPECT_EQ(out_, ReadFile(shareFolder_ + "/docs/img/b.png") + "\n");
    EXPECT_EQ(Cli({"link", "docs"}), 1);

    // One missing item fails the whole get before anything is downloaded, so the downloads folder
    // is never made.
    EXPECT_EQ(Cli({"get", "docs", "missing.txt"}), 1);
    EXPECT_FALSE(fs::exists(downloads_));
    ASSERT_EQ(Cli({"get", "docs"}), 0) << err_;
    ExpectDownloaded("docs/");
    EXPECT_FALSE(fs::exists(downloads_ + "/readme.txt"));
    // Not on a terminal: one line per finished file.
    EXPECT_TRUE(Contains(out_, "完成 " + downloads_ + "/docs/img/b.png")) << out_;

    // A get with no items downloads the whole share, here with a single job.
    ASSERT_EQ(Cli({"get", "--jobs", "1"}), 0) << err_;
    ExpectDownloaded();
}

TEST_F(CliTest, LinkMovesToTheSecondDownloadHost) {
    // The download host prefix rewrite_from is replaced by rewrite_to in printed links.
    Serve("plain.json",
          "[download]\nrewrite_from = \"http://127.0.0.1:\"\n"
          "rewrite_to = \"https://mirror.example:\"\n");
    ASSERT_EQ(Resolve(), 0) << err_;
    EXPECT_EQ(Cli({"link", "readme.txt"}), 0);
    EXPECT_EQ(out_.rfind("https://mirror.example:", 0), 0u) << out_;
}

TEST_F(CliTest, FailedDownloadIsReportedAndExitsOne) {
    Serve("plain.json");
    ASSERT_EQ(Resolve(), 0) << err_;
    // Overwriting the stored link of notes.md points it at closed port 9, so only that file fails.
    // The run exits 1 while readme.txt still completes.
    WriteFile(shareFolder_ + "/notes.md", "http://127.0.0.1:9/file/gone");
    EXPECT_EQ(Cli({"get", "notes.md", "readme.txt"}), 1);
    EXPECT_TRUE(Contains(out_, "失败 " + downloads_ + "/notes.md")) << out_;
    EXPECT_TRUE(Contains(out_, "完成 " + downloads_ + "/readme.txt")) << out_;
}

// A file counts as downloaded only with the share's size: the sharer replaced
// it (resolved again), or it was cut short; either is fetched again and the
// user told why.
TEST_F(CliTest, AFileThatIsNotTheSharesIsFetchedAgain) {
    // Each call stops any previous service, then serves and resolves a one-file share with the
    // same fs_id 7001 but the given size.
    auto serve = [this](int size) {
        std::string error;
        auto scenario =
            testing::ParseScenario(R"({"items": [{"name": "f.bin", "fs_id": 7001, "size": )" +
                                       std::to_string(size) + "}]}",
                                   &error);
        ASSERT_TRUE(scenario) << error;
        if (service_) service_->Stop();
        Serve(std::move(*scenario));
        ASSERT_EQ(Resolve(), 0) << err_;
    };
    const std::string target = downloads_ + "/f.bin";
    serve(1000);
    ASSERT_EQ(Cli({"get"}), 0) << err_;
    // The second get finds 1000 bytes on disk, matching the share, so the file is reported as
    // already downloaded.
    ASSERT_EQ(Cli({"get"}), 0) << err_;
    EXPECT_TRUE(Contains(out_, "完成 " + target + " (此前已下载")) << out_;

    serve(5000);
    // The share now says 5000 bytes, so the 1000-byte file is fetched again and the message gives
    // both sizes.
    ASSERT_EQ(Cli({"get"}), 0) << err_;
    EXPECT_TRUE(Contains(err_, "重新下载 " + target + ": 大小为 1000 字节, 分享中为 5000 字节"))
        << err_;
    ExpectDownloaded();

    // Cutting the file to 10 bytes makes it count as not downloaded, so it is fetched again and
    // not reported as already there.
    fs::resize_file(target, 10);
    ASSERT_EQ(Cli({"get"}), 0) << err_;
    EXPECT_TRUE(Contains(err_, "重新下载 " + target + ": 大小为 10 字节")) << err_;
    EXPECT_FALSE(Contains(out_, "此前已下载")) << out_;
    ExpectDownloaded();
}

// A selection larger than what is planned before the first download starts:
// files already there late in it are skipped, a file named again (on its own
// and inside its folder) is fetched once, and the closing line counts all.
TEST_F(CliTest, ALargeSelectionIsPlannedWhileItsFirstFilesDownload) {
    // Planned in several batches after the first; the file already there
    // is in the last of them.
    Serve(testing::GenerateShare(2, 90, 100));
    ASSERT_EQ(Resolve(), 0) << err_;
    const auto files = testing::ListFiles(scenario_);
    // The scenario from GenerateShare(2, 90, 100) must list 180 files; files[170] is the late one
    // fetched beforehand.
    ASSERT_EQ(files.size(), 180u);
    const std::string late = files[170].localPath;
    ASSERT_EQ(Cli({"get", late}), 0) << err_;

    // The first path component of files[0] names its top folder, so that file is selected both on
    // its own and inside the folder.
    const std::string top = files[0].localPath.substr(0, files[0].localPath.find('/'));
    ASSERT_EQ(Cli({"get", files[0].localPath, top, late}), 0) << err_;
    ExpectDownloaded();
    EXPECT_TRUE(Contains(out_, "完成 " + downloads_ + "/" + late + " (此前已下载")) << out_;
    std::size_t finishedLines = 0;
    // Each search restarts one byte past the last match. The count must be 180, one finished line
    // per file, however often a file was named.
    for (std::size_t at = out_.find("完成 "); at != std::string::npos;
         at = out_.find("完成 ", at + 1))
        ++finishedLines;
    EXPECT_EQ(finishedLines, 180u) << out_;
    // The closing line counts all 180 files as finished, one of them already present.
    EXPECT_TRUE(Contains(err_, "180 个完成, 0 个失败 (其中 1 个此前已下载)")) << err_;
}

}  // namespace
}  // namespace corvane
