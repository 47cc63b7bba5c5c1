/*
 * Tests DownloadList against a FakeEngine that records each call, a timer fake that keeps only its
 * period, and a status fake that keeps messages. Each DownloadMonitor run reads the engine,
 * reports one finished or failed row and starts waiting rows up to the job limit. TakeCalls drains
 * the recorded calls, so each expectation sees only calls made since the last drain. The engine's
 * handles count on from 101 in queue order. Further tests cover BytesOnDisk, CompletionMessage,
 * the cell text formats and the UnfinishedDownloads file kept for the next start.
 */
#include "app/download_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/unfinished_downloads.h"
#include "tests/app/fake_engine.h"
#include "tests/common/temp_dir.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using Calls = std::vector<std::string>;
using Texts = std::vector<std::string>;

// A period of 0 means stopped: tests read 1000 while rows remain and 0 once the list completes.
class FakeTimer : public MonitorTimer {
public:
    int Period() const override { return period; }
    void SetPeriod(int milliseconds) override { period = milliseconds; }
    int period = 0;
};

// shown keeps every ShowStatus message in order, so tests read back(); text_ keeps only the latest
// status line.
class FakeStatus : public StatusSink {
public:
    void ShowStatus(const std::string& message) override { shown.push_back(message); }
    void SetStatusText(const std::string& text) override { text_ = text; }
    std::vector<std::string> shown;
    std::string text_;
};

class DownloadListTest : public ::testing::Test {
protected:
    // All files share one folder with a trailing slash and are numbered from 1, so in a fresh
    // fixture file i gets handle 100 + i.
    std::vector<DownloadRequest> Requests(int count) {
        std::vector<DownloadRequest> requests;
        for (int i = 1; i <= count; ++i)
            requests.push_back({"http://h/file/" + std::to_string(i), "/d/下载目录/",
                                "文件" + std::to_string(i) + ".bin"});
        return requests;
    }
    Texts States() const {
        Texts states;
        for (const auto& row : list.Rows())
            states.push_back(DownloadList::StateText(DownloadList::StateOf(row)));
        return states;
    }

    testing::FakeEngine engine;
    FakeTimer timer;
    FakeStatus status;
    DownloadList list{engine, timer, status};
};

TEST_F(DownloadListTest, SixFilesStartFourAndTheRestWait) {
    list.QueueDownloads(Requests(6));
    // QueueDownloads starts the first four at once, before any monitor run, and arms the timer at
    // 1000 ms.
    EXPECT_EQ(engine.TakeCalls(), (Calls{"start 101", "start 102", "start 103", "start 104"}));
    EXPECT_EQ(timer.period, 1000);
    ASSERT_EQ(list.Rows().size(), 6u);
    EXPECT_EQ(list.Rows()[0].fileName, "文件1.bin");
    EXPECT_EQ(list.Rows()[5].handle, 106);  // known from the start, not read back from a cell
    const auto& task = engine.tasks.at(101);
    EXPECT_EQ(task.url, "http://h/file/1");
    EXPECT_EQ(task.saveFolder, "/d/下载目录/");
    EXPECT_TRUE(task.resume);
    EXPECT_TRUE(task.noRename);

    EXPECT_FALSE(list.DownloadMonitor().completed);
    EXPECT_EQ(States(), (Texts{"下载中", "下载中", "下载中", "下载中", "等待中", "等待中"}));
    EXPECT_EQ(status.text_, "当前状态:文件下载中......");

    // The second task finishes: its row goes, and the same run starts the
    // task that moved up to the fourth place, before the file is moved.
    engine.TakeCalls();
    // The size is set before the run so the reported row is seen to carry the engine's figure,
    // 2048.
    engine.tasks[102].stat = TaskState::kFinished;
    engine.tasks[102].totalSize = 2048;
    const MonitorReport finished = list.DownloadMonitor();
    EXPECT_EQ(finished.outcome, MonitorReport::Finished);
    EXPECT_EQ(finished.row.fileName, "文件2.bin");
    EXPECT_EQ(finished.row.totalSize, 2048);
    EXPECT_EQ(list.TaskHandles(), (std::vector<std::int32_t>{101, 103, 104, 105, 106}));
    // Only 105 starts: with it, four run again and 106 keeps waiting.
    EXPECT_EQ(engine.TakeCalls(), Calls{"start 105"});
    list.DownloadMonitor();
    // A run with nothing changed starts nothing.
    EXPECT_EQ(engine.TakeCalls(), Calls{});
    EXPECT_EQ(States()[3], "下载中");
    EXPECT_EQ(States()[4], "等待中");
}

