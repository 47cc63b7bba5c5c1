/*
 * Runs the engine's C API end to end against a local FileServer and a temporary folder. Tasks are
 * built with MakeParam, started, stopped and deleted, and polled with Query, WaitFor and WaitStat
 * until the expected state shows. The fixture initializes the engine once per suite and gives each
 * test its own server and folder. Results are judged by the reported XL_TaskInfo, the saved file
 * contents and the server's byte and request counters, which show whether a resume reused partial
 * data. Cases cover pausing, forced stops, a killed child process, refused input, dropped
 * connections, server outages, and many tasks or threads at once.
 */
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/temp_dir.h"
#include "tests/engine/engine_util.h"
#include "tests/engine/file_server.h"

// posix_spawn is handed this environment so the child process inherits the test's environment.
extern char** environ;

namespace corvane::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t kMiB = 1024 * 1024;

// prefix, n, suffix: appended, as "literal" + string trips GCC 12's false
// -Wrestrict at -O3.
std::string Numbered(const char* prefix, int n, const char* suffix) {
    std::string name = prefix;
    name += std::to_string(n);
    name += suffix;
    return name;
}

class EngineTest : public ::testing::Test {
protected:
    // Runs once for the whole suite. UnknownHandlesDoNothing checks that a second call also
    // returns 1.
    static void SetUpTestSuite() { ASSERT_EQ(XL_Init(), 1); }

    // Adds a file to the server and returns its contents.
    std::string AddFile(const std::string& name, std::size_t size, FileServer::File f = {}) {
        // Seeds the content from the name's hash, so different files get different bytes and a
        // file saved under the wrong name fails SameContent. The copy is taken first because f is
        // moved into the server.
        f.data = MakeContent(size, static_cast<uint32_t>(std::hash<std::string>{}(name)));
        std::string copy = f.data;
        server_.Add(name, std::move(f));
        return copy;
    }
    // p must stay alive until XL_CreateTask has read it, which is why it is a local here.
    XL_HANDLE Create(const std::string& name, const TaskOptions& o = {}) {
        auto p = MakeParam(server_.Url(name), dir_, name, o);
        return XL_CreateTask(p.get());
    }

    FileServer server_;
    testing::TempDir temp_;
    // Declared after temp_ so that temp_ is built first. Members are initialized in declaration
    // order.
    fs::path dir_{temp_.path()};
};

// Serves the rest of a file at a pace where the bytes the server writes are
// about the bytes the client reads, so that a resume can be told from a
// fresh start by the traffic.
FileServer::File Paced(const std::string& data) {
    FileServer::File f;
    f.data = data;
    // 2 MiB/s.
    f.bytesPerSecond = 2 * 1024 * 1024;
    return f;
}

// True for either terminal state. Callers then assert which one it was.
bool Finished(const XL_TaskInfo& i) {
    return i.stat == XL_STAT_FINISHED || i.stat == XL_STAT_FAILED;
}

// Sets only the pace. AddFile fills in data afterward.
FileServer::File Throttled(std::size_t bytesPerSecond) {
    FileServer::File f;
    f.bytesPerSecond = bytesPerSecond;
    return f;
}

// Narrows each unit to one char and stops at the first NUL or at the end of the array.
std::string Name16(const XL_TaskInfo& info) {
    std::u16string s;
    for (char16_t c : info.szFilename) {
        if (c == 0) break;
        s += c;
    }
    return std::string(s.begin(), s.end());  // ASCII names only
}

