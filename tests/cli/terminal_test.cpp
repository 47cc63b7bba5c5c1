// corvane-cli at a terminal: the password is typed without echo, and get
// draws its live progress block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "cli/progress_display.h"
#include "support/settings.h"
#include "tests/cli/pty_process.h"
#include "tests/common/temp_dir.h"
#include "tools/share_service.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::LocalShareService;
using testing::PtyProcess;

// Replays what a program wrote to a terminal of `width` columns: text,
// carriage return, line feed, cursor up (CSI n A), erase below (CSI J) and
// erase line (CSI K); other escape sequences (colours) draw nothing. A line
// longer than the width wraps, as on a terminal.
class Screen {
public:
    explicit Screen(int width) : width_(width) {}

    void Play(const std::string& out) {
        for (std::size_t i = 0; i < out.size();) {
            const char c = out[i];
            if (c == '\x1b' && i + 1 < out.size() && out[i + 1] == '[') {
                std::size_t end = i + 2;
                while (end < out.size() && !std::isalpha(static_cast<unsigned char>(out[end])))
                    ++end;
                if (end == out.size()) return;
                Control(out[end], std::atoi(out.substr(i + 2, end - i - 2).c_str()));
                i = end + 1;
            } else if (c == '\r') {
                column_ = 0;
                ++i;
            } else if (c == '\n') {
                NewLine();
                ++i;
            } else {
                std::size_t n = 1;
                while (i + n < out.size() &&
                       (static_cast<unsigned char>(out[i + n]) & 0xC0) == 0x80)
                    ++n;
                Put(out.substr(i, n));
                i += n;
            }
        }
    }

    std::string Text() const {
        std::string text;
        for (const auto& row : rows_) {
            std::string line;
            for (const auto& cell : row) line += cell.empty() ? "" : cell;
            while (!line.empty() && line.back() == ' ') line.pop_back();
            text += line + "\n";
        }
        return text;
    }

private:
    void Put(const std::string& character) {
        const int w = std::max(0, cli::DisplayWidth(character));
        if (column_ + w > width_) NewLine();
        auto& row = rows_[static_cast<std::size_t>(line_)];
        if (row.size() < static_cast<std::size_t>(column_ + w))
            row.resize(static_cast<std::size_t>(column_ + w), " ");
        row[static_cast<std::size_t>(column_)] = character;
        for (int k = 1; k < w; ++k) row[static_cast<std::size_t>(column_ + k)] = "";
        column_ += w;
    }
    void NewLine() {
        column_ = 0;
        if (static_cast<std::size_t>(++line_) == rows_.size()) rows_.emplace_back();
    }
    void Control(char command, int n) {
        auto& row = rows_[static_cast<std::size_t>(line_)];
        if (command == 'A') line_ = std::max(0, line_ - std::max(1, n));
        if (command == 'K' || command == 'J')
            row.resize(std::min(row.size(), static_cast<std::size_t>(column_)));
        if (command == 'J') rows_.resize(static_cast<std::size_t>(line_) + 1);
    }

    int width_;
    std::vector<std::vector<std::string>> rows_{1};
    int line_ = 0;
    int column_ = 0;
};

class TerminalTest : public ::testing::Test {
protected:
    void Serve(const std::string& bundled, std::uint64_t throttle = 0) {
        std::string error;
        auto scenario = testing::LoadScenarioFile(testing::BundledScenarioPath(bundled), &error);
        ASSERT_TRUE(scenario) << error;
        scenario->throttleBytesPerSecond = throttle;
        Serve(std::move(*scenario));
    }
    void Serve(testing::Scenario scenario) {
        service_ = std::make_unique<LocalShareService>(std::move(scenario));
        ASSERT_TRUE(service_->Start());
        testing::WriteFile(config_, "[service]\napi_base_url = \"" + service_->BaseUrl() +
                                        "\"\nshare_link_prefix = \"http://127.0.0.1\"\n"
                                        "[app]\ndata_dir = \"" +
                                        temp_.path() + "\"\n");
    }
    std::vector<std::string> Command(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(),
                         {ExecutableDir() + "/corvane-cli", "--config", config_});
        return arguments;
    }

    testing::TempDir temp_;
    std::string config_ = temp_.path() + "/corvane.toml";
    std::unique_ptr<LocalShareService> service_;
};

TEST_F(TerminalTest, TypedPasswordIsNotEchoed) {
    Serve("password.json");
    PtyProcess cli(Command({"resolve", service_->ShareLink()}));
    ASSERT_TRUE(cli.Started());
    ASSERT_TRUE(cli.ReadUntil("请输入提取密码", std::chrono::seconds(30))) << cli.Output();
    cli.TypeLine("x1y2");
    EXPECT_EQ(cli.Wait(), 0) << cli.Output();
    EXPECT_NE(cli.Output().find("整理完成.共解析2个文件"), std::string::npos) << cli.Output();
    EXPECT_EQ(cli.Output().find("x1y2"), std::string::npos) << cli.Output();
    // The position of the link requests is redrawn in place, and the line is
    // cleared before the next status.
    EXPECT_NE(cli.Output().find("\r\x1b[K当前状态:正在解析第4个文件\r\x1b[K当前状态:解析完成"),
              std::string::npos)
        << cli.Output();
}