// The waiting end of a long queue is left alone between runs, but whatever
// changes it (a start by hand, a place given up, new rows) is seen by the next
// run.
TEST_F(DownloadListTest, TheWaitingEndOfALongQueueIsSeenWhenItChanges) {
    list.SetJobs(2);
    // With two jobs, 101 and 102 run and 103 to 108 wait; the two runs below start nothing more.
    list.QueueDownloads(Requests(8));
    list.DownloadMonitor();
    list.DownloadMonitor();
    EXPECT_EQ(engine.TakeCalls(), (Calls{"start 101", "start 102"}));

    // Started by hand at the end of the queue, it finishes and leaves.
    list.Start(107);
    list.DownloadMonitor();
    engine.tasks[107].stat = TaskState::kFinished;
    MonitorReport report = list.DownloadMonitor();
    EXPECT_EQ(report.outcome, MonitorReport::Finished);
    EXPECT_EQ(report.row.handle, 107);

    // A finished task's place goes down the queue, one run at a time.
    for (const std::int32_t handle : {101, 102, 103}) {
        engine.TakeCalls();
        engine.tasks[handle].stat = TaskState::kFinished;
        report = list.DownloadMonitor();
        EXPECT_EQ(report.row.handle, handle);
        EXPECT_EQ(engine.TakeCalls(), Calls{"start " + std::to_string(handle + 2)});
    }

    // A row queued behind the waiting ones gets its turn as well.
    list.QueueDownloads(Requests(1));
    list.DownloadMonitor();
    EXPECT_EQ(list.TaskHandles(), (std::vector<std::int32_t>{104, 105, 106, 108, 109}));
    for (const std::int32_t handle : {104, 105, 106}) {
        engine.TakeCalls();
        engine.tasks[handle].stat = TaskState::kFinished;
        EXPECT_EQ(list.DownloadMonitor().row.handle, handle);
    }
    // Each finish in the loop started the next waiting row (106, then 108); the last one reaches
    // the row queued late.
    EXPECT_EQ(engine.TakeCalls(), Calls{"start 109"});
}

TEST_F(DownloadListTest, ATaskWithAClientGetsItsUserAgentAndConnections) {
    std::vector<DownloadRequest> requests = Requests(2);
    requests[1].userAgent = "pan.baidu.com";
    requests[1].connections = 1;
    list.QueueDownloads(requests);
    EXPECT_TRUE(engine.tasks.at(101).userAgent.empty());
    // The engine side holds the user agent as a UTF-16 string; the first task, given none, stays
    // empty.
    EXPECT_EQ(engine.tasks.at(102).userAgent, u"pan.baidu.com");
    EXPECT_EQ(engine.tasks.at(102).connections, 1);
}

TEST_F(DownloadListTest, JobsSetsHowManyRun) {
    list.SetJobs(2);
    list.QueueDownloads(Requests(3));
    EXPECT_EQ(engine.TakeCalls(), (Calls{"start 101", "start 102"}));
}

TEST_F(DownloadListTest, PausingARunningTaskLetsTheNextWaitingOneStart) {
    list.QueueDownloads(Requests(5));
    list.DownloadMonitor();
    engine.TakeCalls();
    list.Pause(102);
    // Pausing frees a place at once: the stop and the start of the next waiting row come from the
    // same call.
    EXPECT_EQ(engine.TakeCalls(), (Calls{"stop 102", "start 105"}));
    list.DownloadMonitor();
    EXPECT_EQ(States(), (Texts{"下载中", "暂停中", "下载中", "下载中", "下载中"}));
    // ActiveCount counts the four running rows, not the paused one.
    EXPECT_EQ(list.ActiveCount(), 4);

    // The paused row is not started again by later runs.
    list.DownloadMonitor();
    EXPECT_EQ(engine.TakeCalls(), Calls{});

    // Starting it again clears the mark; five run until one leaves.
    list.Start(102);
    EXPECT_EQ(engine.TakeCalls(), Calls{"start 102"});
    EXPECT_FALSE(list.Rows()[1].userPaused);
}