TEST_F(EngineTest, CreatedTaskWaitsPausedThenDownloadsWhole) {
    const std::string name = "中文 文件.bin";
    const std::string data = AddFile(name, 3 * kMiB + 123);
    const XL_HANDLE h = Create(name);
    ASSERT_GT(h, 0);

    // Leaves time for a task that started on its own to reach the server, which Requests would
    // then show.
    std::this_thread::sleep_for(300ms);
    int rc = 0;
    XL_TaskInfo info = Query(h, &rc);
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(info.stat, XL_STAT_PAUSED);
    EXPECT_EQ(info.fail_code, 0);
    EXPECT_EQ(server_.Requests(), 0u) << "a created task must not start by itself";
    EXPECT_EQ(std::u16string(info.szFilename), U16(name));

    EXPECT_EQ(XL_StartTask(h), 1);
    info = WaitFor(h, Finished);
    ASSERT_EQ(info.stat, XL_STAT_FINISHED);
    EXPECT_EQ(info.nTotalSize, static_cast<int64_t>(data.size()));
    EXPECT_EQ(info.nTotalDownload, static_cast<int64_t>(data.size()));
    EXPECT_FLOAT_EQ(info.fPercent, 1.0f);
    EXPECT_EQ(info.nSpeed, 0);
    EXPECT_EQ(std::u16string(info.szFilename), U16(name));
    EXPECT_TRUE(SameContent(dir_ / name, data));
    // The control file is removed once the download finishes.
    EXPECT_FALSE(fs::exists(dir_ / (name + ".aria2")));
}

TEST_F(EngineTest, SendsRefererAndCookies) {
    FileServer::File f;
    f.requiredCookie = "BDUSS=abc; STOKEN=x y";
    const std::string data = AddFile("c.bin", 4096, f);
    TaskOptions o;
    o.referer = "https://pan.example/share";
    o.cookies = f.requiredCookie;
    const XL_HANDLE h = Create("c.bin", o);
    XL_StartTask(h);
    ASSERT_EQ(WaitFor(h, Finished).stat, XL_STAT_FINISHED);
    EXPECT_EQ(server_.LastHeader("Referer"), o.referer);
    EXPECT_TRUE(SameContent(dir_ / "c.bin", data));

    // Without the cookie the server refuses, and the task fails.
    const XL_HANDLE bare = Create("c.bin");
    XL_StartTask(bare);
    const XL_TaskInfo info = WaitFor(bare, Finished);
    EXPECT_EQ(info.stat, XL_STAT_FAILED);
    EXPECT_NE(info.fail_code, 0);
}

TEST_F(EngineTest, SendsTheTaskClientAndRefusesBadOnes) {
    const std::string data = AddFile("ua.bin", 300 * 1024);
    const XL_HANDLE h = Create("ua.bin");
    // The client string shows up as the User-Agent header, and the second argument is the
    // connection count: 1 is accepted and 17 refused. nSrcTotal of 1 after finishing agrees with
    // the single connection.
    EXPECT_EQ(XL_SetTaskClient(h, u"pan.baidu.com", 1), 1);
    // Line breaks would add headers; out-of-range connections and unknown
    // handles are refused and change nothing.
    EXPECT_EQ(XL_SetTaskClient(h, u"pan\r\nX-Evil: 1", 1), 0);
    EXPECT_EQ(XL_SetTaskClient(h, u"ok", 17), 0);
    EXPECT_EQ(XL_SetTaskClient(h + 1000, u"ok", 1), 0);
    XL_StartTask(h);
    const XL_TaskInfo info = WaitFor(h, Finished);
    ASSERT_EQ(info.stat, XL_STAT_FINISHED);
    EXPECT_EQ(info.nSrcTotal, 1);
    EXPECT_EQ(server_.LastHeader("User-Agent"), "pan.baidu.com");
    EXPECT_TRUE(SameContent(dir_ / "ua.bin", data));
}

