#include "support/signal_free_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace corvane {
namespace {

std::atomic<pid_t> handledBy{0};

// A signal sent to the process while the thread that handles it blocks it
// stays pending for that thread: a helper thread never takes it (a terminal
// question would otherwise go on waiting for a key after Ctrl-C or Ctrl-Z).
TEST(SignalFreeThread, ProcessSignalsWaitForTheThreadThatHandlesThem) {
    struct sigaction action {};
    action.sa_handler = [](int) { handledBy = ::gettid(); };
    ::sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
    // Made before the signal is blocked, as a helper made before a question is.
    std::atomic<bool> stop{false};
    std::thread helper = StartSignalFreeThread([&] {
        while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    // The creator's own mask is as it was.
    sigset_t now;
    ::pthread_sigmask(SIG_BLOCK, nullptr, &now);
    EXPECT_EQ(::sigismember(&now, SIGUSR1), 0);
    EXPECT_EQ(::sigismember(&now, SIGINT), 0);

    sigset_t usr1;
    ::sigemptyset(&usr1);
    ::sigaddset(&usr1, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
    ::kill(::getpid(), SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(handledBy.load(), 0);
    ::pthread_sigmask(SIG_UNBLOCK, &usr1, nullptr);  // taken here, by this thread
    EXPECT_EQ(handledBy.load(), ::gettid());

    stop = true;
    helper.join();
    ::sigaction(SIGUSR1, &previous, nullptr);
}

}  // namespace
}  // namespace corvane