TEST_F(TerminalTest, GetDrawsItsProgressBlockAndClearsIt) {
    // Slow enough for a few redraws while the files come in.
    Serve("plain.json", 4000);
    {
        PtyProcess resolve(Command({"resolve", service_->ShareLink()}));
        ASSERT_EQ(resolve.Wait(), 0) << resolve.Output();
    }
    PtyProcess get(Command({"get"}));
    ASSERT_EQ(get.Wait(), 0) << get.Output();
    const std::string& out = get.Output();
    // A block of running files and the total, redrawn in place (cursor up,
    // clear to the end), then the summary.
    EXPECT_NE(out.find("总计 "), std::string::npos) << out;
    EXPECT_NE(out.find("剩余 "), std::string::npos) << out;
    EXPECT_NE(out.find("\x1b[J"), std::string::npos) << out;
    EXPECT_NE(out.find("b.png"), std::string::npos) << out;
    EXPECT_NE(out.find("所有文件下载完成! 4 个完成, 0 个失败"), std::string::npos) << out;
    EXPECT_EQ(fs::file_size(temp_.path() + "/下载目录/docs/img/b.png"), 2048u);
}

TEST(DisplayWidthTest, WideCharactersTakeTwoColumnsAndCutsKeepCharactersWhole) {
    const struct {
        std::string text;
        int columns;
        int width;
        std::string fitted;
        std::string padded;
    } cases[] = {
        {"abc", 5, 3, "abc", "abc  "},
        {"下载目录", 8, 8, "下载目录", "下载目录"},
        {"下载目录", 7, 8, "下载...", "下载..."},
        {"a下载目录", 6, 9, "a下...", "a下..."},
        {"café", 4, 4, "café", "café"},
        {"\xff\xfe", 4, 2, "\xff\xfe", "\xff\xfe  "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cli::DisplayWidth(c.text), c.width) << c.text;
        EXPECT_EQ(cli::FitToWidth(c.text, c.columns), c.fitted) << c.text;
        EXPECT_EQ(cli::PadToWidth(c.text, c.columns), c.padded) << c.text;
        EXPECT_EQ(cli::DisplayWidth(c.padded), std::max(c.columns, cli::DisplayWidth(c.padded)));
    }
}

TEST_F(TerminalTest, ProgressBlockDrawsCleanlyAt60And80Columns) {
    std::string error;
    auto scenario = testing::ParseScenario(
        R"({"throttle_bytes_per_second": 40000, "items": [
            {"name": "这是一个相当长的中文文件名用来检查进度显示的宽度是否正确.bin", "size": 40000},
            {"name": "short.bin", "size": 40000},
            {"name": "混合Mixed名字-with-ASCII-and-中文-characters-and-a-long-tail.dat", "size": 40000},
            {"name": "第四个文件.txt", "size": 40000},
            {"name": "fifth-file-with-a-rather-long-plain-ascii-name-to-cut.bin", "size": 40000}]})",
        &error);
    ASSERT_TRUE(scenario) << error;
    Serve(std::move(*scenario));
    {
        PtyProcess resolve(Command({"resolve", service_->ShareLink()}));
        ASSERT_EQ(resolve.Wait(), 0) << resolve.Output();
    }
    for (unsigned short width : {60, 80}) {
        fs::remove_all(temp_.path() + "/下载目录");
        PtyProcess get(Command({"get"}), width);
        ASSERT_EQ(get.Wait(), 0) << get.Output();
        const std::string& out = get.Output();
        EXPECT_NE(out.find("总计 "), std::string::npos) << out;
        EXPECT_NE(out.find("中文"), std::string::npos) << out;
        Screen screen(width);
        screen.Play(out);
        // What stays on the screen is the files and the summary: no stale
        // row of the block. (A block line that wrapped would leave its first
        // row behind; the long "完成" paths may wrap, they are not redrawn.)
        const std::string text = screen.Text();
        for (const char* stale : {"总计", "%", "B/s"})
            EXPECT_EQ(text.find(stale), std::string::npos) << width << ": " << stale << "\n"
                                                           << text;
        std::size_t finished = 0;
        for (std::size_t at = text.find("完成 "); at != std::string::npos;
             at = text.find("完成 ", at + 1))
            ++finished;
        EXPECT_EQ(finished, 5u) << text;
        EXPECT_NE(text.find("所有文件下载完成! 5 个完成, 0 个失败"), std::string::npos) << text;
    }
}

