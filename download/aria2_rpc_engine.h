#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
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
    std::chrono::milliseconds refreshInterval{100};  // status answers at most this old are reused
    int timeoutSeconds = 5;
    std::string caFile;  // extra CA bundle (tests); empty: the system's
};

// One file for a daemon, as the task record describes it.
struct Aria2TaskOrder {
    std::string url;
    std::string fileName;
    std::string saveFolder;  // local folder, mapped under Aria2RpcConfig::dir
    std::string referer;
    std::string cookies;
    std::string userAgent;  // empty: the daemon's own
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
// to the daemon with the fewest bytes left. Calls are serialised; the engine
// can be used from any one thread at a time.
class Aria2RpcEngine final : public DownloadEngine {
public:
    explicit Aria2RpcEngine(Aria2RpcConfig config);
    ~Aria2RpcEngine() override;
    Aria2RpcEngine(const Aria2RpcEngine&) = delete;
    Aria2RpcEngine& operator=(const Aria2RpcEngine&) = delete;

    int Init() override;
    int32_t CreateTask(const void* taskParamRecord) override;
    void StartTask(int32_t handle) override;
    void StopTask(int32_t handle) override;
    void ForceStopTask(int32_t handle) override;
    void DeleteTask(int32_t handle) override;
    int QueryTaskInfoEx(int32_t handle, void* taskInfoRecord) override;
    std::string FailReason(int32_t handle) override;

    // Creates a task from its fields (the record's form reads into this).
    int32_t CreateTask(const Aria2TaskOrder& wanted);
    // What Init found wrong with the endpoints, one line each; empty: all answered.
    std::string Problems() const;
    // Refreshes every task's status now.
    void Refresh();

    // The options aria2.addUri gets for a task (dir, out, headers, paused).
    static std::vector<std::pair<std::string, std::string>> TaskOptions(
        const Aria2TaskOrder& wanted, const std::string& dir);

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

    Call Send(Endpoint& endpoint, const std::string& body);
    void Fail(Task& task, int32_t code, std::string reason);
    void NoteFailure(Endpoint& endpoint, const std::string& why);
    Endpoint* PickEndpoint();
    bool Usable(const Endpoint& endpoint) const;
    bool TaskCall(int32_t handle, const char* method);
    void RefreshLocked();
    void RefreshEndpoint(Endpoint& endpoint);
    void FillStatus(Task& task, const Aria2TaskStatus& status, const Endpoint& endpoint);
    std::string DaemonDir(const std::string& saveFolder, bool& ok) const;

    mutable std::mutex mutex_;
    Aria2RpcConfig config_;
    std::unique_ptr<HttpClient> http_;
    std::vector<std::unique_ptr<Endpoint>> endpoints_;
    std::map<int32_t, std::unique_ptr<Task>> tasks_;
    int32_t nextHandle_ = 1;
    long nextId_ = 1;
    Counters counters_;
    std::chrono::steady_clock::time_point lastRefresh_{};
    bool refreshed_ = false;  // a status refresh since the last query of a task
};

}  // namespace corvane
