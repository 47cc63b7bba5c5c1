#include "app/download_flow.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>

#include "app/share_tree.h"
#include "tests/app/fake_engine.h"
#include "tests/common/local_server.h"
#include "tests/common/temp_dir.h"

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
    std::int32_t CreateTask(const TaskRequest& request) override {
        const std::int32_t handle = FakeEngine::CreateTask(request);
        return tasks[handle].url == "http://h/refused" ? 0 : handle;
    }
    std::map<std::int32_t, TaskState> afterStop;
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
    engine.afterStop[101] = TaskState::kFinished;
    engine.afterStop[102] = TaskState::kFailed;
    engine.tasks[102].failCode = 9;  // disk full: no probe of the link needed

    int waits = 0;
    flow.PauseAllAndSettle([&waits](int) { ++waits; });

    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, DownloadEvent::Kind::Finished);
    EXPECT_EQ(events[0].target, Target("done.bin"));
    EXPECT_EQ(ReadFile(Target("done.bin")), "whole");
    EXPECT_FALSE(fs::exists(fs::path(queue[0].saveFolder) / "done.bin"));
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
    engine.afterStop[101] = TaskState::kStopPending;
    int waits = 0;
    flow.PauseAllAndSettle(
        [&](int) {
            if (++waits == 3) engine.tasks[101].stat = TaskState::kPaused;
        },
        60000);
    EXPECT_EQ(waits, 3);
    // One that never settles is left after the limit.
    engine.tasks[101].stat = TaskState::kStopPending;
    engine.afterStop[101] = TaskState::kStopPending;
    flow.PauseAllAndSettle([](int) {}, 0);
    EXPECT_EQ(list.Rows().size(), 1u);
    EXPECT_TRUE(events.empty());
}

