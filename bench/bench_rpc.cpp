// The aria2 engine over JSON-RPC: 2,000 files of the local share service
// queued on one aria2c daemon through the download list, against the same
// number of sequential aria2.addUri calls from a bare libcurl loop on a fresh
// daemon; then 100 refreshes of the list, with their round trips and bytes.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "app/download_list.h"
#include "download/aria2_rpc_engine.h"
#include "tests/common/temp_dir.h"
#include "tests/rpc/aria2_daemon.h"
#include "tools/share_service.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFiles = 2000;
constexpr int kRefreshes = 100;
constexpr int kRounds = 3;
constexpr const char* kSecret = "bench-token";

// libcurl write callback: appends each chunk to the std::string given as user data. Returning the
// full size tells curl the chunk was taken; any other count aborts the transfer.
size_t Append(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// The peer: one curl handle, one addUri per file with the same options.
double BareQueue(const std::string& endpoint, const std::vector<corvane::DownloadRequest>& files) {
    // One easy handle serves every request, so its connection to the daemon is reused across the
    // whole loop.
    CURL* easy = curl_easy_init();
    std::string answer;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(easy, CURLOPT_URL, endpoint.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Append);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &answer);
    // As HttpClient sets them: no proxy from the environment, no signals, HTTP/1.1.
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long{CURL_HTTP_VERSION_1_1});
    const auto start = Clock::now();
    int id = 0;
    for (const auto& file : files) {
        // Every task is added paused, with overwrite allowed and renaming off, so each file lands
        // exactly at dir/out; only the first task is unpaused below.
        nlohmann::json options = {{"dir", file.saveFolder},    {"out", file.fileName},
                                  {"pause", "true"},           {"continue", "false"},
                                  {"allow-overwrite", "true"}, {"auto-file-renaming", "false"}};
        // The JSON-RPC id counts up from "1"; the id check below picks out the first file.
        nlohmann::json body = {
            {"jsonrpc", "2.0"},
            {"id", std::to_string(++id)},
            {"method", "aria2.addUri"},
            {"params", {std::string("token:") + kSecret, {file.downloadUrl}, options}}};
        const std::string text = body.dump();
        answer.clear();
        // POSTFIELDS does not copy the text, so text has to stay alive until curl_easy_perform
        // returns, which it does within this iteration.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, text.c_str());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(text.size()));
        // Failures are reported but the loop goes on, so the timing covers every file either way.
        if (curl_easy_perform(easy) != CURLE_OK || answer.find("\"result\"") == std::string::npos)
            std::fprintf(stderr, "bare addUri failed: %s\n", answer.c_str());
        if (id != 1) continue;
        // The list starts its first task as soon as it is created; so does the peer.
        const std::string gid = nlohmann::json::parse(answer, nullptr, false).value("result", "");
        const std::string unpause =
            nlohmann::json{{"jsonrpc", "2.0"},
                           {"id", "start"},
                           {"method", "aria2.unpause"},
                           {"params", {std::string("token:") + kSecret, gid}}}
                .dump();
        answer.clear();
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, unpause.c_str());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(unpause.size()));
        if (curl_easy_perform(easy) != CURLE_OK || answer.find("\"result\"") == std::string::npos)
            std::fprintf(stderr, "bare unpause failed: %s\n", answer.c_str());
    }
    // The timing covers all addUri calls and the one unpause, not handle setup or cleanup.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
    return seconds;
}

// Stores the period it is handed and does nothing more, so refreshes here happen only through the
// explicit DownloadMonitor calls.
class Timer : public corvane::MonitorTimer {
public:
    int Period() const override { return period_; }
    void SetPeriod(int milliseconds) override { period_ = milliseconds; }

private:
    int period_ = 0;
};

// Drops every status message the list sends.
class Status : public corvane::StatusSink {
public:
    void ShowStatus(const std::string&) override {}
    void SetStatusText(const std::string&) override {}
};

}  // namespace