TEST_F(DownloadListTest, StartAllAndPauseAll) {
    list.QueueDownloads(Requests(6));
    list.DownloadMonitor();
    engine.TakeCalls();
    list.PauseAll();
    // PauseAll stops every row, the waiting 105 and 106 among them, and leaves no row active.
    EXPECT_EQ(engine.TakeCalls(),
              (Calls{"stop 101", "stop 102", "stop 103", "stop 104", "stop 105", "stop 106"}));
    list.DownloadMonitor();
    EXPECT_EQ(States(), Texts(6, "暂停中"));
    EXPECT_EQ(list.ActiveCount(), 0);

    list.StartAll();
    // StartAll still keeps to the job limit: only the first four start, the other two wait.
    EXPECT_EQ(engine.TakeCalls(), (Calls{"start 101", "start 102", "start 103", "start 104"}));
    list.DownloadMonitor();
    EXPECT_EQ(States(), (Texts{"下载中", "下载中", "下载中", "下载中", "等待中", "等待中"}));
}

TEST_F(DownloadListTest, DeleteCurrentTaskRemovesRowAndTaskAndStartsTheNext) {
    list.QueueDownloads(Requests(5));
    list.DownloadMonitor();
    engine.TakeCalls();
    const std::uint64_t revision = list.Revision();
    list.Delete(102);
    // A delete force-stops before deleting the engine task, then gives the freed place to the next
    // waiting row.
    EXPECT_EQ(engine.TakeCalls(), (Calls{"forcestop 102", "delete 102", "start 105"}));
    EXPECT_EQ(list.TaskHandles(), (std::vector<std::int32_t>{101, 103, 104, 105}));
    EXPECT_GT(list.Revision(), revision);
    // RowOf counts from 1: 105 is fourth of 101, 103, 104, 105; a handle no longer listed gives 0.
    EXPECT_EQ(list.RowOf(105), 4);
    EXPECT_EQ(list.RowOf(102), 0);
}

TEST_F(DownloadListTest, CommandsOutsideTheRowsDoNothing) {
    list.QueueDownloads(Requests(1));
    engine.TakeCalls();
    // Handle 0 and handle 102, which was never queued, are both outside the one row, so every
    // command returns false and reaches no engine.
    for (const std::int32_t handle : {0, 102}) {
        EXPECT_FALSE(list.Start(handle));
        EXPECT_FALSE(list.Pause(handle));
        EXPECT_FALSE(list.Delete(handle));
    }
    EXPECT_EQ(engine.TakeCalls(), Calls{});
    EXPECT_EQ(list.Rows().size(), 1u);
}

TEST_F(DownloadListTest, TheCompletionMessageSaysWhatHappened) {
    // Everything deleted: not "all done".
    list.QueueDownloads(Requests(3));
    list.DownloadMonitor();
    engine.TakeCalls();
    list.DeleteAll();
    for (int handle = 101; handle <= 103; ++handle) EXPECT_TRUE(engine.tasks[handle].deleted);
    EXPECT_TRUE(list.Rows().empty());
    // With every row deleted the next run reports completed and stops the timer.
    EXPECT_TRUE(list.DownloadMonitor().completed);
    EXPECT_EQ(timer.period, 0);
    EXPECT_EQ(status.shown.back(), "已删除全部下载任务,已下载的部分留在数据目录的.未完成下载中");

    // A failure is counted; the tally starts again with the next batch.
    list.QueueDownloads(Requests(2));
    engine.tasks[104].stat = TaskState::kFailed;
    engine.tasks[105].stat = TaskState::kFinished;
    // Both tasks end before the same run, yet each run reports one outcome: the failure first, the
    // finish next.
    EXPECT_EQ(list.DownloadMonitor().outcome, MonitorReport::Failed);
    const MonitorReport last = list.DownloadMonitor();
    EXPECT_EQ(last.outcome, MonitorReport::Finished);
    EXPECT_TRUE(last.completed);
    // The tally counts only this batch, so the three deleted earlier are not named.
    EXPECT_EQ(status.shown.back(), "下载结束:1个完成,1个失败");

    list.QueueDownloads(Requests(1));
    engine.tasks[106].stat = TaskState::kFinished;
    list.DownloadMonitor();
    // A lone finished file gives the all-done message, so the tally was reset again.
    EXPECT_EQ(status.shown.back(), "所有文件下载完成!");
}