TEST_F(EngineTest, PausesMidFileAndResumesFromThere) {
    const std::size_t size = 2 * kMiB;
    // At 512 KiB/s the 2 MiB file takes about four seconds, which leaves time to catch it past
    // 200000 bytes and pause it.
    const std::string data = AddFile("p.bin", size, Throttled(512 * 1024));
    const XL_HANDLE h = Create("p.bin");
    XL_StartTask(h);
    XL_TaskInfo info =
        WaitFor(h, [](const XL_TaskInfo& i) { return i.stat == 3 && i.nTotalDownload > 200000; });
    ASSERT_EQ(info.stat, XL_STAT_DOWNLOADING);
    EXPECT_GT(info.nTotalSize, 0);
    EXPECT_GE(info.nSrcUsing, 1);

    EXPECT_EQ(XL_StopTask(h), 1);
    const int shown = Query(h).stat;
    // StopTask returns before the stop completes, so stat may still read stop-pending for a
    // moment.
    EXPECT_TRUE(shown == XL_STAT_STOP_PENDING || shown == XL_STAT_PAUSED) << shown;
    info = WaitStat(h, XL_STAT_PAUSED);
    ASSERT_EQ(info.stat, XL_STAT_PAUSED);
    const int64_t kept = info.nTotalDownload;
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, static_cast<int64_t>(size));

    // Paused means no traffic and the partial data stays.
    const std::size_t sentAtPause = server_.BytesSent();
    std::this_thread::sleep_for(400ms);
    // Allows 64 KiB for data that was already in flight when the pause took effect.
    EXPECT_LE(server_.BytesSent(), sentAtPause + 64 * 1024);
    EXPECT_EQ(Query(h).stat, XL_STAT_PAUSED);
    EXPECT_TRUE(fs::exists(dir_ / "p.bin.aria2"));

    EXPECT_EQ(XL_StartTask(h), 1);
    info = WaitFor(h, Finished);
    ASSERT_EQ(info.stat, XL_STAT_FINISHED);
    EXPECT_TRUE(SameContent(dir_ / "p.bin", data));
    // A fresh download would send the 2 MiB again, for at least 4 MiB in total. Less than 2.5 MiB
    // means the resume continued from the kept data.
    EXPECT_LT(server_.BytesSent(), size + size / 4) << "the resume fetched the file again";
}

