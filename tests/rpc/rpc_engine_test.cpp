// The aria2 engine against real `aria2c --enable-rpc` daemons downloading
// from the local share service, driven through the download list.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "app/download_list.h"
#include "download/aria2_rpc_engine.h"
#include "tests/common/temp_dir.h"
#include "tests/rpc/aria2_daemon.h"
#include "tools/share_service.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::Aria2Daemon;
using testing::LocalShareService;

// The token every daemon from StartDaemon is given by default and every engine from MakeEngine
// sends; the tests check it never shows up in a fail reason or in Problems().
constexpr const char* kSecret = "s3cret-token";

// A MonitorTimer that only stores the period the list sets on it; the tests call DownloadMonitor
// themselves instead of waiting on a timer.
class ManualTimer : public MonitorTimer {
public:
    int Period() const override { return period_; }
    void SetPeriod(int milliseconds) override { period_ = milliseconds; }

private:
    int period_ = 0;
};

// Drops every status text, so a DownloadList can be built without any display.
class QuietStatus : public StatusSink {
public:
    void ShowStatus(const std::string&) override {}
    void SetStatusText(const std::string&) override {}
};

// What Monitor gathers over many passes, keyed by file name, so two rows with the same name would
// share one entry.
struct Outcome {
    std::map<std::string, int32_t> failCodes;  // failed file name -> code
    // The engine's FailReason text for each failed row, read with the row's handle in the pass
    // where the row left the list.
    std::map<std::string, std::string> reasons;
    std::vector<std::string> finished;
    // Set by the first report that marks the list as done; RunToEnd stops on it.
    bool completed = false;
};

