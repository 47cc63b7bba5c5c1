// `corvane-cli get --engine aria2` against a real aria2c daemon.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "support/settings.h"
#include "tests/cli/child_process.h"
#include "tests/common/temp_dir.h"
#include "tests/rpc/aria2_daemon.h"
#include "tools/share_service.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::Aria2Daemon;
using testing::ChildProcess;
using testing::LocalShareService;
using testing::ReadFile;
using testing::WriteFile;

constexpr const char* kSecret = "cli-token-7f3a";

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class RpcCliTest : public ::testing::Test {
protected:
    void Serve(testing::Scenario scenario) {
        scenario_ = scenario;
        service_ = std::make_unique<LocalShareService>(std::move(scenario));
        ASSERT_TRUE(service_->Start());
        fs::create_directories(temp_.path() + "/daemon");
        daemon_ = std::make_unique<Aria2Daemon>(temp_.path() + "/daemon", kSecret);
        ASSERT_TRUE(daemon_->Start());
        WriteSettings(kSecret);
    }
    // dir: the daemon's own folder; empty: it writes our local paths.
    void WriteSettings(const std::string& secret, mode_t mode = 0600, const std::string& dir = {}) {
        WriteFile(config_,
                  "[service]\napi_base_url = \"" + service_->BaseUrl() +
                      "\"\nshare_link_prefix = \"http://127.0.0.1\"\n[app]\ndata_dir = \"" +
                      temp_.path() + "\"\n[aria2]\nendpoints = [\"" + daemon_->Url() +
                      "\"]\nsecret = \"" + secret + "\"\n" +
                      (dir.empty() ? std::string() : "dir = \"" + dir + "\"\n"));
        ::chmod(config_.c_str(), mode);
    }
    int Cli(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(),
                         {ExecutableDir() + "/corvane-cli", "--config", config_});
        ChildProcess child(arguments, "");
        const int code = child.Wait(std::chrono::seconds(120));
        out_ = child.Out();
        err_ = child.Err();
        return code;
    }
    void ExpectDownloaded(const std::string& folder = {}) {
        for (const auto& file : testing::ListFiles(scenario_)) {
            const fs::path local = fs::path(folder.empty() ? downloads_ : folder) / file.localPath;
            ASSERT_TRUE(fs::exists(local)) << local;
            EXPECT_TRUE(ReadFile(local) == testing::FileBytes(file.fs_id, 0, file.size)) << local;
        }
    }
    int FileRequests() const {
        int count = 0;
        for (const auto& request : service_->Requests())
            if (request.path.rfind("/file/", 0) == 0) ++count;
        return count;
    }

    testing::TempDir temp_;
    std::string config_ = temp_.path() + "/corvane.toml";
    std::string downloads_ = temp_.path() + "/下载目录";
    testing::Scenario scenario_;
    std::unique_ptr<LocalShareService> service_;
    std::unique_ptr<Aria2Daemon> daemon_;
    std::string out_, err_;
};

TEST_F(RpcCliTest, GetThroughTheDaemon) {
    Serve(testing::GenerateShare(2, 4, 40 * 1024));
    ASSERT_EQ(Cli({"resolve", service_->ShareLink()}), 0) << err_;
    ASSERT_EQ(Cli({"get", "--engine", "aria2"}), 0) << err_;
    ExpectDownloaded();
    EXPECT_FALSE(Contains(out_ + err_, kSecret));
}

TEST_F(RpcCliTest, SettingsAndTokenErrors) {
    Serve(testing::GenerateShare(1, 1, 1024));
    ASSERT_EQ(Cli({"resolve", service_->ShareLink()}), 0) << err_;
    // A token in a file others may read is refused, as ssh refuses such keys.
    WriteSettings(kSecret, 0644);
    EXPECT_EQ(Cli({"get", "--engine", "aria2"}), 2);
    EXPECT_TRUE(Contains(err_, "chmod 600")) << err_;
    EXPECT_FALSE(Contains(out_ + err_, kSecret));
    // A wrong token is named as such, and not shown.
    WriteSettings("wrong-token-1234");
    EXPECT_EQ(Cli({"get", "--engine", "aria2"}), 1);
    EXPECT_TRUE(Contains(err_, "令牌")) << err_;
    EXPECT_FALSE(Contains(out_ + err_, "wrong-token-1234"));
    EXPECT_EQ(Cli({"get", "--engine", "carrier-pigeon"}), 2);
}

// A daemon with a folder of its own (a NAS): every file lands there under the
// share's tree, straight at its name, and nothing is written or left here.
// A second get knows the files as done without asking anyone; --force
// fetches them again.
TEST_F(RpcCliTest, GetOntoADaemonWithItsOwnFolder) {
    Serve(testing::GenerateShare(2, 3, 20 * 1024));
    const std::string disk = temp_.path() + "/nas/downloads";
    WriteSettings(kSecret, 0600, disk);
    ASSERT_EQ(Cli({"resolve", service_->ShareLink()}), 0) << err_;
    ASSERT_EQ(Cli({"get", "--engine", "aria2"}), 0) << err_;
    ExpectDownloaded(disk);
    EXPECT_TRUE(Contains(out_, "完成 " + disk + "/")) << out_;
    EXPECT_TRUE(Contains(err_, "下载目录: " + disk)) << err_;
    EXPECT_FALSE(fs::exists(downloads_) && !fs::is_empty(downloads_));
    EXPECT_FALSE(fs::exists(temp_.path() + "/.未完成下载"));
    for (const auto& entry : fs::recursive_directory_iterator(disk))
        EXPECT_NE(entry.path().extension(), ".aria2") << entry.path();

    service_->ClearRequests();
    ASSERT_EQ(Cli({"get", "--engine", "aria2"}), 0) << err_;
    EXPECT_EQ(FileRequests(), 0);
    EXPECT_TRUE(Contains(out_, "此前已下载")) << out_;

    // A file the daemon lost is fetched again only when asked to.
    const auto first = testing::ListFiles(scenario_).front();
    fs::resize_file(fs::path(disk) / first.localPath, 10);
    ASSERT_EQ(Cli({"get", "--engine", "aria2", "--force"}), 0) << err_;
    EXPECT_GE(FileRequests(), static_cast<int>(testing::ListFiles(scenario_).size()));
    ExpectDownloaded(disk);
}

}  // namespace
}  // namespace corvane