TEST_F(TerminalTest, DumbTerminalGetsPlainLines) {
    Serve("plain.json");
    {
        PtyProcess resolve(Command({"resolve", service_->ShareLink()}));
        ASSERT_EQ(resolve.Wait(), 0) << resolve.Output();
    }
    std::vector<std::string> command = Command({"get"});
    command.insert(command.begin(), {"/usr/bin/env", "TERM=dumb"});
    PtyProcess get(command);
    ASSERT_EQ(get.Wait(), 0) << get.Output();
    EXPECT_EQ(get.Output().find("\x1b["), std::string::npos) << get.Output();
    EXPECT_NE(get.Output().find("所有文件下载完成! 4 个完成"), std::string::npos) << get.Output();
}

TEST_F(TerminalTest, CaptchaIsDrawnAndRFetchesANewOne) {
    Serve("download_captcha.json");
    PtyProcess cli(Command({"resolve", service_->ShareLink()}), 80);
    ASSERT_TRUE(cli.ReadUntil("请输入验证码 (r 换一张)", std::chrono::seconds(30))) << cli.Output();
    // The picture as block characters in 256 colours, and the file.
    EXPECT_NE(cli.Output().find("\x1b[38;5;"), std::string::npos) << cli.Output();
    EXPECT_NE(cli.Output().find("验证码图片: " + temp_.path() + "/captcha.png"), std::string::npos);
    const auto pictures = [&] {
        int n = 0;
        for (const auto& request : service_->Requests()) n += request.path == "/genimage";
        return n;
    };
    EXPECT_EQ(pictures(), 1);
    const std::size_t first = cli.Output().size();
    cli.TypeLine("r");
    ASSERT_TRUE(cli.ReadUntil("请输入验证码 (r 换一张)", std::chrono::seconds(30), first))
        << cli.Output();
    cli.TypeLine("k7wq");
    EXPECT_EQ(cli.Wait(), 0) << cli.Output();
    EXPECT_EQ(pictures(), 2);
}

// Giving up at the password question restores the terminal, whichever way.
TEST_F(TerminalTest, InterruptAtThePasswordRestoresTheTerminal) {
    Serve("password.json");
    for (const bool terminate : {false, true}) {
        PtyProcess cli(Command({"resolve", service_->ShareLink()}));
        ASSERT_TRUE(cli.ReadUntil("请输入提取密码", std::chrono::seconds(30))) << cli.Output();
        EXPECT_FALSE(cli.Echoes());
        const auto giveUp = [&] {
            if (terminate)
                cli.Signal(SIGTERM);
            else
                cli.Type("x1\x03");
        };
        // Once is enough, whenever it lands: also between the prompt and the
        // start of the wait for the answer.
        giveUp();
        EXPECT_TRUE(cli.EndsWithin(std::chrono::seconds(20))) << cli.Output();
        EXPECT_EQ(cli.Wait(), 130) << cli.Output();
        EXPECT_TRUE(cli.Echoes()) << (terminate ? "SIGTERM" : "Ctrl-C");
    }
}

// A whole browser "Cookie:" header is long: pasted at the hidden question it
// arrives whole, and nothing of it is echoed.
TEST_F(TerminalTest, LoginTakesAWholeBrowserHeaderWithoutEcho) {
    Serve("demo.json");
    std::string header = "Cookie: ";
    for (int i = 0; header.size() < 2500; ++i)
        header += "Hm_lvt_" + std::to_string(i) + "=" + std::string(40, 'a') + "; ";
    header +=
        "BDUSS=corvane-demo-bduss-0123456789abcdef; STOKEN=corvane-demo-stoken-fedcba9876543210";
    PtyProcess cli(Command({"login"}));
    ASSERT_TRUE(cli.ReadUntil("Cookie", std::chrono::seconds(30))) << cli.Output();
    EXPECT_FALSE(cli.Echoes());
    cli.TypeLine(header);
    EXPECT_EQ(cli.Wait(), 0) << cli.Output();
    EXPECT_NE(cli.Output().find("已登录: corvane_demo"), std::string::npos) << cli.Output();
    EXPECT_EQ(cli.Output().find("corvane-demo-stoken"), std::string::npos);
}

TEST_F(TerminalTest, CtrlZAtThePasswordAsksAgainWithoutEcho) {
    Serve("password.json");
    PtyProcess cli(Command({"resolve", service_->ShareLink()}));
    ASSERT_TRUE(cli.ReadUntil("请输入提取密码", std::chrono::seconds(30))) << cli.Output();
    const std::size_t first = cli.Output().size();
    // A session leader's process group is orphaned, so the stop itself is
    // dropped; the question comes again, with echo off again. One Ctrl-Z,
    // whenever it lands.
    cli.Type("\x1a");
    ASSERT_TRUE(cli.ReadUntil("请输入提取密码", std::chrono::seconds(20), first)) << cli.Output();
    EXPECT_FALSE(cli.Echoes());
    cli.TypeLine("x1y2");
    EXPECT_EQ(cli.Wait(), 0) << cli.Output();
    EXPECT_EQ(cli.Output().find("x1y2"), std::string::npos) << cli.Output();
}

}  // namespace
}  // namespace corvane
