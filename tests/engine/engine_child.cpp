// Downloads one file through the engine until it finishes or the process is
// killed; the resume test kills it mid-way.
#include <chrono>
#include <cstdio>
#include <thread>

#include "tests/engine/engine_util.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: engine_child URL DIR NAME\n");
        return 2;
    }
    using namespace corvane::test;
    if (XL_Init() == 0) return 1;
    auto param = MakeParam(argv[1], argv[2], argv[3]);
    const XL_HANDLE h = XL_CreateTask(param.get());
    XL_StartTask(h);
    const XL_TaskInfo info = WaitFor(
        h, [](const XL_TaskInfo& i) { return i.stat == 1 || i.stat == 4; },
        std::chrono::seconds(60));
    return info.stat == XL_STAT_FINISHED ? 0 : 1;
}
