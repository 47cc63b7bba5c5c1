// Resolves a share of 10,000 files in 300 folders from the local share service
// and replays the same request sequence with one bare, reused libcurl handle.
// Then saves the same share through the account's own disk (the save route)
// and replays its requests the same way. The service runs in a child process
// so the peak memory is the client's.
#include <curl/curl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_save_route.h"
#include "bench/bench_share.h"
#include "share/share_session.h"
#include "support/http_request.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace corvane::bench;

constexpr int kRounds = 5;
// A save and its replay take well under a second: more rounds steady the
// median on a loaded machine.
constexpr int kSaveRounds = 15;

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

struct ResolveRun {
    double seconds = 0;
    double cpuSeconds = 0;
    long connections = 0;
    size_t files = 0;
    corvane::Outcome result =
        corvane::Failure(corvane::ServiceApi::kShare, corvane::OutcomeKind::kPageDataMissing);
    corvane::ShareEntryList entries;
};

ResolveRun Resolve(corvane::HttpClient& http, const std::string& base) {
    corvane::ShareServiceConfig config;
    config.apiBaseUrl = base;
    corvane::ShareSession session(http, config);
    session.ClearCookies();
    ResolveRun run;
    int resume = 1;
    const long before = http.ConnectionsOpened();
    const auto start = Clock::now();
    const double cpuStart = ThreadCpuSeconds();
    run.result = session.Resolve(base + "/s/1" + corvane::testing::Scenario{}.surl, run.entries,
                                 resume, "", "");
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.cpuSeconds = ThreadCpuSeconds() - cpuStart;
    run.connections = http.ConnectionsOpened() - before;
    for (const auto& entry : run.entries)
        if (!entry.dlink.empty()) ++run.files;
    return run;
}

// The share's own page loads and listings, which both routes send alike.
bool PageLoadOrListing(const std::string& path) {
    return path.rfind("/s/", 0) == 0 || path == "/share/init" || path == "/share/list";
}

double PerThousandFiles(std::size_t requests) {
    return static_cast<double>(requests) * 1000.0 / kShareFiles;
}

// The save route on the share the first resolution listed; its figures next
// to the share route's requests beyond page loads and listings.
int ReportSaveRoute(const std::string& base, const std::string& logPath,
                    const corvane::ShareEntryList& entries, std::size_t shareRouteExtra) {
    const corvane::testing::Scenario scenario = BenchShare();
    corvane::ShareKey key;
    key.shareid = scenario.shareid;
    key.shareUk = scenario.uk;
    key.referer = base + "/s/1" + scenario.surl;
    const auto figures = MeasureSaveRoute(base, logPath, key, entries, kSaveRounds);
    if (!figures.error.empty()) {
        std::fprintf(stderr, "save route: %s\n", figures.error.c_str());
        return 1;
    }
    std::printf("save route: %d linked, %d transfers, %zu requests:", figures.linked,
                figures.transfers, figures.requests);
    for (const auto& [path, count] : figures.requestsByPath)
        std::printf(" %d %s", count, path.c_str());
    std::printf("; %.1f MB of answers\n", static_cast<double>(figures.answerBytes) / 1e6);
    std::printf("save route: %.3f s (cpu %.3f s), %ld new connection(s)\n", figures.seconds,
                figures.cpuSeconds, figures.connections);
    std::printf("of the save route's time, reading the transfer and link answers: %.3f s\n",
                figures.readSeconds);
    std::printf("bare curl:  %.3f s (cpu %.3f s), %ld connection(s)\n", figures.bareSeconds,
                figures.bareCpuSeconds, figures.bareConnections);
    std::printf("RESULT resolve_share_route_requests_per_1000_files %.1f requests\n",
                PerThousandFiles(shareRouteExtra));
    std::printf("RESULT resolve_save_route_requests_per_1000_files %.1f requests\n",
                PerThousandFiles(figures.requests));
    std::printf("RESULT resolve_save_route_vs_bare_curl %.3f ratio\n", figures.ratio);
    return 0;
}

}  // namespace

int main() {
    signal(SIGPIPE, SIG_IGN);
    // Each line as it comes: a run cut short still shows how far it got.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    char logTemplate[] = "/tmp/bench_resolve_XXXXXX";
    const int logFd = mkstemp(logTemplate);
    if (logFd < 0) return 1;
    close(logFd);
    const std::string logPath = logTemplate;

    ServiceChild child = StartService(logPath);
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
        const std::size_t extra = static_cast<std::size_t>(
            std::count_if(sequence.begin(), sequence.end(),
                          [](const Replay& r) { return !PageLoadOrListing(r.path); }));
        if (!first.result.Done() || first.files != kShareFiles || sequence.empty()) {
            std::fprintf(stderr, "resolution failed: %s, %zu links, %zu requests logged\n",
                         corvane::OutcomeText(first.result).c_str(), first.files, sequence.size());
            status = 1;
        } else {
            std::vector<double> ours, bare, ourCpu, bareCpu;
            long ourConnections = first.connections, bareConnections = 0;
            for (int round = 0; round < kRounds; ++round) {
                const ResolveRun run = Resolve(http, base);
                ours.push_back(run.seconds);
                ourCpu.push_back(run.cpuSeconds);
                ourConnections = std::max(ourConnections, run.connections);
                const BareRun replay = BareCurl(sequence);
                bare.push_back(replay.seconds);
                bareCpu.push_back(replay.cpuSeconds);
                bareConnections = std::max(bareConnections, replay.connections);
            }
            const double ourSeconds = Median(ours), bareSeconds = Median(bare);
            const double requests = static_cast<double>(sequence.size());
            std::printf(
                "share: %d files in %d folders, %zu requests per resolution, %zu of "
                "them beyond page loads and listings\n",
                kShareFiles, kShareFolders, sequence.size(), extra);
            std::printf("resolve:   %.3f s (cpu %.3f s), %.0f requests/s, %ld connection(s)\n",
                        ourSeconds, Median(ourCpu), requests / ourSeconds, ourConnections);
            std::printf("bare curl: %.3f s (cpu %.3f s), %.0f requests/s, %ld connection(s)\n",
                        bareSeconds, Median(bareCpu), requests / bareSeconds, bareConnections);
            std::printf("peak memory of the first resolution: %.1f MB\n", peakMb);
            std::printf("RESULT resolve_requests_per_second %.0f req/s\n", requests / ourSeconds);
            std::printf("RESULT resolve_connections_opened %ld connections\n", ourConnections);
            std::printf("RESULT resolve_vs_bare_curl %.3f ratio\n", ourSeconds / bareSeconds);
            std::printf("RESULT resolve_peak_rss_mb %.1f MB\n", peakMb);
            status = ReportSaveRoute(base, logPath, first.entries, extra);
        }
    }
    curl_global_cleanup();
    StopService(child);
    std::remove(logPath.c_str());
    return status;
}
