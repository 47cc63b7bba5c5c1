/*
 * Tests DynamicBindingTable, which loads libxldl.so from a given folder and resolves its entries,
 * together with BoundDownloadEngine, which forwards each call through the table. Each test copies
 * a prepared file into a fresh temp folder as libxldl.so. It then checks when binding happens,
 * that a failure is reported exactly once, the call log the loaded library keeps, and whether the
 * library is still in the process after the table is destroyed. A hook built by RecordingTable
 * captures the reports; a table made without one writes its report to stderr.
 */
#include "download/binding_table.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "download/bound_engine.h"
#include "tests/common/temp_dir.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// A temp folder that may hold a stand-in engine named libxldl.so.
class EngineFolder {
public:
    // A fresh folder each time: a death test's child leaves its own behind,
    // and a later process with the same (recycled) pid must not meet it.
    explicit EngineFolder(const char* library = nullptr) {
        // The throwing overload of copy_file is used, so a bad source path fails the test at
        // construction. With no library the folder stays empty and nothing named libxldl.so can be
        // found.
        if (library) fs::copy_file(library, LibraryPath());
    }
    fs::path path() const { return dir_.path(); }
    std::string LibraryPath() const { return (dir_ / "libxldl.so").string(); }
    // RTLD_NOLOAD makes dlopen succeed only for a library already in the process, so this check
    // never loads it. The dlclose drops only the reference that the successful call added.
    bool Loaded() const {
        void* handle = dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (handle) dlclose(handle);
        return handle != nullptr;
    }
    // Reads the call log through FakeXl_Log in the library that is already loaded. A marker text
    // comes back when it is not loaded or lacks the symbol, so a failed expectation shows which
    // case it was.
    std::string Log() const {
        void* handle = dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (!handle) return "<not loaded>";
        auto* log = reinterpret_cast<const char* (*)()>(dlsym(handle, "FakeXl_Log"));
        std::string text = log ? log() : "<no log>";
        dlclose(handle);
        return text;
    }

private:
    testing::TempDir dir_;
};

// Filled by the hook that RecordingTable installs. reports counts every call, so a test can tell
// one report from repeated ones.
struct Failure {
    std::string caption;
    std::string text;
    int reports = 0;
};

// The lambda holds failure by reference, so the Failure must outlive the returned table and any
// copies of its hook.
DynamicBindingTable RecordingTable(const fs::path& folder, Failure& failure) {
    return DynamicBindingTable(folder, [&failure](std::string_view caption, std::string_view text) {
        failure.caption = caption;
        failure.text = text;
        ++failure.reports;
    });
}

struct MissingCase {
    const char* label;
    const char* library;  // copied in as libxldl.so; nullptr: none
    BindingEntry entry;
    const char* text;
};
void PrintTo(const MissingCase& c, std::ostream* os) {
    *os << c.label;
}

class BindingFailure : public ::testing::TestWithParam<MissingCase> {};

// The table reports and returns; the program, not the call that found the
// gap, ends with a failure status.
TEST_P(BindingFailure, ReportsOnceAndLeavesTheEndToTheProgram) {
    const MissingCase& c = GetParam();
    EngineFolder folder(c.library);
    Failure failure;
    {
        DynamicBindingTable table = RecordingTable(folder.path(), failure);
        EXPECT_FALSE(table.Failed());
        EXPECT_EQ(table.Resolve(c.entry), nullptr);
        EXPECT_TRUE(table.Failed());
        // The calls made while the program winds down repeat nothing.
        BoundDownloadEngine engine(table);
        // After the gap is found, calls through the engine still return (CreateTask yields 0), and
        // neither they nor a second Resolve add a report; failure.reports == 1 below checks that.
        EXPECT_EQ(engine.CreateTask(TaskRequest{}), 0);
        engine.StartTask(1);
        EXPECT_EQ(table.Resolve(c.entry), nullptr);
    }
    EXPECT_EQ(failure.caption, "DLL ERROR");
    std::string expected = c.text;
    // A missing library's message also names where it was looked for.
    if (expected.starts_with("同目录下")) expected += "\n查找位置: " + folder.LibraryPath();
    // Only the first case's text starts with the prefix tested above; the not_a_library case has
    // the same text, so it gets the search location appended as well.
    EXPECT_EQ(failure.text, expected);
    EXPECT_EQ(failure.reports, 1);
    EXPECT_FALSE(folder.Loaded()) << "released when the table went";
}

