#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "download/aria2_rpc_reader.h"
#include "download/download_engine.h"

namespace corvane {

class HttpClient;

// How the engine reaches its daemons.
struct Aria2RpcConfig {
    std::vector<std::string> endpoints;  // "http://host:6800/jsonrpc", ...
    std::string secret;                  // the RPC token; empty: none
    // The folder on the daemons' side under which localRoot's tree is
    // mirrored; empty: the save folders are passed as they are (a daemon on
    // this machine).
    std::string dir;
    std::string localRoot;
    // Consecutive failed calls after which an endpoint counts as gone and
    // its tasks fail.
    int retries = 3;
    std::chrono::milliseconds retryPause{300};       // an endpoint that failed rests this long
    std::chrono::milliseconds refreshInterval{100};  // refreshes come at most this often
    int timeoutSeconds = 5;
    std::string caFile;  // extra CA bundle (tests); empty: the system's
};

// Failure codes of our own, beside aria2's exit codes (1 to 32).
enum Aria2FailCode : std::int32_t {
    kAria2FailBadTask = 28,  // as the built-in engine: an unsafe URL or name
    kAria2FailSilent = 101,  // the daemon stopped answering
    kAria2FailForgotten = 102,
    kAria2FailToken = 103,
    kAria2FailRefused = 104,  // addUri answered with an error
    kAria2FailPlace = 105,    // the save folder lies outside the mirrored root
};

// aria2 daemons over JSON-RPC as a download engine. A task is added paused
// when it is created and unpaused when it is started; the status of every
// task comes from one system.multicall per daemon and refresh. New tasks go
// to the daemon with the fewest bytes left.
//
// Every RPC call runs on the engine's own thread, as the built-in engine's
// work does: the calls of the interface queue their work and return at once,
// and queries answer from the last status read, so a daemon that stops
// answering never holds up the caller (the desktop's window). A query pass
// over the tasks asks the thread for the next refresh. Safe to call from any
// thread.
class Aria2RpcEngine final : public DownloadEngine {
public:
    explicit Aria2RpcEngine(Aria2RpcConfig config);
    ~Aria2RpcEngine() override;
    Aria2RpcEngine(const Aria2RpcEngine&) = delete;
    Aria2RpcEngine& operator=(const Aria2RpcEngine&) = delete;

    int Init() override;
    // The save folder is mapped under Aria2RpcConfig::dir; connections,
    // resume and replaceExisting are the daemon's own (it resumes by the
    // control file and replaces a file of the same name).
    int32_t CreateTask(const TaskRequest& wanted) override;
    std::optional<TaskSnapshot> QueryTask(int32_t handle) override;
    void StartTask(int32_t handle) override;
    void StopTask(int32_t handle) override;
    void ForceStopTask(int32_t handle) override;
    void DeleteTask(int32_t handle) override;
    std::string FailReason(int32_t handle) override;
    // Waits for a refresh that changed a task's state.
    uint32_t WaitForChange(uint32_t seen, int timeoutMs) override;

    // What Init found wrong with the endpoints, one line each; empty: all answered.
    std::string Problems() const;
    // Runs the work queued so far and refreshes every task's status, and
    // returns when both are done.
    void Refresh();

    // The options aria2.addUri gets for a task (dir, out, headers, paused).
    static std::vector<std::pair<std::string, std::string>> TaskOptions(const TaskRequest& wanted,
                                                                        const std::string& dir);

    // Figures for benchmarks and tests.
    struct Counters {
        long calls = 0;  // HTTP round trips
        long bytesSent = 0;
        long bytesReceived = 0;
        long refreshes = 0;
    };
    Counters GetCounters() const;
    // Which endpoint (index into the config's list) a task went to; -1: none.
    int EndpointOf(int32_t handle) const;

private:
    struct Endpoint;
    struct Task;
    struct Call;
    using Lock = std::unique_lock<std::mutex>;

    // The engine's thread: queued work first, then a refresh when one is wanted.
    void Work();
    void Queue(std::function<void()> job);  // with the lock held
    void Await(std::function<void()> job);  // queues it and waits for it to run

    // Work of the engine's thread; each takes the lock for the state only,
    // never across a call to a daemon.
    void InitEndpoints(int& answering);
    void AddTask(int32_t handle, std::string params);
    bool TaskCall(int32_t handle, const char* method);
    void RemoveOnDaemon(Endpoint& endpoint, std::string gid);
    void RefreshAll();
    void RefreshEndpoint(Endpoint& endpoint);

    Call Send(const Endpoint& endpoint, const std::string& body);  // without the lock
    // The rest expect the lock held.
    void Fail(Task& task, int32_t code, std::string reason);
    void SetStat(Task& task, TaskState stat);
    void NoteFailure(Endpoint& endpoint, const std::string& why);
    Endpoint* PickEndpoint();
    bool Usable(const Endpoint& endpoint) const;
    Task* Find(int32_t handle);
    void FillStatus(Task& task, const Aria2TaskStatus& status, const Endpoint& endpoint);

    mutable std::mutex mutex_;
    std::condition_variable wake_;     // work queued, a refresh wanted, the end
    std::condition_variable changed_;  // a task's state changed
    Aria2RpcConfig config_;
    std::unique_ptr<HttpClient> http_;  // the engine's thread only
    std::vector<std::unique_ptr<Endpoint>> endpoints_;
    std::map<int32_t, std::unique_ptr<Task>> tasks_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    bool refreshWanted_ = false;
    uint32_t changes_ = 0;
    int32_t nextHandle_ = 1;
    long nextId_ = 1;
    Counters counters_;
    std::chrono::steady_clock::time_point lastRefresh_{};
    std::thread worker_;  // last: starts once everything above is made
};

}  // namespace corvane
