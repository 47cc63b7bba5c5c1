// corvane-cli at a terminal: the password is typed without echo, and get
// draws its live progress block.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/settings.h"
#include "tests/app/temp_dir.h"
#include "tests/cli/pty_process.h"
#include "tools/share_service.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::LocalShareService;
using testing::PtyProcess;

class TerminalTest : public ::testing::Test {
protected:
    void Serve(const std::string& bundled, std::uint64_t throttle = 0) {
        std::string error;
        auto scenario = testing::LoadScenarioFile(testing::BundledScenarioPath(bundled), &error);
        ASSERT_TRUE(scenario) << error;
        scenario->throttleBytesPerSecond = throttle;
        service_ = std::make_unique<LocalShareService>(std::move(*scenario));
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

}  // namespace
}  // namespace corvane
