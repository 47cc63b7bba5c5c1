#pragma once

#include <functional>
#include <thread>

namespace corvane {

// Starts a thread that never takes a process-directed signal (Ctrl-C,
// Ctrl-Z, SIGTERM, SIGPIPE...): the program's handlers must run on the thread
// that waits for them. A terminal question blocks these signals except inside
// its wait, so a helper thread that took one would leave the question waiting
// for a key. The thread is born with them blocked: there is no moment in which
// it could take one.
std::thread StartSignalFreeThread(std::function<void()> body);

}  // namespace corvane
