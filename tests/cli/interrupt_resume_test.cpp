// Ctrl-C during `corvane-cli get` pauses the downloads with either engine,
// and the next get resumes the partial files instead of starting over.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/settings.h"
#include "tests/cli/child_process.h"
#include "tests/common/net_support.h"
#include "tests/common/temp_dir.h"
#include "tests/rpc/aria2_daemon.h"
#include "tools/share_service.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::LocalShareService;
using testing::ReadFile;

constexpr const char* kSecret = "cli-token-7f3a";

struct Engine {
    const char* name;
    std::vector<std::string> get;  // the get command with its engine
    bool daemon = false;           // an aria2c daemon does the work
    std::function<testing::Scenario()> share;
    // The daemon's own folders to try besides ours (a NAS); none for ours only.
    std::vector<std::string> otherDisks;
    bool partsAside = false;  // unfinished files never sit under their own name
};

testing::Scenario OneSlowFile() {
    std::string error;
    auto scenario = testing::ParseScenario(
        R"({"throttle_bytes_per_second": 262144, "items": [{"name": "slow.bin", "size": 786432}]})",
        &error);
    EXPECT_TRUE(scenario) << error;
    return scenario ? std::move(*scenario) : testing::Scenario{};
}

testing::Scenario TwoSlowFiles() {
    testing::Scenario scenario = testing::GenerateShare(1, 2, 768 * 1024);
    scenario.throttleBytesPerSecond = 256 * 1024;
    return scenario;
}

class InterruptResume : public ::testing::TestWithParam<Engine> {
protected:
    void SetUp() override {
        scenario_ = GetParam().share();
        service_ = std::make_unique<LocalShareService>(scenario_);
        ASSERT_TRUE(service_->Start());
        if (GetParam().daemon) {
            fs::create_directories(temp_ / "daemon");
            daemon_ = std::make_unique<testing::Aria2Daemon>((temp_ / "daemon").string(), kSecret);
            ASSERT_TRUE(daemon_->Start());
        }
        WriteSettings({});
    }
    // disk: the daemon's own folder; empty: downloads land in ours.
    void WriteSettings(const std::string& disk) {
        std::string text = "[service]\napi_base_url = \"" + service_->BaseUrl() +
                           "\"\nshare_link_prefix = \"http://127.0.0.1\"\n[app]\ndata_dir = \"" +
                           temp_.path() + "\"\n";
        if (daemon_) {
            text += "[aria2]\nendpoints = [\"" + daemon_->Url() + "\"]\nsecret = \"" + kSecret +
                    "\"\n" + (disk.empty() ? std::string() : "dir = \"" + disk + "\"\n");
        }
        testing::WriteFile(config_, text);
        ::chmod(config_.c_str(), 0600);  // the token is refused in a file others may read
    }
    std::vector<std::string> Command(const std::vector<std::string>& arguments) const {
        std::vector<std::string> command = {ExecutableDir() + "/corvane-cli", "--config", config_};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return command;
    }
    int Cli(const std::vector<std::string>& arguments) {
        ChildProcess child(Command(arguments), "");
        const int code = child.Wait(std::chrono::seconds(120));
        err_ = child.Err();
        return code;
    }
    int FileRequests() const {
        int count = 0;
        for (const auto& request : service_->Requests())
            if (request.path.rfind("/file/", 0) == 0) ++count;
        return count;
    }
    // The first control file below the temp folder, as it is now: the engine
    // rewrites it each second while its file arrives.
    std::string ControlFile() const {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(temp_.path(), ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            if (it->path().extension() == ".aria2") return ReadFile(it->path());
        return {};
    }
    void ExpectDownloaded(const std::string& disk) {
        for (const auto& file : testing::ListFiles(scenario_)) {
            const fs::path local = fs::path(disk.empty() ? downloads_ : disk) / file.localPath;
            ASSERT_TRUE(fs::exists(local)) << local;
            EXPECT_TRUE(ReadFile(local) == testing::FileBytes(file.fs_id, 0, file.size)) << local;
        }
    }

    testing::TempDir temp_;
    std::string config_ = temp_.path() + "/corvane.toml";
    std::string downloads_ = temp_.path() + "/下载目录";
    testing::Scenario scenario_;
    std::unique_ptr<LocalShareService> service_;
    std::unique_ptr<testing::Aria2Daemon> daemon_;
    std::string err_;
};

TEST_P(InterruptResume, InterruptPausesAndTheNextGetResumes) {
    const Engine& engine = GetParam();
    ASSERT_EQ(Cli({"resolve", service_->ShareLink()}), 0) << err_;
    std::vector<std::string> disks = {std::string()};
    for (const std::string& other : engine.otherDisks) disks.push_back(temp_.path() + other);
    for (const std::string& disk : disks) {
        SCOPED_TRACE(disk);
        WriteSettings(disk);
        service_->ClearRequests();
        {
            ChildProcess child(Command(engine.get), "");
            testsupport::WaitFor([&] { return FileRequests() > 0; }, std::chrono::seconds(20),
                                 std::chrono::milliseconds(20));
            // Progress is recorded, so there is something to resume.
            std::string first;
            ASSERT_TRUE(testsupport::WaitFor([&] { return !(first = ControlFile()).empty(); },
                                             std::chrono::seconds(20)))
                << "no control file";
            ASSERT_TRUE(testsupport::WaitFor(
                [&] {
                    const std::string now = ControlFile();
                    return !now.empty() && now != first;
                },
                std::chrono::seconds(20)))
                << "no progress recorded";
            child.Signal(SIGINT);
            EXPECT_EQ(child.Wait(std::chrono::seconds(20)), 130) << child.Err();
            EXPECT_NE(child.Err().find("已暂停"), std::string::npos) << child.Err();
            if (engine.partsAside) {
                for (const auto& file : testing::ListFiles(scenario_))
                    EXPECT_FALSE(fs::exists(fs::path(downloads_) / file.localPath));
            }
        }
        service_->ClearRequests();
        ASSERT_EQ(Cli(engine.get), 0) << err_;
        ExpectDownloaded(disk);
        // The second run asked only for what was missing.
        bool resumed = false;
        for (const auto& request : service_->Requests()) {
            auto range = request.headers.find("range");
            if (range != request.headers.end() && range->second.rfind("bytes=0-", 0) != 0)
                resumed = true;
        }
        EXPECT_TRUE(resumed);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Engines, InterruptResume,
    ::testing::Values(Engine{"builtin", {"get"}, false, OneSlowFile, {}, true},
                      // Ctrl-C leaves aria2's control files on this disk or
                      // on the daemon's.
                      Engine{"aria2", {"get", "--engine", "aria2"}, true, TwoSlowFiles, {"/nas"}}),
    [](const ::testing::TestParamInfo<Engine>& each) { return std::string(each.param.name); });

}  // namespace
}  // namespace corvane