TEST_F(DownloadFlowTest, AFinishedFileThatCannotTakeItsPlaceIsReported) {
    const std::vector<DownloadRequest> queue = Plan({"a.bin", "b.bin"});
    flow.Queue(queue);
    // The note naming its target is gone: the file has no place to go.
    engine.tasks[101].stat = TaskState::kFinished;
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

// A file server whose answers to a failed address the test sets, and a
// renewer that hands out its addresses /b, /c, ... in turn.
class RenewalTest : public DownloadFlowTest {
protected:
    struct Answer {
        int status = 403;
        std::string body;
    };
    void SetUp() override {
        server.server().Get(
            R"(/(\w+))", [this](const httplib::Request& request, httplib::Response& response) {
                const auto it = answers.find(request.matches[1].str());
                if (it == answers.end() && !refuseAll) {
                    response.status = 206;
                    response.set_content("x", "application/octet-stream");
                    return;
                }
                // A refusal comes whole, whatever range was asked for, as from
                // the real file servers.
                const_cast<httplib::Request&>(request).ranges.clear();
                const Answer& answer = it != answers.end() ? it->second : *refuseAll;
                response.status = answer.status;
                response.set_content(answer.body, "application/json");
            });
        ASSERT_TRUE(server.Start());
        flow.SetAddressRenewer(
            [this](const DownloadRequest& request, const DownloadFailure& failure) {
                asked.push_back(request);
                seen.push_back(failure);
                if (renewal.kind == AddressRenewal::Kind::kNewAddress)
                    renewal.url = server.Url("/b" + std::to_string(renewed++));
                return renewal;
            },
            policy);
    }
    // One file of the share tree, downloading from address /a.
    DownloadRequest Queued() {
        std::vector<DownloadRequest> queue = Plan({"big.bin"});
        queue[0].downloadUrl = server.Url("/a");
        queue[0].treePath = "dir/big.bin";
        flow.Queue(queue);
        return queue[0];
    }
    // The tasks the file had, in order: their addresses' paths.
    std::vector<std::string> Paths() const {
        std::vector<std::string> paths;
        for (const auto& [handle, task] : engine.tasks)
            paths.push_back(task.url.substr(task.url.rfind('/')));
        return paths;
    }
    // Runs the flow until the list is empty (or many runs have passed): each
    // running task gets step bytes further, and fails with failCode on an
    // address the server refuses, or finishes.
    void Drive(std::int32_t failCode, std::int64_t step = 0) {
        for (int run = 0; run < 200 && !list.Rows().empty(); ++run) {
            for (auto& [handle, task] : engine.tasks) {
                if (task.deleted || task.stat != TaskState::kDownloading) continue;
                const std::string path = task.url.substr(task.url.rfind('/') + 1);
                task.downloaded = done += step;
                if (answers.count(path) != 0 || refuseAll) {
                    task.stat = TaskState::kFailed;
                    task.failCode = failCode;
                } else {
                    WriteFile(fs::path(task.saveFolder) / task.fileName, "whole");
                    task.stat = TaskState::kFinished;
                }
            }
            last = flow.Run();
        }
    }
    std::vector<std::string> Reasons(DownloadEvent::Kind kind) const {
        std::vector<std::string> reasons;
        for (const DownloadEvent& event : events)
            if (event.kind == kind) reasons.push_back(event.reason);
        return reasons;
    }

    testing::LocalServer server;
    std::map<std::string, Answer> answers;
    std::optional<Answer> refuseAll;  // the answer to every address
    RenewalPolicy policy{4, std::chrono::milliseconds(0), 3, std::chrono::milliseconds(0)};
    AddressRenewal renewal{AddressRenewal::Kind::kNewAddress, "", ""};
    int renewed = 0;
    std::int64_t done = 0;
    std::vector<DownloadRequest> asked;
    std::vector<DownloadFailure> seen;
    MonitorReport last;
};

// What the file server answers to the failed address decides: a new address,
// the same one again, or the end with what to do.
TEST_F(RenewalTest, TheServersAnswerDecidesWhatFollows) {
    const struct {
        const char* name;
        std::int32_t failCode;
        Answer answer;
        std::vector<std::string> paths;  // the file's tasks
        const char* failed;              // part of the reason; nullptr: finished
    } cases[] = {
        {"expired",
         22,
         {403, R"({"error_code":31360,"error_msg":"expire time out error"})"},
         {"/a", "/b0"},
         nullptr},
        {"expired on the file server",
         22,
         {403, R"({"error_code":"31064"})"},
         {"/a", "/b0"},
         nullptr},
        {"bare 403", 22, {403, ""}, {"/a", "/b0"}, nullptr},
        {"gone", 22, {410, ""}, {"/a", "/b0"}, nullptr},
        {"connection cut", 6, {}, {"/a", "/b0"}, nullptr},
        {"not authorized",
         22,
         {403, R"({"error_code":31326})"},
         {"/a", "/a", "/a", "/a", "/b0"},
         nullptr},
        {"signed out", 22, {403, R"({"error_code":31045})"}, {"/a"}, "corvane-cli login"},
        {"copy gone", 22, {403, R"({"error_code":31066})"}, {"/a"}, "重新解析分享"},
        {"account blocked", 22, {403, R"({"error_code":9013})"}, {"/a"}, "已被服务方限制"},
        {"no such file", 22, {404, ""}, {"/a"}, "没有这个文件"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        engine.tasks.clear();
        asked.clear();
        renewed = 0;
        fs::remove(Target("big.bin"));
        answers = {{"a", c.answer}};
        const DownloadRequest request = Queued();
        Drive(c.failCode);

        EXPECT_EQ(Paths(), c.paths);
        // Every task writes the one partial file.
        for (const auto& [handle, task] : engine.tasks) {
            EXPECT_EQ(task.saveFolder, request.saveFolder);
            EXPECT_EQ(task.fileName, "big.bin");
            EXPECT_TRUE(task.resume);
        }
        EXPECT_FALSE(flow.Waiting());
        if (c.failed == nullptr) {
            ASSERT_EQ(asked.size(), 1u);
            EXPECT_EQ(asked[0].treePath, "dir/big.bin");
            EXPECT_EQ(asked[0].downloadUrl, server.Url("/a"));
            EXPECT_TRUE(Reasons(DownloadEvent::Kind::Failed).empty());
            EXPECT_EQ(ReadFile(Target("big.bin")), "whole");
            EXPECT_EQ(last.tally.failed, 0);
            EXPECT_EQ(last.tally.finished, 1);
        } else {
            EXPECT_TRUE(asked.empty());
            EXPECT_TRUE(Reasons(DownloadEvent::Kind::Renewing).empty());
            const std::vector<std::string> failed = Reasons(DownloadEvent::Kind::Failed);
            ASSERT_EQ(failed.size(), 1u);
            EXPECT_NE(failed[0].find(c.failed), std::string::npos) << failed[0];
        }
        EXPECT_EQ(Reasons(DownloadEvent::Kind::Renewing).size(), c.paths.size() - 1);
    }
}

TEST_F(RenewalTest, TheServersErrorCodeReachesTheRenewer) {
    answers = {{"a", {403, R"({"error_code":31360})"}}};
    Queued();
    Drive(22);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].httpStatus, 403);
    EXPECT_EQ(seen[0].serviceError, 31360);
}

