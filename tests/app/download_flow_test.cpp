#include "app/download_flow.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/share_tree.h"
#include "tests/app/fake_engine.h"
#include "tests/app/temp_dir.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::WriteFile;

class LoopTimer : public MonitorTimer {
public:
    int Period() const override { return period; }
    void SetPeriod(int milliseconds) override { period = milliseconds; }
    int period = 0;
};

class NoStatus : public StatusSink {
public:
    void ShowStatus(const std::string&) override {}
    void SetStatusText(const std::string&) override {}
};

// A fake engine whose tasks may end otherwise than paused when stopped: the
// file was whole, or its server failed, before the stop arrived.
class SettlingEngine : public testing::FakeEngine {
public:
    void StopTask(std::int32_t handle) override {
        FakeEngine::StopTask(handle);
        if (const auto it = afterStop.find(handle); it != afterStop.end())
            tasks[handle].stat = it->second;
    }
    std::int32_t CreateTask(const void* record) override {
        const std::int32_t handle = FakeEngine::CreateTask(record);
        return tasks[handle].url == "http://h/refused" ? 0 : handle;
    }
    std::map<std::int32_t, std::int32_t> afterStop;
};

class DownloadFlowTest : public ::testing::Test {
protected:
    DownloadFlowTest() {
        flow.SetRequestWaitHook([] {});
    }
    // Plans files into their partial folders, as the front ends do.
    std::vector<DownloadRequest> Plan(const std::vector<std::string>& names) {
        std::vector<DownloadRequest> requests;
        for (const std::string& name : names)
            requests.push_back({"http://h/" + name, folders.downloadsFolder + "/", name});
        return commands.PlanDownloads(requests, false).queue;
    }
    std::string Target(const std::string& name) const {
        return folders.downloadsFolder + "/" + name;
    }

    testing::TempDir temp;
    AppFolders folders = MakeAppFolders(temp.path());
    FileCommands commands{folders, "", ""};
    SettlingEngine engine;
    LoopTimer timer;
    NoStatus status;
    DownloadList list{engine, timer, status};
    std::vector<DownloadEvent> events;
    DownloadFlow flow{list, engine, commands,
                      [this](const DownloadEvent& event) { events.push_back(event); }};
};

// Pausing everything (Ctrl-C, closing the window) meets files that end
// meanwhile: each is completed or reported, none is dropped.
TEST_F(DownloadFlowTest, FilesThatEndWhilePausingAreCompletedOrReported) {
    const std::vector<DownloadRequest> queue = Plan({"done.bin", "broken.bin", "slow.bin"});
    ASSERT_EQ(queue.size(), 3u);
    flow.Queue(queue);
    flow.Run();
    WriteFile(fs::path(queue[0].saveFolder) / "done.bin", "whole");
    engine.afterStop[101] = XL_STAT_FINISHED;
    engine.afterStop[102] = XL_STAT_FAILED;
    engine.tasks[102].failCode = 9;  // disk full: no probe of the link needed

    int waits = 0;
    flow.PauseAllAndSettle([&waits](int) { ++waits; });

    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, DownloadEvent::Kind::Finished);
    EXPECT_EQ(events[0].target, Target("done.bin"));
    EXPECT_EQ(ReadFile(Target("done.bin")), "whole");
    EXPECT_FALSE(fs::exists(queue[0].saveFolder));
    EXPECT_EQ(events[1].kind, DownloadEvent::Kind::Failed);
    EXPECT_EQ(events[1].row.saveFolder, folders.downloadsFolder);  // as the user knows it
    EXPECT_EQ(events[1].row.fileName, "broken.bin");
    EXPECT_EQ(events[1].reason.rfind("磁盘空间不足", 0), 0u) << events[1].reason;
    // The rest stays listed, paused, for the task list a restart reads.
    ASSERT_EQ(list.Rows().size(), 1u);
    EXPECT_EQ(list.Rows()[0].fileName, "slow.bin");
    EXPECT_EQ(list.Unfinished().size(), 1u);
    EXPECT_EQ(waits, 0);  // settled at once: no waiting
}

TEST_F(DownloadFlowTest, PausingWaitsForTasksStillStoppingAndGivesUpInTime) {
    flow.Queue(Plan({"a.bin"}));
    flow.Run();
    engine.afterStop[101] = XL_STAT_STOP_PENDING;
    int waits = 0;
    flow.PauseAllAndSettle(
        [&](int) {
            if (++waits == 3) engine.tasks[101].stat = XL_STAT_PAUSED;
        },
        60000);
    EXPECT_EQ(waits, 3);
    // One that never settles is left after the limit.
    engine.tasks[101].stat = XL_STAT_STOP_PENDING;
    engine.afterStop[101] = XL_STAT_STOP_PENDING;
    flow.PauseAllAndSettle([](int) {}, 0);
    EXPECT_EQ(list.Rows().size(), 1u);
    EXPECT_TRUE(events.empty());
}

TEST_F(DownloadFlowTest, AFinishedFileThatCannotTakeItsPlaceIsReported) {
    const std::vector<DownloadRequest> queue = Plan({"a.bin", "b.bin"});
    flow.Queue(queue);
    // The note naming its target is gone: the file has no place to go.
    engine.tasks[101].stat = XL_STAT_FINISHED;
    fs::remove(queue[0].saveFolder + ".target");
    flow.Run();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, DownloadEvent::Kind::Failed);
    EXPECT_NE(events[0].reason.find("找不到下载的目标位置"), std::string::npos) << events[0].reason;
}

TEST_F(DownloadFlowTest, ATaskTheEngineRefusesFailsAtOnce) {
    flow.Queue({{"http://h/refused", folders.downloadsFolder, "x.bin"}});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, DownloadEvent::Kind::Failed);
    EXPECT_FALSE(events[0].reason.empty());
    EXPECT_TRUE(list.Rows().empty());
    const MonitorReport report = flow.Run();
    EXPECT_TRUE(report.completed);
    EXPECT_EQ(report.tally.failed, 1);
}

}  // namespace
}  // namespace corvane