class RpcEngineTest : public ::testing::Test {
protected:
    // scenario_ is filled before the service is built from it, so Requests and ExpectFile list the
    // same files that the service serves.
    void Serve(testing::Scenario scenario) {
        scenario_ = std::move(scenario);
        service_ = std::make_unique<LocalShareService>(scenario_);
        ASSERT_TRUE(service_->Start());
    }
    // Each daemon gets its own folder named by its index: the first call makes daemon0, the second
    // daemon1. EXPECT is used rather than ASSERT because ASSERT cannot be used in a function that
    // returns a value, so a failed start does not stop the test here.
    Aria2Daemon& StartDaemon(const std::string& secret = kSecret) {
        const std::string folder = temp_.path() + "/daemon" + std::to_string(daemons_.size());
        fs::create_directories(folder);
        daemons_.push_back(std::make_unique<Aria2Daemon>(folder, secret));
        EXPECT_TRUE(daemons_.back()->Start());
        return *daemons_.back();
    }
    // Endpoints are listed in daemons_ order, so endpoint index i from EndpointOf is daemons_[i];
    // the killed-daemon test relies on index 0 being the first daemon started.
    std::unique_ptr<Aria2RpcEngine> MakeEngine(int retries = 3) {
        Aria2RpcConfig config;
        for (const auto& daemon : daemons_) config.endpoints.push_back(daemon->Url());
        config.secret = kSecret;
        config.localRoot = downloads_;
        config.retries = retries;
        // Short pauses and a 3-second timeout keep the failing and waiting cases within the tests'
        // own time limits.
        config.retryPause = std::chrono::milliseconds(50);
        config.refreshInterval = std::chrono::milliseconds(0);
        config.timeoutSeconds = 3;
        auto engine = std::make_unique<Aria2RpcEngine>(config);
        // The value Init returns is not checked here; the tests that care about it build their
        // engine by hand and check it.
        engine->Init();
        return engine;
    }
    // One request per file of the share, saved under downloads_.
    std::vector<DownloadRequest> Requests() const {
        // For a localPath such as a/b/c.bin, the task's folder is downloads_/a/b and its name is
        // c.bin, and its URL is the service's /file/ path for the file's fs_id.
        std::vector<DownloadRequest> requests;
        for (const auto& file : testing::ListFiles(scenario_)) {
            const fs::path local = fs::path(downloads_) / file.localPath;
            const std::string name = local.filename().string();
            requests.push_back({service_->BaseUrl() + "/file/" + std::to_string(file.fs_id),
                                local.parent_path().string(), name});
        }
        return requests;
    }
    // One monitor run, noting the row that left the list, if any.
    static MonitorReport Monitor(DownloadList& list, DownloadEngine& engine, Outcome& outcome) {
        // A single pass reports at most one row leaving the list; the reason is read right away,
        // using the handle taken from the report's row.
        const MonitorReport report = list.DownloadMonitor();
        if (report.outcome == MonitorReport::Finished)
            outcome.finished.push_back(report.row.fileName);
        if (report.outcome == MonitorReport::Failed) {
            outcome.failCodes[report.row.fileName] = report.row.failCode;
            outcome.reasons[report.row.fileName] = engine.FailReason(report.row.handle);
        }
        if (report.completed) outcome.completed = true;
        return report;
    }
    // Runs the monitor until the list is empty (bounded).
    Outcome RunToEnd(DownloadList& list, DownloadEngine& engine,
                     std::chrono::seconds limit = std::chrono::seconds(90), Outcome outcome = {}) {
        // The outcome passed in lets a test go on counting from an earlier phase. The loop sleeps
        // 20 ms only after a pass that reported nothing, so rows that leave one after another are
        // collected without delay; it ends when the list reports it is done or when the limit runs
        // out.
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!outcome.completed && std::chrono::steady_clock::now() < until) {
            if (Monitor(list, engine, outcome).outcome == MonitorReport::None)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return outcome;
    }
    // Compares the whole file on disk with the bytes the service generates for that fs_id, from
    // offset 0 to its size.
    void ExpectFile(const testing::ScenarioFile& file) {
        const fs::path local = fs::path(downloads_) / file.localPath;
        ASSERT_TRUE(fs::exists(local)) << local;
        EXPECT_TRUE(testing::ReadFile(local) == testing::FileBytes(file.fs_id, 0, file.size))
            << local;
    }
    // A share with one folder whose service is slowed to the given rate, so tasks stay unfinished
    // long enough to be paused, killed or frozen while they download.
    static testing::Scenario Slow(int files, std::uint64_t size, std::uint64_t rate) {
        testing::Scenario scenario = testing::GenerateShare(1, files, size);
        scenario.throttleBytesPerSecond = rate;
        return scenario;
    }

    testing::TempDir temp_;
    // The non-ASCII folder name makes every test carry multibyte paths through the engine and the
    // daemons.
    std::string downloads_ = temp_.path() + "/下载目录";
    testing::Scenario scenario_;
    std::unique_ptr<LocalShareService> service_;
    std::vector<std::unique_ptr<Aria2Daemon>> daemons_;
    // Shared by every DownloadList the tests build.
    ManualTimer timer_;
    QuietStatus status_;
};

TEST_F(RpcEngineTest, FolderThroughOneAndTwoDaemons) {
    // Each round clears the earlier daemons and downloads and serves a fresh share, so the second
    // round starts from nothing.
    for (const int daemonCount : {1, 2}) {
        SCOPED_TRACE(daemonCount);
        daemons_.clear();
        fs::remove_all(downloads_);
        Serve(testing::GenerateShare(2, 6, 48 * 1024 + 7));
        for (int i = 0; i < daemonCount; ++i) StartDaemon();
        auto engine = MakeEngine();
        DownloadList list(*engine, timer_, status_);
        list.QueueDownloads(Requests());
        std::set<int> used;
        // With two daemons the handles must cover both endpoints, which shows the tasks were
        // spread across them.
        for (const int32_t handle : list.TaskHandles()) used.insert(engine->EndpointOf(handle));
        EXPECT_EQ(static_cast<int>(used.size()), daemonCount);
        const Outcome outcome = RunToEnd(list, *engine);
        EXPECT_TRUE(outcome.completed);
        // gtest evaluates the streamed message only when the check fails, so reasons.begin() is
        // read only when there is at least one failure.
        EXPECT_TRUE(outcome.failCodes.empty()) << outcome.reasons.begin()->second;
        for (const auto& file : testing::ListFiles(scenario_)) ExpectFile(file);
    }
}

