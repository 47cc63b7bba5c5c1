#include "app/download_list.h"

#include <gtest/gtest.h>

#include "tests/app/fake_engine.h"

namespace corvane {
namespace {

using Calls = std::vector<std::string>;

class FakeTimer : public MonitorTimer {
public:
    int Period() const override { return period; }
    void SetPeriod(int milliseconds) override { period = milliseconds; }
    int period = 0;
};

class FakeStatus : public StatusSink {
public:
    void ShowStatus(const std::string& message) override { shown.push_back(message); }
    void SetStatusText(const std::string& text) override { text_ = text; }
    std::vector<std::string> shown;
    std::string text_;
};

class DownloadListTest : public ::testing::Test {
protected:
    std::vector<DownloadRequest> Requests(int count) {
        std::vector<DownloadRequest> requests;
        for (int i = 1; i <= count; ++i)
            requests.push_back({"http://h/file/" + std::to_string(i), "/d/下载目录/",
                                "文件" + std::to_string(i) + ".bin"});
        return requests;
    }
    std::vector<std::string> States() const {
        std::vector<std::string> states;
        for (const auto& row : list.Rows()) states.push_back(row.state);
        return states;
    }

    testing::FakeEngine engine;
    FakeTimer timer;
    FakeStatus status;
    DownloadList list{engine, timer, status};
};

TEST_F(DownloadListTest, SixFilesStartFourAndKeepTheFirstFourRunning) {
    list.QueueDownloads(Requests(6));
    EXPECT_EQ(engine.TakeCalls(), (Calls{"start 101", "start 102", "start 103", "start 104"}));
    EXPECT_EQ(timer.period, 1000);
    ASSERT_EQ(list.Rows().size(), 6u);
    EXPECT_EQ(list.Rows()[0].fileName, "文件1.bin");
    const auto& task = engine.tasks.at(101);
    EXPECT_EQ(task.url, "http://h/file/1");
    EXPECT_EQ(task.saveFolder, "/d/下载目录/");
    EXPECT_TRUE(task.resume);
    EXPECT_TRUE(task.noRename);

    EXPECT_FALSE(list.DownloadMonitor().completed);
    EXPECT_EQ(States(), (std::vector<std::string>{"下载中", "下载中", "下载中", "下载中", "暂停中",
                                                  "暂停中"}));
    EXPECT_EQ(list.Rows()[5].handle, "106");
    EXPECT_EQ(status.text_, "当前状态:文件下载中......");

    // The second task finishes: its row goes, and the run after next starts
    // the task that moved up to row 4.
    engine.tasks[102].stat = XL_STAT_FINISHED;
    engine.tasks[102].totalSize = 2048;
    const MonitorReport finished = list.DownloadMonitor();
    EXPECT_EQ(finished.outcome, MonitorReport::Finished);
    EXPECT_EQ(finished.row.fileName, "文件2.bin");
    EXPECT_EQ(finished.row.totalSize, 2048);
    EXPECT_EQ(list.TaskHandles(), (std::vector<std::int32_t>{101, 103, 104, 105, 106}));
    engine.TakeCalls();
    list.DownloadMonitor();
    EXPECT_EQ(engine.TakeCalls(), Calls{"start 105"});
    EXPECT_EQ(list.Rows()[3].state, "暂停中");  // written before the start shows
    list.DownloadMonitor();
    EXPECT_EQ(list.Rows()[3].state, "下载中");
}

TEST_F(DownloadListTest, ATaskWithAClientGetsItsUserAgentAndConnections) {
    std::vector<DownloadRequest> requests = Requests(2);
    requests[1].userAgent = "pan.baidu.com";
    requests[1].connections = 1;
    list.QueueDownloads(requests);
    EXPECT_TRUE(engine.tasks.at(101).userAgent.empty());
    EXPECT_EQ(engine.tasks.at(102).userAgent, u"pan.baidu.com");
    EXPECT_EQ(engine.tasks.at(102).connections, 1);
}

TEST_F(DownloadListTest, JobsSetsHowManyRun) {
    list.SetJobs(2);
    list.QueueDownloads(Requests(3));
    EXPECT_EQ(engine.TakeCalls(), (Calls{"start 101", "start 102"}));
}

TEST_F(DownloadListTest, UserPauseHoldsARowAmongTheFirstFour) {
    list.QueueDownloads(Requests(2));
    list.DownloadMonitor();
    list.OnMenuCommand(1, kDownloadMenuPause);
    EXPECT_EQ(list.Rows()[0].userPause, 1);
    list.DownloadMonitor();
    list.DownloadMonitor();
    engine.TakeCalls();
    list.DownloadMonitor();
    EXPECT_EQ(engine.TakeCalls(), Calls{});  // not restarted
    EXPECT_EQ(list.Rows()[0].state, "暂停中");

    list.OnMenuCommand(1, kDownloadMenuStart);
    EXPECT_EQ(engine.TakeCalls(), Calls{"start 101"});
    EXPECT_EQ(list.Rows()[0].userPause, 1);  // the mark stays
}

TEST_F(DownloadListTest, CommandsOnAnUnrefreshedRowActOnHandleZero) {
    list.QueueDownloads(Requests(1));
    engine.TakeCalls();
    list.OnMenuCommand(1, kDownloadMenuPause);
    list.OnMenuCommand(1, kDownloadMenuRestart);
    EXPECT_EQ(engine.TakeCalls(), (Calls{"stop 0", "start 0"}));
}

TEST_F(DownloadListTest, DeleteCurrentTaskRemovesRowHandleAndTask) {
    list.QueueDownloads(Requests(3));
    list.DownloadMonitor();
    engine.TakeCalls();
    list.OnMenuCommand(2, kDownloadMenuDelete);
    EXPECT_EQ(engine.TakeCalls(), (Calls{"forcestop 102", "delete 102"}));
    EXPECT_EQ(list.TaskHandles(), (std::vector<std::int32_t>{101, 103}));
    ASSERT_EQ(list.Rows().size(), 2u);
    EXPECT_EQ(list.Rows()[1].fileName, "文件3.bin");
}

TEST_F(DownloadListTest, DeleteAllStopsEveryTaskAndEmptiesTheList) {
    list.QueueDownloads(Requests(5));
    list.DownloadMonitor();
    engine.TakeCalls();
    list.OnMenuCommand(0, kDownloadMenuDeleteAll);
    const Calls calls = engine.TakeCalls();
    for (int handle = 101; handle <= 105; ++handle) {
        EXPECT_NE(std::find(calls.begin(), calls.end(), "forcestop " + std::to_string(handle)),
                  calls.end());
        EXPECT_TRUE(engine.tasks[handle].deleted) << handle;
    }
    EXPECT_TRUE(list.TaskHandles().empty());
    const MonitorReport report = list.DownloadMonitor();
    EXPECT_TRUE(report.completed);
    EXPECT_TRUE(list.Rows().empty());
    EXPECT_EQ(timer.period, 0);
    EXPECT_EQ(status.shown.back(), "所有文件下载完成!");
}

TEST_F(DownloadListTest, FailedTaskLeavesWithoutMessageAndLastOneCompletes) {
    list.QueueDownloads(Requests(1));
    list.DownloadMonitor();
    engine.tasks[101].stat = XL_STAT_FAILED;
    const MonitorReport report = list.DownloadMonitor();
    EXPECT_EQ(report.outcome, MonitorReport::Failed);
    EXPECT_EQ(report.row.fileName, "文件1.bin");
    EXPECT_TRUE(report.completed);
    EXPECT_EQ(status.shown, std::vector<std::string>{"所有文件下载完成!"});
}

TEST_F(DownloadListTest, PauseAllMarksEveryRow) {
    list.QueueDownloads(Requests(2));
    list.DownloadMonitor();
    engine.TakeCalls();
    list.OnMenuCommand(0, kDownloadMenuPauseAll);
    EXPECT_EQ(engine.TakeCalls(), (Calls{"stop 101", "stop 102"}));
    for (const auto& row : list.Rows()) EXPECT_EQ(row.userPause, 1);
}

TEST_F(DownloadListTest, CellsShowSizeSpeedAndPercent) {
    list.QueueDownloads(Requests(1));
    engine.tasks[101].totalSize = 1610612736;
    engine.tasks[101].speed = 1536;
    engine.tasks[101].percent = 0.5f;
    list.DownloadMonitor();
    const DownloadRow& row = list.Rows()[0];
    EXPECT_EQ(row.size, "1.50GB");
    EXPECT_EQ(row.speed, "1.5KB/S");
    EXPECT_EQ(row.percent, "50.00%");
}

TEST(DownloadListTexts, SizeSpeedAndPercentFormats) {
    const struct {
        std::int64_t bytes;
        const char* text;
    } sizes[] = {{0, "0.00MB"},
                 {1073741824, "1.00GB"},
                 {1073741823, "1024.00MB"},
                 {1610612736, "1.50GB"},
                 {5242880, "5.00MB"}};
    for (const auto& c : sizes) EXPECT_EQ(DownloadList::SizeText(c.bytes), c.text) << c.bytes;

    const struct {
        std::int32_t speed;
        const char* text;
    } speeds[] = {{0, "0KB/S"},          {1536, "1.5KB/S"}, {1048576, "1MB/S"},
                  {1048575, "1024KB/S"}, {3072, "3KB/S"},   {1024 * 1024 * 5 / 2, "2.5MB/S"},
                  {1034, "1.01KB/S"}};
    for (const auto& c : speeds) EXPECT_EQ(DownloadList::SpeedText(c.speed), c.text) << c.speed;

    EXPECT_EQ(DownloadList::PercentText(0.5f), "50.00%");
    EXPECT_EQ(DownloadList::PercentText(0.0f), "0.00%");
    EXPECT_EQ(DownloadList::PercentText(1.0f), "100.00%");
}

}  // namespace
}  // namespace corvane
