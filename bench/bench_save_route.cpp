/*
 * Times the save route on a resolved share against a bare libcurl replay of its own requests.
 * MeasureSaveRoute calls SaveOnce once to warm up and then once per round, all on one HttpClient.
 * SaveOnce notes how many lines the service's request log holds before the save, so ReadLog
 * returns just that save's requests. Each round's requests go to BareCurl, and ReadAnswers parses
 * its answers again to time the reading alone. Copies are deleted after every save and every
 * replay, so each run meets the disk in the same state; the rounds are reported as medians.
 */
#include "bench/bench_save_route.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "account/disk_answers.h"
#include "account/save_route.h"
#include "bench/bench_share.h"
#include "support/http_request.h"

namespace corvane::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kCookie =
    "BDUSS=corvane-demo-bduss-0123456789abcdef; STOKEN=corvane-demo-stoken-fedcba9876543210";
// The same folder every round: its copies are gone before the next one.
constexpr const char* kJobName = "bench";

struct SaveRun {
    SaveResult result;
    double seconds = 0, cpuSeconds = 0;
    long connections = 0;
    std::vector<Replay> sequence;
    std::string cleanupError;
};

SaveRun SaveOnce(HttpClient& http, const AccountConfig& config, const std::string& base,
                 const std::string& logPath, const ShareKey& share, const ShareEntryList& entries) {
    DiskApi api(http, config);
    SaveRoute route(api, {});
    // Save gets its own copy, so the records the caller passes stay the same from round to round.
    ShareEntryList copy = entries;
    SaveRun run;
    // The log's line count before the save is the skip for ReadLog, leaving only this save's
    // requests.
    const std::size_t before = LogLines(logPath);
    const long opened = http.ConnectionsOpened();
    const auto start = Clock::now();
    const double cpuStart = ThreadCpuSeconds();
    run.result = route.Save(share, copy, kJobName);
    run.cpuSeconds = ThreadCpuSeconds() - cpuStart;
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.connections = http.ConnectionsOpened() - opened;
    // Read after the clock stops, so log parsing and the clean-up below stay outside the timings.
    run.sequence = ReadLog(logPath, base, before);
    if (!run.result.jobFolder.empty()) {
        const CleanupResult cleanup = route.DeleteCopies(run.result.jobFolder);
        if (!cleanup.ok) run.cleanupError = cleanup.message;
    }
    return run;
}

// The route's own reading of the answers that carry the share's files, on
// the replay's copies of them: what the bare client leaves out.
double ReadAnswers(const std::vector<Replay>& sequence, const std::vector<std::string>& answers) {
    std::size_t items = 0;
    const auto start = Clock::now();
    // Answers pair with requests by index, because BareCurl pushes one answer per request, in
    // order.
    for (std::size_t i = 0; i < sequence.size() && i < answers.size(); ++i) {
        if (sequence[i].path == "/api/filemetas")
            items += ParseFileMetas(answers[i]).items.size();
        else if (sequence[i].path == "/share/transfer")
            items += ParseTransfer(answers[i]).copies.size();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // With no items parsed, the reading counts as zero time rather than as the cost of an empty
    // loop.
    return items > 0 ? seconds : 0;
}

}  // namespace

SaveRouteFigures MeasureSaveRoute(const std::string& base, const std::string& logPath,
                                  const ShareKey& share, const ShareEntryList& entries,
                                  int rounds) {
    SaveRouteFigures figures;
    ShareEntryList records = entries;
    // Clearing the dlinks keeps the share route's resolved links out of the save.
    for (ShareEntry& entry : records) entry.dlink.clear();
    HttpClient http;
    AccountConfig config;
    config.apiBaseUrl = base;
    config.cookie = kCookie;
    // Pacing pauses (between transfers, task queries, back-offs) are waits,
    // not work: the bare replay has none either.
    config.sleep = [](std::chrono::milliseconds) {};
    // A bare handle to delete the replay's copies with the same requests the
    // route uses.
    HttpClient cleanupHttp;
    std::vector<double> ours, ourCpu, bare, bareCpu, read, ratios;
    // Round -1 is the warm-up: it is checked like any other round but is neither replayed nor
    // timed.
    for (int round = -1; round < rounds; ++round) {
        SaveRun run = SaveOnce(http, config, base, logPath, share, records);
        if (!run.result.outcome.Done() || run.result.linked != kShareFiles) {
            figures.error = "save failed: " + OutcomeText(run.result.outcome) + " " +
                            run.result.message + ", " + std::to_string(run.result.linked) +
                            " linked";
            return figures;
        }
        if (!run.cleanupError.empty()) {
            figures.error = "clean-up failed: " + run.cleanupError;
            return figures;
        }
        if (round < 0) continue;  // the warm-up made the save folder
        std::vector<std::string> answers;
        const BareRun replay = BareCurl(run.sequence, &answers);
        read.push_back(ReadAnswers(run.sequence, answers));
        DiskApi api(cleanupHttp, config);
        // The replay sent the same transfer requests into the same job folder; this removes their
        // copies before the next round's save.
        const CleanupResult cleanup = SaveRoute(api, {}).DeleteCopies(run.result.jobFolder);
        if (!cleanup.ok) {
            figures.error = "clean-up after the replay failed: " + cleanup.message;
            return figures;
        }
        ours.push_back(run.seconds);
        ourCpu.push_back(run.cpuSeconds);
        bare.push_back(replay.seconds);
        ratios.push_back(run.seconds / replay.seconds);
        bareCpu.push_back(replay.cpuSeconds);
        figures.connections = std::max(figures.connections, run.connections);
        figures.bareConnections = std::max(figures.bareConnections, replay.connections);
        // These figures are overwritten each round, so the last round's counts and answer bytes
        // are the ones reported.
        figures.answerBytes = replay.answerBytes;
        figures.requests = run.sequence.size();
        figures.requestsByPath.clear();
        for (const Replay& request : run.sequence) ++figures.requestsByPath[request.path];
        figures.transfers = run.result.transfers;
        figures.linked = run.result.linked;
    }
    figures.seconds = Median(ours);
    figures.cpuSeconds = Median(ourCpu);
    figures.bareSeconds = Median(bare);
    figures.bareCpuSeconds = Median(bareCpu);
    figures.readSeconds = Median(read);
    figures.ratio = Median(ratios);
    return figures;
}

}  // namespace corvane::bench