int main() {
    namespace fs = std::filesystem;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    corvane::testing::TempDir temp;
    // The share is one folder of 2,000 files; the same GenerateShare arguments below rebuild it
    // for listing, so each file's fs_id matches a /file/ URL the service serves.
    corvane::testing::LocalShareService service(corvane::testing::GenerateShare(1, kFiles, 1024));
    if (!service.Start()) {
        std::fprintf(stderr, "share service did not start\n");
        return 1;
    }
    // A non-ASCII download root sends multi-byte paths through both sides.
    const std::string downloads = temp.path() + "/下载目录";
    std::vector<corvane::DownloadRequest> files;
    for (const auto& file :
         corvane::testing::ListFiles(corvane::testing::GenerateShare(1, kFiles, 1024))) {
        // Each file's local path under downloads is split into the folder for aria2's dir option
        // and the name for out.
        const fs::path local = fs::path(downloads) / file.localPath;
        files.push_back({service.BaseUrl() + "/file/" + std::to_string(file.fs_id),
                         local.parent_path().string(), local.filename().string()});
    }

    double ours = 1e9, bare = 1e9;
    double refreshMs = 0, roundTrips = 0, bytes = 0;
    for (int round = 0; round < kRounds; ++round) {
        // The order alternates: round 0 runs ours and then the bare loop, round 1 runs the bare
        // loop first, and round 2 runs ours first again, so neither side always goes first.
        for (const bool peer : {round % 2 == 1, round % 2 == 0}) {
            const std::string folder =
                temp.path() + "/daemon-" + std::to_string(round) + (peer ? "-bare" : "-ours");
            fs::create_directories(folder);
            corvane::testing::Aria2Daemon daemon(folder, kSecret);
            if (!daemon.Start()) {
                std::fprintf(stderr, "aria2c did not start\n");
                return 1;
            }
            if (peer) {
                bare = std::min(bare, BareQueue(daemon.Url(), files));
                continue;
            }
            corvane::Aria2RpcConfig config;
            config.endpoints = {daemon.Url()};
            config.secret = kSecret;
            config.localRoot = downloads;
            config.refreshInterval = std::chrono::milliseconds(0);
            corvane::Aria2RpcEngine engine(config);
            engine.Init();
            Timer timer;
            Status status;
            corvane::DownloadList list(engine, timer, status);
            // One job at a time, matching the bare loop, which starts only its first task.
            list.SetJobs(1);
            auto start = Clock::now();
            list.QueueDownloads(files);
            // Queue time is the best over rounds, measured from the QueueDownloads call to its
            // return.
            ours = std::min(ours, std::chrono::duration<double>(Clock::now() - start).count());

            list.DownloadMonitor();  // every task read once; the next run refreshes
            // Counter differences over the 100 refreshes give per-refresh round trips and body
            // bytes. Each round overwrites them, so the printed refresh figures are the last
            // round's.
            const auto before = engine.GetCounters();
            start = Clock::now();
            for (int i = 0; i < kRefreshes; ++i) list.DownloadMonitor();
            const double ms =
                std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            const auto after = engine.GetCounters();
            refreshMs = ms / kRefreshes;
            roundTrips = static_cast<double>(after.calls - before.calls) / kRefreshes;
            bytes = static_cast<double>((after.bytesSent - before.bytesSent) +
                                        (after.bytesReceived - before.bytesReceived)) /
                    kRefreshes;
        }
    }
    std::printf("queued %d files: ours %.3f s, bare libcurl addUri loop %.3f s\n", kFiles, ours,
                bare);
    std::printf("refresh of %d rows: %.2f ms, %.2f round trips, %.0f bytes (bodies)\n", kFiles,
                refreshMs, roundTrips, bytes);
    // A ratio below 1 means the list queued the files faster than the bare loop.
    std::printf("RESULT rpc_queue_vs_bare_curl %.3f ratio\n", ours / bare);
    std::printf("RESULT rpc_queue_ms %.1f ms\n", ours * 1000.0);
    std::printf("RESULT rpc_refresh_ms %.2f ms\n", refreshMs);
    std::printf("RESULT rpc_refresh_round_trips %.2f count\n", roundTrips);
    std::printf("RESULT rpc_refresh_bytes %.0f bytes\n", bytes);
    curl_global_cleanup();
    return 0;
}