// Daemons that share this machine's disk start the files of one new folder
// at the same moment. aria2 alone gives up on a folder that another process
// creates meanwhile (error 18, "无法写入"), which lost a file in about one
// round of five; each round downloads into a new folder.
TEST_F(RpcEngineTest, DaemonsStartingFilesOfOneNewFolderTogether) {
    Serve(testing::GenerateShare(1, 4, 4096));
    StartDaemon();
    StartDaemon();
    const std::string root = downloads_;
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        // downloads_ changes before MakeEngine and Requests run, so both localRoot and every
        // task's folder point to this round's new folder.
        downloads_ = root + "/" + std::to_string(round);
        auto engine = MakeEngine();
        DownloadList list(*engine, timer_, status_);
        list.QueueDownloads(Requests());
        const Outcome outcome = RunToEnd(list, *engine);
        EXPECT_TRUE(outcome.completed);
        // ASSERT ends the test at the first round that loses a file, and the message names that
        // file.
        ASSERT_TRUE(outcome.failCodes.empty())
            << outcome.failCodes.begin()->first << ": " << outcome.reasons.begin()->second;
        for (const auto& file : testing::ListFiles(scenario_)) ExpectFile(file);
    }
}

TEST_F(RpcEngineTest, PauseResumeDeleteAndDeleteAll) {
    // Six files of 256 KiB at 128 KiB per second, two at a time, so rows are still running or
    // queued during the checks below.
    Serve(Slow(6, 256 * 1024, 128 * 1024));
    StartDaemon();
    auto engine = MakeEngine();
    DownloadList list(*engine, timer_, status_);
    list.SetJobs(2);
    list.QueueDownloads(Requests());
    list.DownloadMonitor();  // the rows show their handles
    // Pausing a row holds it on the daemon, even among the first rows.
    list.Pause(list.TaskHandles()[0]);
    // Waits up to 50 passes of about 20 ms each for the pause to show on the first row.
    for (int i = 0; i < 50 && list.Rows()[0].stat != TaskState::kPaused; ++i) {
        list.DownloadMonitor();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(list.Rows()[0].stat, TaskState::kPaused);
    // The byte count must stay the same over five more passes of about 40 ms each, which shows the
    // daemon really stopped the transfer and not just the row's state.
    const int64_t held = list.Rows()[0].totalDownload;
    for (int i = 0; i < 5; ++i) {
        list.DownloadMonitor();
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    EXPECT_EQ(list.Rows()[0].stat, TaskState::kPaused);
    EXPECT_EQ(list.Rows()[0].totalDownload, held);
    // Started again, it runs.
    list.Start(list.TaskHandles()[0]);
    bool running = false;
    // A row that finished counts as running too, because a fast machine may finish the file before
    // a pass sees it downloading.
    for (int i = 0; i < 100 && !running; ++i) {
        list.DownloadMonitor();
        running = !list.Rows().empty() && (list.Rows()[0].stat == TaskState::kDownloading ||
                                           list.Rows()[0].stat == TaskState::kFinished);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(running);
    // Deleting a row removes its task from the daemon.
    const int32_t deleted = list.TaskHandles().back();
    list.Delete(deleted);
    EXPECT_FALSE(engine->QueryTask(deleted));
    engine->Refresh();
    const auto before = engine->GetCounters();
    list.DeleteAll();
    engine->Refresh();  // the removals run before it
    // A refresh alone makes one call to the single daemon, so more than one call above the earlier
    // count means the removals were sent as well.
    EXPECT_GT(engine->GetCounters().calls, before.calls + 1);
    const MonitorReport report = list.DownloadMonitor();
    EXPECT_TRUE(report.completed);
    // The daemon lets go of every result once asked.
    engine->Refresh();
    engine->Refresh();
}

TEST_F(RpcEngineTest, HeadersReachTheFileHost) {
    Serve(testing::GenerateShare(1, 1, 4096));
    StartDaemon();
    auto engine = MakeEngine();
    const auto file = testing::ListFiles(scenario_).front();
    TaskRequest wanted;
    wanted.url = service_->BaseUrl() + "/file/" + std::to_string(file.fs_id);
    wanted.fileName = "one.bin";
    wanted.saveFolder = downloads_;
    // Referer, cookies and user agent are set to values that can be found again in the requests
    // the service recorded.
    wanted.referer = "http://127.0.0.1/s/1share";
    wanted.cookies = "BDUSS=abc; STOKEN=def";
    wanted.userAgent = "netdisk;7.0";
    const int32_t handle = engine->CreateTask(wanted);
    engine->StartTask(handle);
    TaskSnapshot info;
    // Up to 300 rounds of about 20 ms each; the task must stay known to the engine on every round.
    for (int i = 0; i < 300; ++i) {
        engine->Refresh();
        const std::optional<TaskSnapshot> task = engine->QueryTask(handle);
        ASSERT_TRUE(task);
        info = *task;
        if (Ended(info.state)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(info.state, TaskState::kFinished) << engine->FailReason(handle);
    bool seen = false;
    for (const auto& request : service_->Requests()) {
        // Only file downloads are checked, and the headers are looked up by their lowercase names.
        if (request.path.rfind("/file/", 0) != 0) continue;
        seen = true;
        auto header = [&](const char* name) {
            auto it = request.headers.find(name);
            return it == request.headers.end() ? std::string() : it->second;
        };
        EXPECT_EQ(header("referer"), wanted.referer);
        EXPECT_EQ(header("cookie"), wanted.cookies);
        EXPECT_EQ(header("user-agent"), wanted.userAgent);
    }
    // Without this check the loop above would pass even if no file request had reached the service
    // at all.
    EXPECT_TRUE(seen);
    EXPECT_EQ(testing::ReadFile(fs::path(downloads_) / "one.bin"),
              testing::FileBytes(file.fs_id, 0, file.size));
}

TEST_F(RpcEngineTest, ClearReasonsForTokenUnreachableRefusedAndUnwritable) {
    Serve(testing::GenerateShare(1, 1, 1024));
    const auto file = testing::ListFiles(scenario_).front();
    const std::string url = service_->BaseUrl() + "/file/" + std::to_string(file.fs_id);
    Aria2Daemon& daemon = StartDaemon();
    // A file where the daemon needs a folder stops it also when it runs as root.
    const std::string blocked = temp_.path() + "/blocked";
    // blocked/sub is a plain file, so the folder blocked/sub/deeper cannot be created under it.
    testing::WriteFile(blocked + "/sub", "a file, not a folder");

    struct Case {
        const char* name;
        std::string endpoint, secret, url, localRoot, folder;
        // The value Init must return: 0 when the daemon cannot be used at all (wrong token or
        // nothing listening), 1 otherwise.
        int init;
        // 16 stands for the range 15 to 18 checked below, not for a single code.
        int32_t code;
        const char* reason;
    } cases[] = {
        {"wrong token", daemon.Url(), "not-the-token", url, downloads_, downloads_, 0,
         kAria2FailToken, "令牌"},
        {"unreachable", "http://127.0.0.1:" + std::to_string(testing::FreePort()) + "/jsonrpc",
         kSecret, url, downloads_, downloads_, 0, kAria2FailSilent, "无法连接"},
        {"refused", daemon.Url(), kSecret, "http://[broken", downloads_, downloads_, 1,
         kAria2FailRefused, "拒绝了任务"},
        {"unwritable", daemon.Url(), kSecret, url, blocked, blocked + "/sub/deeper", 1, 16,
         "无法写入"},
        {"outside", daemon.Url(), kSecret, url, downloads_, "/etc", 1, kAria2FailPlace,
         "不在下载目录"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Aria2RpcConfig config;
        config.endpoints = {c.endpoint};
        config.secret = c.secret;
        config.localRoot = c.localRoot;
        // dir is set to localRoot, so the daemon's folder and the local root are the same in every
        // case.
        config.dir = c.localRoot;
        config.retries = 1;
        config.timeoutSeconds = 3;
        config.refreshInterval = std::chrono::milliseconds(0);
        Aria2RpcEngine engine(config);
        EXPECT_EQ(engine.Init(), c.init) << engine.Problems();
        // The last three fields are left empty, so no headers are sent.
        TaskRequest wanted{c.url, "f.bin", c.folder, {}, {}, {}};
        const int32_t handle = engine.CreateTask(wanted);
        engine.StartTask(handle);
        TaskSnapshot info;
        // Up to 200 rounds of about 20 ms each for the task to end.
        for (int i = 0; i < 200; ++i) {
            engine.Refresh();
            const std::optional<TaskSnapshot> task = engine.QueryTask(handle);
            ASSERT_TRUE(task);
            info = *task;
            if (Ended(info.state)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(info.state, TaskState::kFailed);
        // aria2 reports an unwritable folder as 15 to 18, depending on the step.
        if (c.code == 16) {
            EXPECT_TRUE(info.failCode >= 15 && info.failCode <= 18) << info.failCode;
        } else {
            EXPECT_EQ(info.failCode, c.code);
        }
        const std::string reason = engine.FailReason(handle);
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        // kSecret is checked in every case, including the one whose engine was given a different
        // token.
        EXPECT_EQ(reason.find(kSecret), std::string::npos);
        EXPECT_EQ(engine.Problems().find(kSecret), std::string::npos);
    }
}

TEST_F(RpcEngineTest, KilledDaemonFailsItsTasksAndTheOtherFinishes) {
    // Files that take longer than the wait below can last, so none of the
    // doomed daemon's can finish before it goes, even on a loaded machine.
    Serve(Slow(6, 4 * 1024 * 1024, 256 * 1024));
    Aria2Daemon& doomed = StartDaemon();
    StartDaemon();
    auto engine = MakeEngine(3);
    DownloadList list(*engine, timer_, status_);
    // Six jobs start all six rows at once, so both daemons hold tasks before one of them is
    // killed.
    list.SetJobs(6);
    list.QueueDownloads(Requests());
    // Taken before any row can leave. It assumes Rows() and TaskHandles() line up by index.
    std::map<std::string, int> endpointOf;
    for (std::size_t i = 0; i < list.Rows().size(); ++i)
        endpointOf[list.Rows()[i].fileName] = engine->EndpointOf(list.TaskHandles()[i]);
    // Both daemons are at work before one goes. A row that leaves meanwhile
    // counts as much as one that leaves later.
    Outcome early;
    // Up to 500 passes of about 20 ms each, until every row has received some bytes.
    for (int i = 0; i < 500; ++i) {
        Monitor(list, *engine, early);
        bool allRunning = true;
        for (const auto& row : list.Rows()) allRunning = allRunning && row.totalDownload > 0;
        if (allRunning) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    doomed.Kill();
    const Outcome outcome = RunToEnd(list, *engine, std::chrono::seconds(90), early);
    EXPECT_TRUE(outcome.completed);
    for (const auto& [name, endpoint] : endpointOf) {
        SCOPED_TRACE(name);
        // Endpoint 0 is the doomed daemon because it was started first, and MakeEngine lists the
        // endpoints in daemons_ order.
        if (endpoint == 0) {
            ASSERT_EQ(outcome.failCodes.count(name), 1u);
            EXPECT_EQ(outcome.failCodes.at(name), kAria2FailSilent);
            // The reason has to name the lost daemon's URL, so a user can tell which endpoint went
            // away.
            EXPECT_NE(outcome.reasons.at(name).find(doomed.Url()), std::string::npos)
                << outcome.reasons.at(name);
        } else {
            EXPECT_EQ(outcome.failCodes.count(name), 0u)
                << (outcome.reasons.count(name) ? outcome.reasons.at(name) : "");
        }
    }
    for (const auto& file : testing::ListFiles(scenario_))
        if (endpointOf[fs::path(file.localPath).filename().string()] == 1) ExpectFile(file);
}

TEST_F(RpcEngineTest, RestartedDaemonForgotItsTasks) {
    Serve(Slow(2, 512 * 1024, 128 * 1024));
    Aria2Daemon& daemon = StartDaemon();
    // Enough retries that the daemon is back before the endpoint counts as gone.
    auto engine = MakeEngine(50);
    DownloadList list(*engine, timer_, status_);
    list.QueueDownloads(Requests());
    list.DownloadMonitor();
    // The refresh makes sure the daemon has received both tasks before it is killed.
    engine->Refresh();  // the daemon has them
    daemon.Kill();
    // The daemon comes back with the same folder and token but without the old tasks, so the
    // engine asks about tasks the daemon no longer knows.
    ASSERT_TRUE(daemon.Start());
    const Outcome outcome = RunToEnd(list, *engine, std::chrono::seconds(30));
    EXPECT_TRUE(outcome.completed);
    // Exactly two failures, one for each file of Slow(2, ...).
    ASSERT_EQ(outcome.failCodes.size(), 2u);
    for (const auto& [name, code] : outcome.failCodes) {
        EXPECT_EQ(code, kAria2FailForgotten) << outcome.reasons.at(name);
        EXPECT_NE(outcome.reasons.at(name).find("重启"), std::string::npos);
    }
}

TEST_F(RpcEngineTest, EndingTheEngineEndsItsTasksAndTheNextRunResumes) {
    Serve(Slow(1, 768 * 1024, 256 * 1024));
    StartDaemon();
    {
        auto engine = MakeEngine();
        DownloadList list(*engine, timer_, status_);
        list.QueueDownloads(Requests());
        // Up to 200 passes of about 20 ms each, until the first bytes arrive; the engine and list
        // are then destroyed at the end of the block.
        for (int i = 0; i < 200 && (list.Rows().empty() || list.Rows()[0].totalDownload == 0);
             ++i) {
            list.DownloadMonitor();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_FALSE(list.Rows().empty());
        ASSERT_GT(list.Rows()[0].totalDownload, 0);
    }
    // The daemon no longer downloads for the ended engine; a new one resumes.
    service_->ClearRequests();
    auto engine = MakeEngine();
    DownloadList list(*engine, timer_, status_);
    list.QueueDownloads(Requests());
    const Outcome outcome = RunToEnd(list, *engine);
    EXPECT_TRUE(outcome.completed);
    EXPECT_TRUE(outcome.failCodes.empty()) << outcome.reasons.begin()->second;
    for (const auto& file : testing::ListFiles(scenario_)) ExpectFile(file);
    bool resumed = false;
    for (const auto& request : service_->Requests()) {
        auto range = request.headers.find("range");
        // A range that does not start at byte 0, such as bytes=262144-, means the second run
        // carried on from the part already on disk.
        if (range != request.headers.end() && range->second.rfind("bytes=0-", 0) != 0)
            resumed = true;
    }
    EXPECT_TRUE(resumed);
}

// Each pass over the list asks for one refresh, which the engine's thread
// serves with one round trip per daemon, whatever the number of tasks.
TEST_F(RpcEngineTest, OneRoundTripPerRefresh) {
    // Twenty files at 1024 bytes per second with one job, so no file finishes while the counters
    // are being compared.
    Serve(Slow(20, 64 * 1024, 1024));
    StartDaemon();
    auto engine = MakeEngine();
    DownloadList list(*engine, timer_, status_);
    list.SetJobs(1);
    list.QueueDownloads(Requests());
    engine->Refresh();       // the tasks are on the daemon
    list.DownloadMonitor();  // reads every task once and starts one
    engine->Refresh();
    for (int run = 0; run < 5; ++run) {
        const auto before = engine->GetCounters();
        list.DownloadMonitor();
        auto after = engine->GetCounters();
        // DownloadMonitor only asks for a refresh, so this waits up to 500 rounds of 10 ms each
        // for the engine's thread to carry it out.
        for (int i = 0; i < 500 && after.refreshes == before.refreshes; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            after = engine->GetCounters();
        }
        // Exactly one refresh and one call per pass to the single daemon, even though twenty tasks
        // are listed.
        EXPECT_EQ(after.refreshes - before.refreshes, 1) << run;
        EXPECT_EQ(after.calls - before.calls, 1) << run;
    }
    // Removes the slow tasks from the daemon before the test ends.
    list.DeleteAll();
}

// A daemon that takes connections and never answers holds up only the
// engine's own thread: the list's calls answer from the last status at once
// (the bound is far below the five seconds a call may wait), and the files
// go on when the daemon does.
TEST_F(RpcEngineTest, AHungDaemonDoesNotHoldUpTheCaller) {
    Serve(Slow(2, 256 * 1024, 128 * 1024));
    Aria2Daemon& daemon = StartDaemon();
    Aria2RpcConfig config;
    config.endpoints = {daemon.Url()};
    config.secret = kSecret;
    config.localRoot = downloads_;
    config.retries = 100;  // not given up while it hangs
    config.retryPause = std::chrono::milliseconds(50);
    config.refreshInterval = std::chrono::milliseconds(0);
    // Five seconds is the wait the test comment speaks of; each pass below must take less than one
    // second.
    config.timeoutSeconds = 5;
    Aria2RpcEngine engine(config);
    // 1 here means the daemon answered and can be used.
    ASSERT_EQ(engine.Init(), 1);
    DownloadList list(engine, timer_, status_);
    list.QueueDownloads(Requests());
    Outcome outcome;
    // Waits up to 500 passes of about 20 ms each for the first bytes, so the daemon is
    // mid-download when it freezes.
    for (int i = 0; i < 500 && (list.Rows().empty() || list.Rows()[0].totalDownload == 0); ++i) {
        Monitor(list, engine, outcome);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(list.Rows().empty());
    ASSERT_GT(list.Rows()[0].totalDownload, 0);

    // The daemon keeps taking connections but stops answering.
    daemon.Freeze();
    const int32_t handle = list.TaskHandles()[0];
    // Six passes while the daemon is frozen, with a pause at pass 2 and a start at pass 4. Every
    // pass, including the pause and the start, must still come back within a second, and QueryTask
    // must keep finding the task.
    for (int pass = 0; pass < 6; ++pass) {
        const auto start = std::chrono::steady_clock::now();
        Monitor(list, engine, outcome);
        EXPECT_TRUE(engine.QueryTask(handle));
        if (pass == 2) list.Pause(list.TaskHandles()[0]);
        if (pass == 4) list.Start(list.TaskHandles()[0]);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << pass;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    daemon.Resume();
    // The outcome from the frozen passes is carried on, so a row that left during them still
    // counts.
    outcome = RunToEnd(list, engine, std::chrono::seconds(90), outcome);
    EXPECT_TRUE(outcome.completed);
    EXPECT_TRUE(outcome.failCodes.empty()) << outcome.reasons.begin()->second;
    for (const auto& file : testing::ListFiles(scenario_)) ExpectFile(file);
}

}  // namespace
}  // namespace corvane