// The desktop handles its events while a probe waits, its monitor timer among
// them: a run inside another does nothing.
TEST_F(RenewalTest, ARunWhileAProbeWaitsDoesNothing) {
    int nested = 0;
    flow.SetRequestWaitHook([&] {
        if (flow.Run().outcome == MonitorReport::None) ++nested;
    });
    answers = {{"a", {403, ""}}};
    Queued();
    Drive(22);
    EXPECT_GT(nested, 0);
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_EQ(ReadFile(Target("big.bin")), "whole");
}

// Each address expires (every task fails): a file that gets no further gives
// up after a few new addresses, one that gets further each time goes on.
TEST_F(RenewalTest, OnlyTriesWithoutProgressAreCounted) {
    refuseAll = Answer{403, ""};
    Queued();
    Drive(22);
    EXPECT_EQ(renewed, 4);
    std::vector<std::string> failed = Reasons(DownloadEvent::Kind::Failed);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_NE(failed[0].find("4次"), std::string::npos) << failed[0];
    EXPECT_TRUE(list.Rows().empty());

    events.clear();
    renewed = 0;
    Queued();
    Drive(22, /*step=*/1000);
    EXPECT_GT(renewed, 4);
    EXPECT_TRUE(Reasons(DownloadEvent::Kind::Failed).empty());
    EXPECT_EQ(list.Rows().size(), 1u);
}

TEST_F(RenewalTest, ARenewerWithoutAnAddressEndsTheFile) {
    const struct {
        AddressRenewal renewal;
        const char* reason;
    } cases[] = {
        {{AddressRenewal::Kind::kGiveUp, "", "网盘副本已删除: 请重新解析"}, "网盘副本已删除"},
        {{AddressRenewal::Kind::kNotMine, "", ""}, "已过期或被拒绝"},
    };
    answers = {{"a", {403, ""}}};
    for (const auto& c : cases) {
        events.clear();
        renewal = c.renewal;
        Queued();
        Drive(22);
        const std::vector<std::string> failed = Reasons(DownloadEvent::Kind::Failed);
        ASSERT_EQ(failed.size(), 1u);
        EXPECT_NE(failed[0].find(c.reason), std::string::npos) << failed[0];
        EXPECT_TRUE(list.Rows().empty());
        EXPECT_EQ(last.tally.failed, 1);
    }
}

// The pause before a new address never blocks a run, and a file waiting
// through it while everything is paused stays listed for the next start.
TEST_F(RenewalTest, AFileWaitingForItsAddressIsKeptWhenEverythingPauses) {
    flow.SetAddressRenewer(
        [this](const DownloadRequest&, const DownloadFailure&) {
            ++renewed;
            return AddressRenewal{AddressRenewal::Kind::kNewAddress, server.Url("/b"), ""};
        },
        {4, std::chrono::hours(1), 3, std::chrono::hours(1)});
    answers = {{"a", {403, ""}}};
    const DownloadRequest request = Queued();
    flow.Run();
    engine.tasks[101].stat = TaskState::kFailed;
    engine.tasks[101].failCode = 22;
    flow.Run();
    EXPECT_TRUE(flow.Waiting());
    EXPECT_EQ(renewed, 0);
    ASSERT_EQ(Reasons(DownloadEvent::Kind::Renewing).size(), 1u);
    EXPECT_NE(events.back().reason.find("第1次"), std::string::npos) << events.back().reason;

    int waits = 0;
    flow.PauseAllAndSettle([&waits](int) { ++waits; });
    EXPECT_EQ(waits, 0);
    EXPECT_TRUE(flow.Waiting());
    EXPECT_TRUE(Reasons(DownloadEvent::Kind::Failed).empty());
    ASSERT_EQ(list.Unfinished().size(), 1u);
    EXPECT_EQ(list.Unfinished()[0].saveFolder, request.saveFolder);
    EXPECT_EQ(list.Unfinished()[0].treePath, "dir/big.bin");
    const MonitorReport report = flow.Run();
    EXPECT_FALSE(report.completed);
    EXPECT_NE(timer.Period(), 0);
}

}  // namespace
}  // namespace corvane
