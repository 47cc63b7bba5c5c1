// The engine loaded and unloaded at run time, as the program's binding table
// does. Unloading with a download under way must not disturb it, a second
// load must reach the same engine, and the process must still end cleanly
// with that download running.
#include <dlfcn.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/common/temp_dir.h"
#include "tests/engine/engine_util.h"
#include "tests/engine/file_server.h"

namespace corvane::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Api {
    void* lib = nullptr;
    int (*init)() = nullptr;
    XL_HANDLE (*create)(const void*) = nullptr;
    int (*start)(XL_HANDLE) = nullptr;
    int (*query)(XL_HANDLE, void*) = nullptr;

    bool Load() {
        const fs::path so = fs::read_symlink("/proc/self/exe").parent_path() / "libxldl.so";
        lib = dlopen(so.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!lib) return false;
        init = reinterpret_cast<int (*)()>(dlsym(lib, "XL_Init"));
        create = reinterpret_cast<XL_HANDLE (*)(const void*)>(dlsym(lib, "XL_CreateTask"));
        start = reinterpret_cast<int (*)(XL_HANDLE)>(dlsym(lib, "XL_StartTask"));
        query = reinterpret_cast<int (*)(XL_HANDLE, void*)>(dlsym(lib, "XL_QueryTaskInfoEx"));
        return init && create && start && query;
    }
    XL_TaskInfo Query(XL_HANDLE h) {
        XL_TaskInfo info{};
        query(h, &info);
        return info;
    }
};

bool Loaded() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find("libxldl.so") != std::string::npos) return true;
    }
    return false;
}

TEST(EngineUnload, UnloadKeepsEngineRunningAndReloadReachesIt) {
    FileServer server;
    FileServer::File slow;
    slow.data = MakeContent(2 * 1024 * 1024, 7);
    slow.bytesPerSecond = 256 * 1024;
    server.Add("slow.bin", slow);
    FileServer::File quick;
    quick.data = MakeContent(300000, 8);
    server.Add("quick.bin", quick);
    // The download is still running when the process ends; the folder goes
    // after the engine has shut down (made before it starts, so it goes after).
    static const testing::TempDir temp;
    const fs::path dir = temp.path();

    Api api;
    ASSERT_TRUE(api.Load()) << dlerror();
    ASSERT_EQ(api.init(), 1);
    auto p = MakeParam(server.Url("slow.bin"), dir, "slow.bin");
    const XL_HANDLE h = api.create(p.get());
    api.start(h);
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (api.Query(h).nTotalDownload == 0 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(api.Query(h).stat, XL_STAT_DOWNLOADING);
    EXPECT_EQ(dlclose(api.lib), 0);

    Api again;
    ASSERT_TRUE(again.Load()) << dlerror();
    auto q = MakeParam(server.Url("quick.bin"), dir, "quick.bin");
    const XL_HANDLE h2 = again.create(q.get());  // starts the engine lazily
    again.start(h2);
    const auto end2 = std::chrono::steady_clock::now() + 10s;
    while (again.Query(h2).stat != XL_STAT_FINISHED && std::chrono::steady_clock::now() < end2) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(again.Query(h2).stat, XL_STAT_FINISHED);
    EXPECT_TRUE(SameContent(dir / "quick.bin", quick.data));
    EXPECT_EQ(again.Query(h).stat, XL_STAT_DOWNLOADING) << "the first download was disturbed";
    EXPECT_EQ(dlclose(again.lib), 0);
    EXPECT_TRUE(Loaded());
}

}  // namespace
}  // namespace corvane::test
