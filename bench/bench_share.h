#pragma once

// What bench_resolve's share route and save route figures share: the
// 10,000-file share, the local share service in a child process writing its
// request log, and a bare, reused libcurl handle replaying logged requests.

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "tools/share_service.h"

namespace corvane::bench {

constexpr int kShareFolders = 300;
constexpr int kShareFiles = 10000;

// 10,000 files in 300 folders below one top folder, with the demo account
// signed in so the save route can run on the same service.
testing::Scenario BenchShare();

struct ServiceChild {
    pid_t pid = -1;
    int release = -1;  // closing it tells the service to stop
    int port = 0;      // 0: the service did not start
};

// Forks the service for BenchShare(); call before any thread of this process
// starts. Every request is appended to logPath as one JSON line.
ServiceChild StartService(const std::string& logPath);
void StopService(ServiceChild& child);

// One logged request, ready to send again.
struct Replay {
    std::string path;  // without the query
    std::string url, body;
    bool post = false;
    std::vector<std::string> headers;
};

// The log's requests from line `skip` on, aimed at base.
std::vector<Replay> ReadLog(const std::string& logPath, const std::string& base,
                            std::size_t skip = 0);
// Complete lines in the log so far.
std::size_t LogLines(const std::string& logPath);

struct BareRun {
    double seconds = 0;
    double cpuSeconds = 0;
    long connections = 0;
    std::size_t answerBytes = 0;  // bodies received
};

// Sends the sequence with one easy handle, so its connection is reused.
// answers, when given, receives each answer's body.
BareRun BareCurl(const std::vector<Replay>& sequence, std::vector<std::string>* answers = nullptr);

// CPU time of this thread: the client's own work, apart from waiting.
double ThreadCpuSeconds();
double Median(std::vector<double> values);

}  // namespace corvane::bench