// A file that is not a library gets the same text as a missing one, so a load failure is reported
// as absence, not as a missing function.
INSTANTIATE_TEST_SUITE_P(
    Cases, BindingFailure,
    ::testing::Values(MissingCase{"no_library", nullptr, BindingEntry::XL_Init,
                                  "同目录下无法找到DLL文件:\"libxldl.so\".请与作者联系."},
                      MissingCase{"no_function", FAKE_XLDL_PARTIAL, BindingEntry::XL_CreateTask,
                                  "无法定位DLL文件:\"libxldl.so\"当中的\"XL_CreateTask\"函数."},
                      MissingCase{"not_a_library", NOT_A_LIBRARY, BindingEntry::XL_Init,
                                  "同目录下无法找到DLL文件:\"libxldl.so\".请与作者联系."}),
    [](const auto& p) { return std::string(p.param.label); });

// Without a hook the message goes to stderr and the process goes on.
TEST(BindingFailureDeathTest, DefaultReportGoesToStderrAndTheCallerEnds) {
    // The threadsafe style re-executes the test binary for the child. The child ends with
    // std::exit, which runs no destructors of automatic objects, so it removes the folder itself.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EngineFolder partial(FAKE_XLDL_PARTIAL);
    EXPECT_EXIT(
        {
            DynamicBindingTable table(partial.path());
            BoundDownloadEngine engine(table);
            engine.Init();
            engine.StartTask(1);
            const int status = table.Failed() ? kBindingFailureExitCode : 0;
            // The child ends here, past the folder's destructor.
            std::error_code ignored;
            fs::remove_all(partial.path(), ignored);
            std::exit(status);
        },
        ::testing::ExitedWithCode(kBindingFailureExitCode),
        "DLL ERROR: 无法定位DLL文件:\"libxldl.so\"当中的\"XL_StartTask\"函数");
}

TEST(BindingTable, BindsOnceAndForwardsEveryCall) {
    EngineFolder folder(FAKE_XLDL_FULL);
    Failure failure;
    DynamicBindingTable table = RecordingTable(folder.path(), failure);
    BoundDownloadEngine engine(table);
    // LoaderCalls counts calls into the loader. It is read after the first Init so that the second
    // Init can prove the bound address is cached and reused.
    EXPECT_EQ(table.LoaderCalls(), 0) << "nothing binds before the first call";

    EXPECT_EQ(engine.Init(), 1);
    const int loads = table.LoaderCalls();
    EXPECT_GT(loads, 0);
    void* bound = table.Resolve(BindingEntry::XL_Init);
    EXPECT_EQ(engine.Init(), 1);
    EXPECT_EQ(table.LoaderCalls(), loads) << "a second call went to the loader";
    EXPECT_EQ(table.Resolve(BindingEntry::XL_Init), bound);

    TaskRequest request;
    request.url = "http://127.0.0.1/f";
    request.fileName = "f";
    request.saveFolder = "/tmp";
    const int32_t handle = engine.CreateTask(request);
    // 7 is the handle that the library's XL_CreateTask always returns. QueryTask(8) fails because
    // its XL_QueryTaskInfoEx answers only for handle 7.
    EXPECT_EQ(handle, 7);
    engine.StartTask(handle);
    engine.StopTask(handle);
    const std::optional<TaskSnapshot> info = engine.QueryTask(handle);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->state, TaskState::kDownloading);
    EXPECT_EQ(info->totalSize, 1234567);
    EXPECT_FALSE(engine.QueryTask(8));
    engine.ForceStopTask(handle);
    engine.DeleteTask(handle);
    // The log shows that each engine call reached exactly one export, in order. "create IsResume
    // 1" shows that CreateTask passed IsResume as 1 for this request.
    EXPECT_EQ(folder.Log(),
              "init;init;create IsResume 1;start 7;stop 7;query 7;query 8;force 7;delete 7;");
    EXPECT_EQ(failure.reports, 0);
}

TEST(BindingTable, ReleasesWhatItLoadedAndKeepsWhatWasThere) {
    EngineFolder folder(FAKE_XLDL_FULL);
    {
        DynamicBindingTable table(folder.path());
        ASSERT_NE(table.Resolve(BindingEntry::XL_Init), nullptr);
        EXPECT_TRUE(folder.Loaded());
    }
    EXPECT_FALSE(folder.Loaded());

    // The test opens the library first, with its own reference. After the table binds, that
    // reference is dropped, so only the table's hold remains. The check after the scope shows that
    // the table does not release a library that was already loaded when it bound.
    void* early = dlopen(folder.LibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(early, nullptr);
    {
        DynamicBindingTable table(folder.path());
        ASSERT_NE(table.Resolve(BindingEntry::XL_Init), nullptr);
        dlclose(early);  // the table's hold alone keeps it now
    }
    EXPECT_TRUE(folder.Loaded()) << "a library already in the process was released";
}

TEST(BindingTable, DefaultFolderIsTheExecutables) {
    DynamicBindingTable table;
    // /proc/self/exe is Linux's link to the running executable, so the expected folder is the test
    // binary's own folder.
    EXPECT_EQ(table.Folder(), fs::read_symlink("/proc/self/exe").parent_path());
}

}  // namespace
}  // namespace corvane