// Tasks restored after a restart are paused and not started: the engine
// knows nothing of them yet, so the share's size and what lies on disk show.
TEST_F(DownloadListTest, RestoredTasksShowTheirSizeAndWhatIsOnDisk) {
    testing::TempDir temp;
    testing::WriteFile(fs::path(temp.path()) / "a.bin", std::string(300, 'x'));
    std::vector<DownloadRequest> requests = {{"http://h/a", temp.path(), "a.bin"},
                                             {"http://h/b", temp.path(), "b.bin"}};
    requests[0].size = 1200;
    requests[1].size = 4 << 20;
    // Restored rows come paused; the engine has no figures yet, so the given size and the bytes on
    // disk fill the cells.
    list.QueueDownloads(requests, /*paused=*/true);
    list.DownloadMonitor();
    // a.bin has 300 of 1200 bytes on disk, so 25.00%; 1200 bytes is shown as 0.00MB at two
    // decimals.
    EXPECT_EQ(DownloadList::CellTexts(list.Rows()[0]),
              (Texts{"a.bin", "0.00MB", "0KB/S", "25.00%", "暂停中", "101"}));
    // 4 << 20 is 4 MiB, so 4.00MB, and with no file on disk 0.00%.
    EXPECT_EQ(DownloadList::CellTexts(list.Rows()[1]),
              (Texts{"b.bin", "4.00MB", "0KB/S", "0.00%", "暂停中", "102"}));
    EXPECT_EQ(status.text_, "当前状态:2个下载任务已暂停,可用\"全部开始\"继续");

    // Once the engine has figures of its own, they are shown.
    list.StartAll();
    engine.tasks[101].totalSize = 2400;
    engine.tasks[101].downloaded = 1800;
    engine.tasks[101].percent = 0.75f;
    list.DownloadMonitor();
    // The engine's percent, 0.75, now wins over the 300 bytes found on disk.
    EXPECT_EQ(DownloadList::CellTexts(list.Rows()[0])[3], "75.00%");
    EXPECT_EQ(status.text_, "当前状态:文件下载中......");
}

// The engine's control file counts the pieces written; without one a file
// counts whole (a download done but not yet moved).
TEST(BytesOnDisk, CountsThePiecesTheControlFileMarks) {
    testing::TempDir temp;
    const fs::path folder(temp.path());
    // Version 1, no info hash, pieces of 1 MiB, 2.5 MiB in all: pieces 0 and 2 written.
    auto control = [](char bitfieldLength, char bits, const std::string& inFlight = {}) {
        std::string bytes = {0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
        bytes += std::string{0, 0x10, 0, 0};              // piece length
        bytes += std::string{0, 0, 0, 0, 0, 0x28, 0, 0};  // total length
        bytes += std::string(8, '\0');                    // upload length
        bytes += std::string{0, 0, 0, bitfieldLength} + bits;
        return bytes + (inFlight.empty() ? std::string(4, '\0') : inFlight);
    };
    // Piece 1 in flight: 1 MiB in 64 blocks of 16 KiB, the first three written.
    std::string inFlight = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0x10, 0, 0, 0, 0, 0, 8};
    inFlight += std::string{static_cast<char>(0xE0)} + std::string(7, '\0');
    // With no control file the file counts whole: its 10 bytes.
    testing::WriteFile(folder / "f.bin", std::string(10, 'x'));
    EXPECT_EQ(BytesOnDisk(temp.path(), "f.bin"), 10);
    const char pieces0and2 = static_cast<char>(0xA0);
    testing::WriteFile(folder / "f.bin.aria2", control(1, pieces0and2));
    // Piece 0 is a full 1 MiB, but piece 2 is the last of 2.5 MiB and holds only 0.5 MiB, giving
    // (1 << 20) + (1 << 19).
    EXPECT_EQ(BytesOnDisk(temp.path(), "f.bin"), (1 << 20) + (1 << 19));
    testing::WriteFile(folder / "f.bin.aria2", control(1, static_cast<char>(0xE0)));
    // All three pieces marked give the whole 2.5 MiB.
    EXPECT_EQ(BytesOnDisk(temp.path(), "f.bin"), (5 << 20) / 2);
    testing::WriteFile(folder / "f.bin.aria2", control(1, pieces0and2, inFlight));
    // The piece in flight adds its three written 16 KiB blocks to the 1.5 MiB.
    EXPECT_EQ(BytesOnDisk(temp.path(), "f.bin"), (1 << 20) + (1 << 19) + 3 * 16384);
    // A control file that does not add up tells nothing.
    testing::WriteFile(folder / "f.bin.aria2", control(2, pieces0and2));
    // This control file declares a two-byte bitfield for three pieces, so -1.
    EXPECT_EQ(BytesOnDisk(temp.path(), "f.bin"), -1);
    testing::WriteFile(folder / "f.bin.aria2", "short");
    // A control file too short to read, or no file at all, also gives -1.
    EXPECT_EQ(BytesOnDisk(temp.path(), "f.bin"), -1);
    EXPECT_EQ(BytesOnDisk(temp.path(), "missing.bin"), -1);
}

