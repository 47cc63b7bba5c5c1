// Resolves a share of 10,000 files in 300 folders from the local share service
// and replays the same request sequence with one bare, reused libcurl handle.
// The service runs in a child process so the peak memory is the client's.
#include <curl/curl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "share/share_session.h"
#include "support/http_request.h"
#include "tools/share_service.h"

namespace {

using Clock = std::chrono::steady_clock;
using corvane::testing::LocalShareService;
using corvane::testing::Scenario;

constexpr int kFolders = 300;
constexpr int kFiles = 10000;
constexpr int kRounds = 5;

Scenario BenchShare() {
    Scenario scenario = corvane::testing::GenerateShare(kFolders, kFiles / kFolders + 1, 1);
    // 34 files in every folder is 10,200; the last folders give one back each.
    int extra = kFolders * (kFiles / kFolders + 1) - kFiles;
    auto& folders = scenario.items.front().children;
    for (auto it = folders.rbegin(); extra > 0 && it != folders.rend(); ++it, --extra)
        it->children.pop_back();
    return scenario;
}

struct Child {
    pid_t pid = -1;
    int release = -1;  // closing it tells the service to stop
    int port = 0;
};

// Forked before any thread of this process starts.
Child StartService(const std::string& logPath) {
    int portPipe[2], releasePipe[2];
    if (pipe(portPipe) != 0 || pipe(releasePipe) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(portPipe[0]);
        close(releasePipe[1]);
        int port = 0;
        {
            LocalShareService service(BenchShare());
            if (service.Start() && service.SetLogFile(logPath)) port = service.Port();
            if (write(portPipe[1], &port, sizeof port) != sizeof port) _exit(1);
            char byte;
            while (port != 0 && read(releasePipe[0], &byte, 1) > 0) {
            }
        }
        _exit(0);
    }
    close(portPipe[1]);
    close(releasePipe[0]);
    Child child;
    child.pid = pid;
    child.release = releasePipe[1];
    if (read(portPipe[0], &child.port, sizeof child.port) != sizeof child.port) child.port = 0;
    close(portPipe[0]);
    return child;
}

void StopService(Child& child) {
    if (child.release >= 0) close(child.release);
    if (child.pid > 0) waitpid(child.pid, nullptr, 0);
}

long PeakRssKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

void ResetPeakRss() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// CPU time of this thread: the client's own work, apart from waiting.
double ThreadCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct ResolveRun {
    double seconds = 0;
    double cpuSeconds = 0;
    long connections = 0;
    size_t files = 0;
    int result = -1;
};

ResolveRun Resolve(corvane::HttpClient& http, const std::string& base) {
    corvane::ShareServiceConfig config;
    config.apiBaseUrl = base;
    corvane::ShareSession session(http, config);
    session.ClearCookies();
    corvane::ShareEntryList entries;
    int resume = 1;
    const long before = http.ConnectionsOpened();
    const auto start = Clock::now();
    const double cpuStart = ThreadCpuSeconds();
    ResolveRun run;
    run.result = session.Resolve(base + "/s/1" + Scenario{}.surl, entries, resume, "", "");
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.cpuSeconds = ThreadCpuSeconds() - cpuStart;
    run.connections = http.ConnectionsOpened() - before;
    for (const auto& entry : entries)
        if (!entry.dlink.empty()) ++run.files;
    return run;
}

struct Replay {
    std::string url, body;
    bool post = false;
    std::vector<std::string> headers;
};

std::vector<Replay> ReadLog(const std::string& path, const std::string& base) {
    std::vector<Replay> out;
    std::ifstream log(path);
    std::string line;
    while (std::getline(log, line)) {
        const auto entry = nlohmann::json::parse(line, nullptr, false);
        if (!entry.is_object()) continue;
        Replay replay;
        replay.url = base + entry.value("path", "");
        if (const std::string query = entry.value("query", ""); !query.empty())
            replay.url += "?" + query;
        replay.post = entry.value("method", "") == "POST";
        replay.body = entry.value("body", "");
        for (const auto& header : entry.value("headers", nlohmann::json::array())) {
            const std::string name = header.at(0).get<std::string>();
            if (name == "host" || name == "content-length" || name == "connection" ||
                name.rfind("remote_", 0) == 0 || name.rfind("local_", 0) == 0)
                continue;
            replay.headers.push_back(name + ": " + header.at(1).get<std::string>());
        }
        out.push_back(std::move(replay));
    }
    return out;
}

size_t Append(char* data, size_t size, size_t count, void* sink) {
    static_cast<std::string*>(sink)->append(data, size * count);
    return size * count;
}

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

// One easy handle for the whole sequence: its connection is reused.
double BareCurl(const std::vector<Replay>& sequence, long& connections, double& cpuSeconds) {
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::string answer;
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, Append);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &answer);
    connections = 0;
    const auto start = Clock::now();
    const double cpuStart = ThreadCpuSeconds();
    for (const Replay& request : sequence) {
        std::unique_ptr<curl_slist, SlistDeleter> headers;
        curl_slist* list = nullptr;
        for (const std::string& header : request.headers)
            list = curl_slist_append(list, header.c_str());
        headers.reset(list);
        answer.clear();
        curl_easy_setopt(easy.get(), CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, headers.get());
        if (request.post) {
            curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDS, request.body.c_str());
            curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDSIZE,
                             static_cast<long>(request.body.size()));
        } else {
            curl_easy_setopt(easy.get(), CURLOPT_HTTPGET, 1L);
        }
        curl_easy_perform(easy.get());
        long opened = 0;
        curl_easy_getinfo(easy.get(), CURLINFO_NUM_CONNECTS, &opened);
        connections += opened;
    }
    cpuSeconds = ThreadCpuSeconds() - cpuStart;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main() {
    signal(SIGPIPE, SIG_IGN);
    char logTemplate[] = "/tmp/bench_resolve_XXXXXX";
    const int logFd = mkstemp(logTemplate);
    if (logFd < 0) return 1;
    close(logFd);
    const std::string logPath = logTemplate;

    Child child = StartService(logPath);
    if (child.port == 0) {
        std::fprintf(stderr, "the local share service did not start\n");
        StopService(child);
        return 1;
    }
    const std::string base = "http://127.0.0.1:" + std::to_string(child.port);
    curl_global_init(CURL_GLOBAL_DEFAULT);

    int status = 0;
    {
        corvane::HttpClient http;
        // The first resolution writes the request log the bare client replays;
        // its peak is the client's memory for the whole share.
        ResetPeakRss();
        const ResolveRun first = Resolve(http, base);
        const double peakMb = static_cast<double>(PeakRssKb()) / 1024.0;
        const std::vector<Replay> sequence = ReadLog(logPath, base);
        if (first.result != 0 || first.files != kFiles || sequence.empty()) {
            std::fprintf(stderr, "resolution failed: result %d, %zu links, %zu requests logged\n",
                         first.result, first.files, sequence.size());
            status = 1;
        } else {
            std::vector<double> ours, bare, ourCpu, bareCpu;
            long ourConnections = first.connections, bareConnections = 0;
            for (int round = 0; round < kRounds; ++round) {
                const ResolveRun run = Resolve(http, base);
                ours.push_back(run.seconds);
                ourCpu.push_back(run.cpuSeconds);
                ourConnections = std::max(ourConnections, run.connections);
                long opened = 0;
                double cpu = 0;
                bare.push_back(BareCurl(sequence, opened, cpu));
                bareCpu.push_back(cpu);
                bareConnections = std::max(bareConnections, opened);
            }
            const double ourSeconds = Median(ours), bareSeconds = Median(bare);
            const double requests = static_cast<double>(sequence.size());
            std::printf("share: %d files in %d folders, %zu requests per resolution\n", kFiles,
                        kFolders, sequence.size());
            std::printf("resolve:   %.3f s (cpu %.3f s), %.0f requests/s, %ld connection(s)\n",
                        ourSeconds, Median(ourCpu), requests / ourSeconds, ourConnections);
            std::printf("bare curl: %.3f s (cpu %.3f s), %.0f requests/s, %ld connection(s)\n",
                        bareSeconds, Median(bareCpu), requests / bareSeconds, bareConnections);
            std::printf("peak memory of the first resolution: %.1f MB\n", peakMb);
            std::printf("RESULT resolve_requests_per_second %.0f req/s\n", requests / ourSeconds);
            std::printf("RESULT resolve_connections_opened %ld connections\n", ourConnections);
            std::printf("RESULT resolve_vs_bare_curl %.3f ratio\n", ourSeconds / bareSeconds);
            std::printf("RESULT resolve_peak_rss_mb %.1f MB\n", peakMb);
        }
    }
    curl_global_cleanup();
    StopService(child);
    std::remove(logPath.c_str());
    return status;
}
