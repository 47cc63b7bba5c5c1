// The save route on a share of 10,000 files in 300 folders: how many requests
// it sends per 1,000 files beyond the share's own page loads and listings
// (transfers, task queries, folders, the copies' listing and links), and its
// time against a bare, reused libcurl handle replaying the same requests.
// The pacing pauses between transfers are left out of both: they are waits,
// not work. The service runs in a child process.
#include <curl/curl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "account/account_api.h"
#include "account/save_route.h"
#include "support/http_request.h"
#include "tools/account_service.h"
#include "tools/share_service.h"

namespace {

using Clock = std::chrono::steady_clock;
using corvane::testing::Scenario;

constexpr int kFolders = 300;
constexpr int kFiles = 10000;
constexpr int kRounds = 5;
constexpr const char* kCookie =
    "BDUSS=corvane-demo-bduss-0123456789abcdef; STOKEN=corvane-demo-stoken-fedcba9876543210";

Scenario BenchShare() {
    Scenario scenario = corvane::testing::GenerateShare(kFolders, kFiles / kFolders + 1, 1);
    int extra = kFolders * (kFiles / kFolders + 1) - kFiles;
    auto& folders = scenario.items.front().children;
    for (auto it = folders.rbegin(); extra > 0 && it != folders.rend(); ++it, --extra)
        it->children.pop_back();
    scenario.account = std::make_shared<corvane::testing::AccountScenario>();
    return scenario;
}

// The share's records as the share route lists them.
corvane::ShareEntryList Entries(const Scenario& scenario) {
    corvane::ShareEntryList entries;
    std::function<void(const std::vector<corvane::testing::ScenarioItem>&, const std::string&)>
        walk = [&](const auto& items, const std::string& parent) {
            for (const auto& item : items) {
                corvane::ShareEntry entry;
                entry.fs_id = std::to_string(item.fs_id);
                entry.path = item.path.empty() ? parent + "/" + item.name : item.path;
                entry.server_filename = item.name;
                entry.isdir = item.isdir ? "1" : "0";
                entry.size = std::to_string(item.size);
                entries.push_back(entry);
                walk(item.children, entry.path);
            }
        };
    walk(scenario.items, scenario.root);
    return entries;
}

struct Child {
    pid_t pid = -1;
    int release = -1;
    int port = 0;
};

Child StartService(const std::string& logPath) {
    int portPipe[2], releasePipe[2];
    if (pipe(portPipe) != 0 || pipe(releasePipe) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(portPipe[0]);
        close(releasePipe[1]);
        int port = 0;
        {
            corvane::testing::LocalShareService service(BenchShare());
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

struct Replay {
    std::string url, body;
    bool post = false;
    std::vector<std::string> headers;
};

std::vector<Replay> ReadLog(const std::string& path, const std::string& base, std::size_t skip) {
    std::vector<Replay> out;
    std::ifstream log(path);
    std::string line;
    for (std::size_t n = 0; std::getline(log, line); ++n) {
        if (n < skip) continue;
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

std::size_t LineCount(const std::string& path) {
    std::ifstream log(path);
    return static_cast<std::size_t>(
        std::count(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>(), '\n'));
}

size_t Append(char* data, size_t size, size_t count, void* sink) {
    static_cast<std::string*>(sink)->append(data, size * count);
    return size * count;
}

double BareCurl(const std::vector<Replay>& sequence) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
    std::string answer;
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, Append);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &answer);
    const auto start = Clock::now();
    for (const Replay& request : sequence) {
        curl_slist* list = nullptr;
        for (const std::string& header : request.headers)
            list = curl_slist_append(list, header.c_str());
        std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(list,
                                                                            curl_slist_free_all);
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
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main() {
    signal(SIGPIPE, SIG_IGN);
    char logTemplate[] = "/tmp/bench_save_route_XXXXXX";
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
    const Scenario scenario = BenchShare();
    corvane::ShareKey key;
    key.shareid = scenario.shareid;
    key.shareUk = scenario.uk;
    key.referer = base + "/s/1" + scenario.surl;

    int status = 0;
    {
        corvane::HttpClient http;
        corvane::AccountConfig config;
        config.apiBaseUrl = base;
        config.cookie = kCookie;
        config.sleep = [](std::chrono::milliseconds) {};
        std::vector<double> ours, bare;
        std::size_t requests = 0;
        int linked = 0, transfers = 0;
        for (int round = 0; round < kRounds && status == 0; ++round) {
            corvane::DiskApi api(http, config);
            corvane::SaveRoute route(api, {});
            corvane::ShareEntryList entries = Entries(scenario);
            const std::size_t before = LineCount(logPath);
            const auto start = Clock::now();
            const corvane::SaveResult result =
                route.Save(key, entries, "bench" + std::to_string(round));
            ours.push_back(std::chrono::duration<double>(Clock::now() - start).count());
            if (result.code != 0 || result.linked != kFiles) {
                std::fprintf(stderr, "save failed: %d %s, %d linked\n", result.code,
                             result.message.c_str(), result.linked);
                status = 1;
                break;
            }
            const std::vector<Replay> sequence = ReadLog(logPath, base, before);
            requests = sequence.size();
            linked = result.linked;
            transfers = result.transfers;
            bare.push_back(BareCurl(sequence));
        }
        if (status == 0) {
            const double ourSeconds = Median(ours), bareSeconds = Median(bare);
            const double perThousand = static_cast<double>(requests) * 1000.0 / kFiles;
            std::printf("share: %d files in %d folders; %d linked, %d transfers, %zu requests\n",
                        kFiles, kFolders, linked, transfers, requests);
            std::printf("save route: %.3f s; bare curl replay: %.3f s\n", ourSeconds, bareSeconds);
            std::printf("RESULT save_route_requests_per_1000_files %.1f requests\n", perThousand);
            std::printf("RESULT save_route_vs_bare_curl %.3f ratio\n", ourSeconds / bareSeconds);
        }
    }
    curl_global_cleanup();
    StopService(child);
    std::remove(logPath.c_str());
    return status;
}