TEST_F(EngineTest, ForceStopKeepsPartialFileAndDeleteForgetsTask) {
    const std::size_t size = 2 * kMiB;
    const std::string data = AddFile("s.bin", size, Throttled(512 * 1024));
    const XL_HANDLE h = Create("s.bin");
    XL_StartTask(h);
    ASSERT_EQ(WaitFor(h, [](const XL_TaskInfo& i) { return i.nTotalDownload > 300000; }).stat,
              XL_STAT_DOWNLOADING);
    EXPECT_EQ(XL_ForceStopTask(h), 1);
    EXPECT_EQ(WaitStat(h, XL_STAT_PAUSED).stat, XL_STAT_PAUSED);
    // After the delete the handle is forgotten: Query returns 0 and StartTask refuses it. The
    // partial file and its control file stay on disk.
    EXPECT_EQ(XL_DeleteTask(h), 1);

    int rc = -1;
    Query(h, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(XL_StartTask(h), 0);
    EXPECT_TRUE(fs::exists(dir_ / "s.bin"));
    EXPECT_TRUE(fs::exists(dir_ / "s.bin.aria2"));

    // A new task for the same file continues it when asked to resume.
    server_.Add("s.bin", Paced(data));
    const std::size_t before = server_.BytesSent();
    const XL_HANDLE again = Create("s.bin");
    XL_StartTask(again);
    ASSERT_EQ(WaitFor(again, Finished).stat, XL_STAT_FINISHED);
    EXPECT_TRUE(SameContent(dir_ / "s.bin", data));
    // More than 300000 bytes arrived before the stop. A resumed run therefore sends less than the
    // size minus 200000, while a restart would send the whole size.
    EXPECT_LT(server_.BytesSent() - before, size - 200000) << "the partial file was not reused";
}

TEST_F(EngineTest, WithoutResumeStartsOver) {
    const std::size_t size = 2 * kMiB;
    const std::string data = AddFile("r.bin", size, Throttled(512 * 1024));
    const XL_HANDLE h = Create("r.bin");
    XL_StartTask(h);
    WaitFor(h, [](const XL_TaskInfo& i) { return i.nTotalDownload > 300000; });
    XL_ForceStopTask(h);
    WaitStat(h, XL_STAT_PAUSED);
    XL_DeleteTask(h);

    server_.Add("r.bin", Paced(data));
    const std::size_t before = server_.BytesSent();
    TaskOptions o;
    // With resume off, the leftover partial and control files must be ignored, so at least the
    // full size is sent again.
    o.resume = false;
    const XL_HANDLE fresh = Create("r.bin", o);
    XL_StartTask(fresh);
    ASSERT_EQ(WaitFor(fresh, Finished).stat, XL_STAT_FINISHED);
    EXPECT_TRUE(SameContent(dir_ / "r.bin", data));
    EXPECT_GE(server_.BytesSent() - before, size) << "the old partial file was reused";
}

TEST_F(EngineTest, ExistingFileReplacedOrRenamed) {
    struct Case {
        bool disableAutoRename;
        std::string savedAs;
    } cases[] = {{true, "x.bin"}, {false, "x.1.bin"}};
    const std::string data = AddFile("x.bin", 100000);
    for (const auto& c : cases) {
        // Each case starts from an empty folder, so the first case's result cannot affect the
        // second.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // An older, shorter file of the same name and no control file.
        std::ofstream(dir_ / "x.bin", std::ios::binary) << std::string(5000, 'z');
        TaskOptions o;
        o.disableAutoRename = c.disableAutoRename;
        const XL_HANDLE h = Create("x.bin", o);
        XL_StartTask(h);
        const XL_TaskInfo info = WaitFor(h, Finished);
        ASSERT_EQ(info.stat, XL_STAT_FINISHED) << c.savedAs;
        EXPECT_EQ(Name16(info), c.savedAs);
        EXPECT_TRUE(SameContent(dir_ / c.savedAs, data)) << c.savedAs;
        if (!c.disableAutoRename) {
            EXPECT_EQ(ReadFile(dir_ / "x.bin"), std::string(5000, 'z'));
        }
    }
}

// The download list starts a task again while its row still reads paused,
// so starts keep arriving while a small file finishes: the outcome must show.
TEST_F(EngineTest, StartsArrivingWhileATaskFinishesStillShowItsOutcome) {
    // The first loop calls StartTask every 200 microseconds until the task shows finished or 10
    // seconds pass. The second loop polls for 2 more seconds without starting it, so a finish that
    // arrived during the storm of starts must still show.
    for (int i = 0; i < 20; ++i) {
        const std::string name = "small" + std::to_string(i) + ".bin";
        AddFile(name, 16 * 1024);
        const XL_HANDLE h = Create(name);
        ASSERT_GT(h, 0);
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        XL_TaskInfo info{};
        do {
            XL_StartTask(h);
            std::this_thread::sleep_for(200us);
            info = Query(h);
        } while (info.stat != XL_STAT_FINISHED && std::chrono::steady_clock::now() < deadline);
        while (info.stat != XL_STAT_FINISHED && std::chrono::steady_clock::now() < deadline + 2s) {
            std::this_thread::sleep_for(10ms);
            info = Query(h);
        }
        ASSERT_EQ(info.stat, XL_STAT_FINISHED) << name;
        XL_DeleteTask(h);
    }
}

// Each case must be created and shown as paused first, then fail once started. failCode 3 is
// pinned for the file missing from the server and 28 for the refused URLs, header values and
// names. 0 accepts any non-zero code.
TEST_F(EngineTest, FailedTasksReportStatOne) {
    struct Case {
        std::string url;
        TaskOptions options;
        int failCode;  // 0: any non-zero code
        std::string fileName = "out.bin";
    } cases[] = {
        {server_.Url("missing.bin"), {}, 3},
        {"http://127.0.0.1:1/nothing", {}, 0},
        {"magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567", {}, 28},
        {"file:///etc/passwd", {}, 28},
        {"", {}, 28},
        {server_.Url("missing.bin"), {"", "a=b\r\nX-Injected: 1", true, true}, 28},
        {server_.Url("missing.bin"), {"http://r\nX: 1", "", true, true}, 28},
        // A file name is one component of the save folder, never a path.
        {server_.Url("missing.bin"), {}, 28, "../escape.bin"},
        {server_.Url("missing.bin"), {}, 28, "sub/inner.bin"},
        {server_.Url("missing.bin"), {}, 28, ".."},
        {server_.Url("missing.bin"), {}, 28, "line\nbreak.bin"},
    };
    for (const auto& c : cases) {
        auto p = MakeParam(c.url, dir_, c.fileName, c.options);
        const XL_HANDLE h = XL_CreateTask(p.get());
        ASSERT_GT(h, 0) << c.url;
        EXPECT_EQ(Query(h).stat, XL_STAT_PAUSED);
        XL_StartTask(h);
        const XL_TaskInfo info = WaitFor(h, Finished);
        EXPECT_EQ(info.stat, XL_STAT_FAILED) << c.url;
        if (c.failCode != 0) {
            EXPECT_EQ(info.fail_code, c.failCode) << c.url;
        } else {
            EXPECT_NE(info.fail_code, 0) << c.url;
        }
        XL_DeleteTask(h);
    }
    // The "../escape.bin" case must not have written anything outside the save folder.
    EXPECT_FALSE(std::filesystem::exists(dir_.parent_path() / "escape.bin"));
    // A null parameter pointer is refused with handle 0.
    EXPECT_EQ(XL_CreateTask(nullptr), 0);
}

TEST_F(EngineTest, DroppedConnectionIsRetriedAndFileCompletes) {
    FileServer::File f;
    // The server breaks the connection after 700 KiB, and Dropped confirms the break really
    // happened before the task recovered.
    f.dropAfter = 700 * 1024;
    const std::string data = AddFile("d.bin", 2 * kMiB, f);
    const XL_HANDLE h = Create("d.bin");
    XL_StartTask(h);
    ASSERT_EQ(WaitFor(h, Finished).stat, XL_STAT_FINISHED);
    EXPECT_TRUE(server_.Dropped());
    EXPECT_TRUE(SameContent(dir_ / "d.bin", data));
}

TEST_F(EngineTest, KilledProcessLeavesFileThatNextProcessResumes) {
    const std::size_t size = 3 * kMiB;
    const std::string data = AddFile("k.bin", size, Throttled(384 * 1024));
    // The child binary is expected next to this test's own executable, found through
    // /proc/self/exe.
    const fs::path child = fs::read_symlink("/proc/self/exe").parent_path() / "engine_child";
    const std::string url = server_.Url("k.bin");
    const std::string dir = dir_.string();
    const char* argv[] = {child.c_str(), url.c_str(), dir.c_str(), "k.bin", nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, child.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ),
              0);
    // Kill it once a control file with real progress has been written.
    const auto end = std::chrono::steady_clock::now() + 15s;
    // Waits up to 15 seconds until a third of the file has been sent and a control file exists.
    while (std::chrono::steady_clock::now() < end &&
           (server_.BytesSent() < size / 3 || !fs::exists(dir_ / "k.bin.aria2"))) {
        std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(1200ms);  // at least one periodic save after that progress
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // WIFSIGNALED separates a killed child from one that had already finished, which would make
    // the resume check meaningless.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child finished before it was killed";
    ASSERT_TRUE(fs::exists(dir_ / "k.bin.aria2"));

    server_.Add("k.bin", Paced(data));
    const std::size_t before = server_.BytesSent();
    const XL_HANDLE h = Create("k.bin");
    XL_StartTask(h);
    ASSERT_EQ(WaitFor(h, Finished).stat, XL_STAT_FINISHED);
    EXPECT_TRUE(SameContent(dir_ / "k.bin", data));
    // Less than three quarters of the file sent means the next process continued from the leftover
    // data.
    EXPECT_LT(server_.BytesSent() - before, size - size / 4) << "the partial file was not reused";
}

TEST_F(EngineTest, FiftyTasksAtOnce) {
    constexpr int kTasks = 50;
    std::vector<std::string> data;
    std::vector<XL_HANDLE> handles;
    for (int i = 0; i < kTasks; ++i) {
        const std::string name = Numbered("m", i, ".bin");
        data.push_back(AddFile(name, 64 * 1024 + i));
        handles.push_back(Create(name));
    }
    for (XL_HANDLE h : handles) EXPECT_EQ(XL_StartTask(h), 1);
    for (int i = 0; i < kTasks; ++i) {
        // Each task gets up to 30 seconds, because all 50 share the engine at once.
        ASSERT_EQ(WaitFor(handles[i], Finished, 30s).stat, XL_STAT_FINISHED) << i;
        EXPECT_TRUE(SameContent(dir_ / ("m" + std::to_string(i) + ".bin"), data[i])) << i;
    }
    // Handles are distinct small positive numbers.
    std::sort(handles.begin(), handles.end());
    EXPECT_EQ(std::adjacent_find(handles.begin(), handles.end()), handles.end());
    EXPECT_GT(handles.front(), 0);
}

TEST_F(EngineTest, CallsFromTwoThreadsAtOnce) {
    constexpr int kPerThread = 8;
    std::vector<std::string> data;
    for (int i = 0; i < 2 * kPerThread; ++i) {
        data.push_back(AddFile(Numbered("t", i, ".bin"), 128 * 1024 + i));
    }
    std::atomic<int> finished{0};
    // Each thread creates its own tasks, then starts, stops and starts each one at once, while the
    // other thread makes the same calls. finished is atomic because both threads update it.
    auto worker = [&](int first) {
        std::vector<XL_HANDLE> mine;
        for (int i = first; i < first + kPerThread; ++i) {
            mine.push_back(Create(Numbered("t", i, ".bin")));
            XL_StartTask(mine.back());
            XL_StopTask(mine.back());  // pause and start again right away
            XL_StartTask(mine.back());
            Query(mine.back());
        }
        for (XL_HANDLE h : mine) {
            if (WaitFor(h, Finished, 30s).stat == XL_STAT_FINISHED) ++finished;
        }
    };
    std::thread a(worker, 0), b(worker, kPerThread);
    a.join();
    b.join();
    EXPECT_EQ(finished, 2 * kPerThread);
    for (int i = 0; i < 2 * kPerThread; ++i) {
        EXPECT_TRUE(SameContent(dir_ / Numbered("t", i, ".bin"), data[i])) << i;
    }
}

TEST_F(EngineTest, UnknownHandlesDoNothing) {
    // Zero, a negative value and a large value that was never issued.
    for (XL_HANDLE h : {0, -1, 1 << 30}) {
        XL_TaskInfo info;
        // Fills the record with 0x5A bytes, so any write by the engine would show in stat.
        std::memset(&info, 0x5A, sizeof info);
        EXPECT_EQ(XL_QueryTaskInfoEx(h, &info), 0) << h;
        EXPECT_EQ(info.stat, 0x5A5A5A5A) << "the record must stay untouched";
        EXPECT_EQ(XL_StartTask(h), 0);
        EXPECT_EQ(XL_StopTask(h), 0);
        EXPECT_EQ(XL_ForceStopTask(h), 0);
        EXPECT_EQ(XL_DeleteTask(h), 0);
    }
    EXPECT_EQ(XL_Init(), 1) << "a second init is harmless";
}

// The file server goes away for three seconds in the middle of a download:
// the engine keeps trying within its retry window and the file completes.
TEST_F(EngineTest, ShortOutageOfTheFileServerIsRiddenOut) {
    FileServer::File f;
    f.data = MakeContent(3 * kMiB, 42);
    f.bytesPerSecond = 768 * 1024;
    // 768 KiB/s with a drop at 512 KiB means the running transfer breaks after the 128 KiB point
    // the test waits for.
    f.dropAfter = 512 * 1024;  // the running connection breaks while the server is down
    const std::string data = f.data;
    auto server = std::make_unique<FileServer>();
    // The port is kept so the second server listens at the same URL the task already holds.
    const int port = server->Port();
    server->Add("o.bin", f);
    auto p = MakeParam(server->Url("o.bin"), dir_, "o.bin");
    const XL_HANDLE h = XL_CreateTask(p.get());
    XL_StartTask(h);
    ASSERT_EQ(WaitFor(h, [](const XL_TaskInfo& i) { return i.nTotalDownload > 128 * 1024; }).stat,
              XL_STAT_DOWNLOADING);
    // Destroying the server takes it off the network for the three seconds below.
    server.reset();
    // While the server is away the task waits to try again; it does not fail.
    const auto downUntil = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < downUntil) {
        ASSERT_NE(Query(h).stat, XL_STAT_FAILED) << Query(h).fail_code;
        std::this_thread::sleep_for(50ms);
    }
    // The returning server sends at full speed and never drops the connection.
    f.dropAfter = 0;
    f.bytesPerSecond = 0;
    server =
        std::make_unique<FileServer>(port, std::map<std::string, FileServer::File>{{"o.bin", f}});
    ASSERT_EQ(server->Port(), port);
    const XL_TaskInfo info = WaitFor(h, Finished, 60s);
    ASSERT_EQ(info.stat, XL_STAT_FINISHED) << info.fail_code;
    EXPECT_TRUE(SameContent(dir_ / "o.bin", data));
    XL_DeleteTask(h);
}

