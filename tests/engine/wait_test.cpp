// XL_WaitTaskChange: a caller sleeps until a task's state changes instead of
// polling the engine.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "tests/common/temp_dir.h"
#include "tests/engine/engine_util.h"

namespace corvane::test {
namespace {

using Clock = std::chrono::steady_clock;

TEST(EngineWait, ReturnsWhenATaskChangesAndTimesOutWhenNothingDoes) {
    ASSERT_EQ(XL_Init(), 1);
    const testing::TempDir temp;
    const std::filesystem::path dir = temp.path();
    // Settle whatever earlier tests left, then nothing changes.
    std::uint32_t seen = XL_WaitTaskChange(0, 0);
    for (int i = 0; i < 50 && XL_WaitTaskChange(seen, 100) != seen; ++i)
        seen = XL_WaitTaskChange(seen, 0);
    EXPECT_EQ(XL_WaitTaskChange(seen, 50), seen);

    // A task the engine refuses fails when started: a change, reported
    // long before the wait's bound.
    auto param = MakeParam("file:///etc/passwd", dir, "refused.bin");
    const XL_HANDLE task = XL_CreateTask(param.get());
    ASSERT_NE(task, 0);
    ASSERT_EQ(XL_StartTask(task), 1);
    const auto start = Clock::now();
    std::uint32_t now = seen;
    while (now == seen && Clock::now() - start < std::chrono::seconds(30))
        now = XL_WaitTaskChange(seen, 30000);
    EXPECT_NE(now, seen);
    EXPECT_EQ(Query(task).stat, XL_STAT_FAILED);
    XL_DeleteTask(task);
}

}  // namespace
}  // namespace corvane::test