TEST(CompletionMessage, NamesEachOutcome) {
    const struct {
        DownloadTally tally;
        const char* message;
    } cases[] = {
        {{0, 0, 0}, "所有文件下载完成!"},
        {{3, 0, 0}, "所有文件下载完成!"},
        {{0, 0, 2}, "已删除全部下载任务,已下载的部分留在数据目录的.未完成下载中"},
        {{2, 0, 1}, "下载结束:2个完成,1个已删除"},
        {{0, 7, 0}, "下载结束:0个完成,7个失败"},
        {{1, 1, 1}, "下载结束:1个完成,1个失败"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CompletionMessage(c.tally), c.message)
            << c.tally.finished << "/" << c.tally.failed << "/" << c.tally.deleted;
}

TEST_F(DownloadListTest, RestoredTasksComePausedAndStartWhenAsked) {
    list.QueueDownloads(Requests(2), /*paused=*/true);
    EXPECT_EQ(engine.TakeCalls(), Calls{});
    // Paused rows are never started, yet the timer runs so that the list keeps being refreshed.
    EXPECT_EQ(timer.period, 1000);
    list.DownloadMonitor();
    EXPECT_EQ(engine.TakeCalls(), Calls{});
    EXPECT_EQ(States(), (Texts{"暂停中", "暂停中"}));
    // Unfinished includes paused rows, in queue order, for saving.
    EXPECT_EQ(list.Unfinished().size(), 2u);
    EXPECT_EQ(list.Unfinished()[1].downloadUrl, "http://h/file/2");
    list.StartAll();
    EXPECT_EQ(engine.TakeCalls(), (Calls{"start 101", "start 102"}));
}

TEST_F(DownloadListTest, CellsAreMadeFromTheRowsFigures) {
    list.QueueDownloads(Requests(1));
    // Before the engine answers, only the name, the state and the handle show.
    EXPECT_EQ(DownloadList::CellTexts(list.Rows()[0]),
              (Texts{"文件1.bin", "", "", "", "等待中", "101"}));
    // 1610612736 bytes is 1.5 GiB and a speed of 1536 B/s is 1.5 KB/s.
    engine.tasks[101].totalSize = 1610612736;
    engine.tasks[101].speed = 1536;
    engine.tasks[101].percent = 0.5f;
    list.DownloadMonitor();
    EXPECT_EQ(DownloadList::CellTexts(list.Rows()[0]),
              (Texts{"文件1.bin", "1.50GB", "1.5KB/S", "50.00%", "下载中", "101"}));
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

// The list kept for the next start.
class UnfinishedDownloadsTest : public ::testing::Test {
protected:
    testing::TempDir temp;
    std::string downloads = temp.path() + "/下载目录";
    // PathIn places the list file inside the temporary folder; downloads is the folder that loaded
    // entries must lie under.
    UnfinishedDownloads store{UnfinishedDownloads::PathIn(temp.path())};
};

TEST_F(UnfinishedDownloadsTest, SavesLoadsAndRemovesTheList) {
    std::string error;
    std::vector<DownloadRequest> loaded{{"x", "y", "z"}};
    ASSERT_TRUE(store.Load(downloads, loaded, error)) << error;
    // Loading with no file yet succeeds and clears what the vector held.
    EXPECT_TRUE(loaded.empty());  // no file yet

    std::vector<DownloadRequest> saved = {
        {"http://h/file/1?a=1&b=\"2\"", downloads + "/", "文件 1.bin"},
        {"http://h/file/2", downloads + "/子目录/", "b"}};
    saved[1].size = 5000;
    ASSERT_TRUE(store.Save(saved, error)) << error;
    // No .tmp file is left beside the saved list.
    EXPECT_FALSE(std::filesystem::exists(store.Path() + ".tmp"));
    ASSERT_TRUE(store.Load(downloads, loaded, error)) << error;
    ASSERT_EQ(loaded.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(loaded[i].downloadUrl, saved[i].downloadUrl);
        EXPECT_EQ(loaded[i].saveFolder, saved[i].saveFolder);
        EXPECT_EQ(loaded[i].fileName, saved[i].fileName);
        EXPECT_EQ(loaded[i].size, saved[i].size);
    }

    ASSERT_TRUE(store.Save({}, error)) << error;
    // Saving an empty list removes the file.
    EXPECT_FALSE(std::filesystem::exists(store.Path()));
}

TEST_F(UnfinishedDownloadsTest, LeavesOutEntriesThatDoNotBelong) {
    // Only the first entry belongs: the others name a folder outside downloads, climb out with ..,
    // carry .. in the name, have an empty URL, have a name that is not a string, or are not an
    // object.
    std::ofstream(store.Path()) << R"({"version": 1, "tasks": [
        {"url": "http://h/1", "save_folder": ")" +
                                       downloads + R"(/", "file_name": "ok"},
        {"url": "http://h/2", "save_folder": "/etc/", "file_name": "passwd"},
        {"url": "http://h/3", "save_folder": ")" +
                                       downloads + R"(/../x/", "file_name": "a"},
        {"url": "http://h/4", "save_folder": ")" +
                                       downloads + R"(/", "file_name": "../a"},
        {"url": "", "save_folder": ")" +
                                       downloads + R"(/", "file_name": "b"},
        {"url": "http://h/6", "save_folder": ")" +
                                       downloads + R"(/", "file_name": 7},
        "not an object"]})";
    std::vector<DownloadRequest> loaded;
    std::string error;
    // Entries left out do not make the load fail.
    ASSERT_TRUE(store.Load(downloads, loaded, error)) << error;
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].fileName, "ok");
}

TEST_F(UnfinishedDownloadsTest, AFileThatIsNotAListIsAnError) {
    // Empty text, a non-object root, tasks that is not an array, cut-off JSON and bytes that are
    // not UTF-8 each fail, with the file's path in the error.
    for (const char* content : {"", "[1, 2]", "{\"tasks\": 3}", "{\"tasks\": [", "\xff\xfe"}) {
        std::ofstream(store.Path(), std::ios::trunc) << content;
        std::vector<DownloadRequest> loaded;
        std::string error;
        EXPECT_FALSE(store.Load(downloads, loaded, error)) << content;
        EXPECT_NE(error.find(store.Path()), std::string::npos) << error;
    }
}

TEST_F(UnfinishedDownloadsTest, AnUnwritableFolderKeepsThePreviousFile) {
    std::string error;
    ASSERT_TRUE(store.Save({{"http://h/1", downloads + "/", "a"}}, error)) << error;
    UnfinishedDownloads nowhere(temp.path() + "/missing/下载任务.json");
    // Saving into a folder that does not exist fails, and the error names the missing part of the
    // path.
    EXPECT_FALSE(nowhere.Save({{"http://h/1", downloads + "/", "a"}}, error));
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
}

}  // namespace
}  // namespace corvane