// Past the window a server that does not come back fails the task.
TEST_F(EngineTest, OutageLongerThanTheRetryWindowFails) {
    // Shortens the window to 1 for this test. Port 1 refuses every connection, so the task must
    // fail once the window runs out.
    ASSERT_EQ(XL_SetRetryWindow(1), 1);
    auto p = MakeParam("http://127.0.0.1:1/gone.bin", dir_, "gone.bin");
    const XL_HANDLE h = XL_CreateTask(p.get());
    XL_StartTask(h);
    const XL_TaskInfo info = WaitFor(h, Finished, 30s);
    // Sets the window back to 60 before the expectations, so a failed check cannot leave the short
    // window in place for later tests in this process.
    XL_SetRetryWindow(60);
    EXPECT_EQ(info.stat, XL_STAT_FAILED);
    EXPECT_NE(info.fail_code, 0);
    XL_DeleteTask(h);
}

}  // namespace
}  // namespace corvane::test

namespace corvane::test {
namespace {

// The file changed on the server between two runs: the partial data of the
// old one cannot be continued, so the task starts over, says so, and the
// result is the new file whole.
TEST_F(EngineTest, PartialOfAFileThatChangedSizeStartsOver) {
    // Stopped after 200000 bytes, which leaves a partial file and a control file for the old 2 MiB
    // content.
    const std::string old = AddFile("c.bin", 2 * kMiB, Throttled(512 * 1024));
    XL_HANDLE h = Create("c.bin");
    XL_StartTask(h);
    ASSERT_EQ(WaitFor(h, [](const XL_TaskInfo& i) { return i.nTotalDownload > 200000; }).stat,
              XL_STAT_DOWNLOADING);
    XL_StopTask(h);
    ASSERT_EQ(WaitStat(h, XL_STAT_PAUSED).stat, XL_STAT_PAUSED);
    XL_DeleteTask(h);
    ASSERT_TRUE(fs::exists(dir_ / "c.bin.aria2"));

    FileServer::File changed;
    // A different size and seed, so the kept partial data no longer matches what the server sends.
    changed.data = MakeContent(3 * kMiB + 5, 99);
    const std::string now = changed.data;
    server_.Add("c.bin", std::move(changed));
    h = Create("c.bin");
    XL_StartTask(h);
    const XL_TaskInfo info = WaitFor(h, Finished);
    ASSERT_EQ(info.stat, XL_STAT_FINISHED) << info.fail_code;
    EXPECT_TRUE(SameContent(dir_ / "c.bin", now));
    // The notice bit in nReserved1[0] reports that the task threw the partial data away and
    // started over.
    EXPECT_EQ(info.nReserved1[0] & XL_NOTICE_RESTARTED, XL_NOTICE_RESTARTED);
    XL_DeleteTask(h);
}

}  // namespace
}  // namespace corvane::test
