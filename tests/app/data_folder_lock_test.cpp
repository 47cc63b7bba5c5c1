/*
 * Checks DataFolderLock in one process. A second Acquire on a held folder is refused, with an
 * error naming this process's id and the --wait option. A Wait::Yes acquire blocks until the
 * holder lets go. A data path that is a plain file is refused, with that path in the error.
 * Waiting is seen through a global atomic flag that the wait callback sets from the second thread
 * while the main thread polls it.
 */
#include "app/data_folder_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/common/temp_dir.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

std::atomic<bool> waiting{false};
void NoteWaiting(const std::string&) {
    waiting = true;
}

TEST(DataFolderLock, SecondHolderIsRefusedUntilTheFirstLetsGo) {
    TempDir temp;
    const std::string data = temp.path() + "/data";
    DataFolderLock first = DataFolderLock::Acquire(data, DataFolderLock::Wait::No);
    ASSERT_TRUE(first.Held()) << first.Error();

    const DataFolderLock second = DataFolderLock::Acquire(data, DataFolderLock::Wait::No);
    EXPECT_FALSE(second.Held());
    EXPECT_NE(second.Error().find("另一个 corvane (进程 " + std::to_string(::getpid()) + ")"),
              std::string::npos)
        << second.Error();
    EXPECT_NE(second.Error().find("--wait"), std::string::npos);

    // Move-assigning an empty lock drops the first hold; without this the acquire below would be
    // refused like the second one was.
    first = DataFolderLock();  // released
    EXPECT_TRUE(DataFolderLock::Acquire(data, DataFolderLock::Wait::No).Held());
}

TEST(DataFolderLock, WaitingHolderGetsTheLockWhenItIsReleased) {
    TempDir temp;
    auto first = std::make_unique<DataFolderLock>(
        DataFolderLock::Acquire(temp.path(), DataFolderLock::Wait::No));
    ASSERT_TRUE(first->Held());
    // The flag is global and shared by tests, so it is cleared before this one relies on it.
    waiting = false;
    std::atomic<bool> held{false};
    std::thread second([&] {
        held = DataFolderLock::Acquire(temp.path(), DataFolderLock::Wait::Yes, NoteWaiting).Held();
    });
    // Poll for up to 30 s until the waiter reports it is blocked; held still being false then
    // shows it has not got the lock.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!waiting && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(waiting);
    EXPECT_FALSE(held);
    first.reset();
    second.join();
    EXPECT_TRUE(held);
}

TEST(DataFolderLock, DataFolderThatIsAFileIsNamed) {
    TempDir temp;
    testing::WriteFile(temp.path() + "/data", "not a folder");
    const DataFolderLock lock =
        DataFolderLock::Acquire(temp.path() + "/data", DataFolderLock::Wait::No);
    EXPECT_FALSE(lock.Held());
    EXPECT_NE(lock.Error().find(temp.path() + "/data"), std::string::npos) << lock.Error();
}

}  // namespace
}  // namespace corvane
