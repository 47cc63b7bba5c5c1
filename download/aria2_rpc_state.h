#pragma once

// The aria2 engine's inner state, shared by its source files only.

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "download/aria2_rpc_engine.h"

namespace corvane::aria2rpc {

// A result the daemon will not drop yet is tried again this many refreshes.
inline constexpr int kCleanupTries = 20;
// aria2's exit codes for files it could not create or write.
inline constexpr int kAria2CreateFailed = 16;
inline constexpr int kAria2IoFailed = 17;
inline constexpr int kAria2MkdirFailed = 18;
inline constexpr int kAria2OpenFailed = 15;

}  // namespace corvane::aria2rpc

namespace corvane {

struct Aria2RpcEngine::Endpoint {
    std::size_t index = 0;
    std::string url;   // never changes: read without the lock
    int failures = 0;  // consecutive failed calls
    std::chrono::steady_clock::time_point restUntil{};
    bool gone = false;  // its tasks failed; tried again only when no other answers
    std::string lastFailure;
    std::vector<std::pair<std::string, int>> cleanups;  // GIDs whose results are to go, tries
};

struct Aria2RpcEngine::Task {
    int32_t handle = 0;
    Endpoint* endpoint = nullptr;  // the daemon it is (to be) added to
    std::string gid;               // empty until the daemon took it
    std::string fileName;
    std::string daemonDir;
    TaskState stat = TaskState::kPaused;
    int32_t failCode = 0;
    std::string reason;
    std::int64_t total = 0;
    std::int64_t done = 0;
    std::int64_t speed = 0;
    bool stopRequested = false;
    bool readThisPass = false;  // in the current pass over the list
};

struct Aria2RpcEngine::Call {
    bool answered = false;
    std::string body;
    std::string failure;  // why there is no answer
};

}  // namespace corvane
