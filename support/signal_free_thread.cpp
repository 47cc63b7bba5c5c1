#include "support/signal_free_thread.h"

#include <pthread.h>
#include <signal.h>

#include <utility>

namespace corvane {

std::thread StartSignalFreeThread(std::function<void()> body) {
    // A new thread inherits its creator's mask: blocked around the creation,
    // restored after it.
    sigset_t all;
    ::sigfillset(&all);
    // Faults stay deliverable: they belong to the thread that causes them.
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT}) ::sigdelset(&all, fault);
    sigset_t previous;
    ::pthread_sigmask(SIG_BLOCK, &all, &previous);
    std::thread thread(std::move(body));
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return thread;
}

}  // namespace corvane
