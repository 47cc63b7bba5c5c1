// corvane-cli resolve and get of a share of 2,000 files of 64 KB, against a
// bare libcurl program replaying the same requests and aria2c fetching the
// same files from an input list, all in one run on the same local service.
// The replay runs in a process of its own, as corvane-cli does: a wake-up
// across processes costs more than one inside the service's own process.
#include <curl/curl.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/settings.h"
#include "tests/cli/child_process.h"
#include "tests/common/temp_dir.h"
#include "tools/share_service.h"

namespace {

namespace fs = std::filesystem;
using corvane::testing::ChildProcess;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

size_t Discard(char*, size_t size, size_t count, void*) {
    return size * count;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Requests as the replay reads them: per request its method, address,
// header count, headers and the body's length, a line each, then the body.
void WriteRequests(const std::string& file,
                   const std::vector<corvane::testing::LoggedRequest>& requests) {
    std::ofstream out(file, std::ios::binary);
    for (const auto& request : requests) {
        out << request.method << "\n"
            << request.path << (request.query.empty() ? "" : "?" + request.query) << "\n"
            << request.headers.size() << "\n";
        for (const auto& [name, value] : request.headers) out << name << "\n" << value << "\n";
        out << request.body.size() << "\n" << request.body;
    }
}

std::vector<corvane::testing::LoggedRequest> ReadRequests(const std::string& file) {
    std::vector<corvane::testing::LoggedRequest> requests;
    std::ifstream in(file, std::ios::binary);
    corvane::testing::LoggedRequest request;
    while (std::getline(in, request.method) && std::getline(in, request.path)) {
        std::string line;
        std::getline(in, line);
        request.headers.clear();
        for (long n = std::atol(line.c_str()); n > 0; --n) {
            std::string name, value;
            std::getline(in, name);
            std::getline(in, value);
            request.headers.emplace(name, value);
        }
        std::getline(in, line);
        request.body.assign(static_cast<std::size_t>(std::atol(line.c_str())), '\0');
        in.read(request.body.data(), static_cast<std::streamsize>(request.body.size()));
        requests.push_back(request);
    }
    return requests;
}

// Sends the logged requests again in order over one kept-alive connection,
// each with the headers it came with but those libcurl writes itself.
void ReplayWithCurl(const std::string& baseUrl,
                    const std::vector<corvane::testing::LoggedRequest>& requests) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    for (const auto& request : requests) {
        const std::string url = baseUrl + request.path;
        curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, Discard);
        // As corvane's client: no signal handlers swapped around each request.
        curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
        curl_slist* headers = nullptr;
        for (const auto& [name, value] : request.headers)
            if (name != "host" && name != "content-length" && name != "connection")
                headers = curl_slist_append(headers, (name + ": " + value).c_str());
        curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
        if (request.method == "POST") {
            curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, request.body.c_str());
            curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE,
                             static_cast<long>(request.body.size()));
        } else {
            curl_easy_setopt(curl.get(), CURLOPT_HTTPGET, 1L);
        }
        curl_easy_perform(curl.get());
        curl_slist_free_all(headers);
    }
}

// Voluntary and involuntary context switches of one thread: each is a
// wake-up of that thread.
long WakeUps(pid_t pid, pid_t thread) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/task/" + std::to_string(thread) +
                         "/status");
    long total = 0;
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
            line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
            total += std::atol(line.substr(line.find(':') + 1).c_str());
    }
    return total;
}

// Wake-ups a second of get's main thread while a few large files come in
// slowly: the loop should sleep until the engine reports a change, not poll.
double WakeUpsWhileDownloading(const std::string& cli, corvane::testing::TempDir& temp) {
    corvane::testing::Scenario scenario = corvane::testing::GenerateShare(1, 4, 1024 * 1024);
    scenario.throttleBytesPerSecond = 128 * 1024;
    corvane::testing::LocalShareService service(std::move(scenario));
    if (!service.Start()) return -1;
    const std::string dataDir = temp.path() + "/wakeups";
    const std::string config = dataDir + ".toml";
    corvane::testing::WriteFile(config, "[service]\napi_base_url = \"" + service.BaseUrl() +
                                            "\"\nshare_link_prefix = \"http://127.0.0.1\"\n"
                                            "[app]\ndata_dir = \"" +
                                            dataDir + "\"\n");
    {
        ChildProcess resolve({cli, "--config", config, "resolve", service.ShareLink()}, "");
        if (resolve.Wait(std::chrono::seconds(120)) != 0) return -1;
    }
    ChildProcess get({cli, "--config", config, "get"}, "");
    double perSecond = -1;
    std::thread sampler([&] {
        // Past the start-up, well before the files are complete.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const long before = WakeUps(get.Pid(), get.Pid());
        const Clock::time_point start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const long after = WakeUps(get.Pid(), get.Pid());
        if (before > 0 && after >= before)
            perSecond = static_cast<double>(after - before) / Seconds(start);
    });
    const int code = get.Wait(std::chrono::seconds(300));
    sampler.join();
    return code == 0 ? perSecond : -1;
}

}  // namespace

int main(int argc, char** argv) {
    // bench_cli --replay BASE_URL FILE: the bare client, in its own process.
    if (argc == 4 && std::string(argv[1]) == "--replay") {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        ReplayWithCurl(argv[2], ReadRequests(argv[3]));
        return 0;
    }
    // bench_cli --settle SECONDS: each get and aria2c run waits this long
    // after the last run's files are removed. Without a journal, ext4 steps
    // over inodes freed in the last 5 s whenever it allocates, so without the
    // wait later rounds also measure the earlier rounds' removals.
    int settleSeconds = 0;
    if (argc == 3 && std::string(argv[1]) == "--settle") settleSeconds = std::atoi(argv[2]);
    if (argc != 1 && !(argc == 3 && settleSeconds > 0)) {
        std::cerr << "usage: bench_cli [--settle SECONDS]\n";
        return 2;
    }
    const int folders = 20, filesPerFolder = 100;
    const std::uint64_t fileSize = 64 * 1024;
    corvane::testing::LocalShareService service(
        corvane::testing::GenerateShare(folders, filesPerFolder, fileSize));
    if (!service.Start()) {
        std::cerr << "bench_cli: the share service did not start\n";
        return 1;
    }
    corvane::testing::TempDir temp;
    const std::string config = temp.path() + "/corvane.toml";
    corvane::testing::WriteFile(config, "[service]\napi_base_url = \"" + service.BaseUrl() +
                                            "\"\nshare_link_prefix = \"http://127.0.0.1\"\n"
                                            "[app]\ndata_dir = \"" +
                                            temp.path() + "\"\n");
    const std::string cli = corvane::ExecutableDir() + "/corvane-cli";
    const std::string self = corvane::ExecutableDir() + "/bench_cli";

    // Rounds take turns, so that neither side always meets a warmer or a
    // busier machine, nor always follows the other's writes; each figure is
    // the median of its rounds. On a small machine a single round can be a
    // quarter off either way.
    constexpr int kRounds = 9;
    std::vector<double> cliResolves, bareResolves;
    std::size_t requestCount = 0;
    const std::string logged = temp.path() + "/requests.log";
    const auto runResolve = [&]() -> bool {
        service.ClearRequests();
        const Clock::time_point start = Clock::now();
        ChildProcess resolve({cli, "--config", config, "resolve", service.ShareLink()}, "");
        if (resolve.Wait(std::chrono::seconds(600)) != 0) {
            std::cerr << "bench_cli: resolve failed: " << resolve.Err() << "\n";
            return false;
        }
        cliResolves.push_back(Seconds(start));
        const auto requests = service.Requests();
        requestCount = requests.size();
        service.ClearRequests();
        WriteRequests(logged, requests);
        return true;
    };
    // Sends the requests of the last resolution again.
    const auto runReplay = [&]() -> bool {
        service.ClearRequests();
        const Clock::time_point start = Clock::now();
        ChildProcess replay({self, "--replay", service.BaseUrl(), logged}, "");
        if (replay.Wait(std::chrono::seconds(600)) != 0) {
            std::cerr << "bench_cli: the replay failed: " << replay.Err() << "\n";
            return false;
        }
        bareResolves.push_back(Seconds(start));
        if (service.Requests().size() != requestCount) {
            std::cerr << "bench_cli: the replay sent " << service.Requests().size() << " of "
                      << requestCount << " requests\n";
            return false;
        }
        return true;
    };
    // The first round makes the requests to replay; after it, which side goes
    // first alternates.
    for (int round = 0; round < kRounds; ++round) {
        const bool ok = round % 2 == 0 ? runResolve() && runReplay() : runReplay() && runResolve();
        if (!ok) return 1;
    }
    service.ClearRequests();
    const double cliResolve = Median(cliResolves);
    const double bareResolve = Median(bareResolves);

    // aria2c gets the same links into the same layout, in its own folder.
    const std::string ariaDir = temp.path() + "/aria2c";
    const std::string list = temp.path() + "/aria2c.list";
    {
        std::ofstream out(list);
        const fs::path shareFolder = temp.path() + "/分享目录";
        for (const auto& item : fs::recursive_directory_iterator(shareFolder)) {
            if (!item.is_regular_file()) continue;
            std::ifstream link(item.path());
            std::string url;
            std::getline(link, url);
            const fs::path relative = fs::relative(item.path(), shareFolder);
            out << url << "\n  dir=" << (fs::path(ariaDir) / relative.parent_path()).string()
                << "\n  out=" << relative.filename().string() << "\n";
        }
    }
    std::vector<double> cliGets, aria2cs;
    // Each side starts from nothing downloaded, with the file system done
    // with the last run's writes and removals; which side goes first
    // alternates, so neither always follows the other's flushes.
    const auto fresh = [&] {
        fs::remove_all(ariaDir);
        fs::remove_all(temp.path() + "/下载目录");
        fs::remove_all(temp.path() + "/.未完成下载");
        ::sync();
        std::this_thread::sleep_for(std::chrono::seconds(settleSeconds));
    };
    const auto runAria2c = [&]() -> bool {
        fresh();
        const Clock::time_point start = Clock::now();
        ChildProcess aria({"/usr/bin/aria2c", "-q", "-j", "4", "--file-allocation=none",
                           "--allow-overwrite=true", "-i", list},
                          "");
        if (aria.Wait(std::chrono::seconds(600)) != 0) {
            std::cerr << "bench_cli: aria2c failed: " << aria.Err() << "\n";
            return false;
        }
        aria2cs.push_back(Seconds(start));
        return true;
    };
    const auto runGet = [&]() -> bool {
        fresh();
        const Clock::time_point start = Clock::now();
        ChildProcess get({cli, "--config", config, "get"}, "");
        if (get.Wait(std::chrono::seconds(600)) != 0) {
            std::cerr << "bench_cli: get failed: " << get.Err() << "\n";
            return false;
        }
        cliGets.push_back(Seconds(start));
        return true;
    };
    for (int round = 0; round < kRounds; ++round) {
        const bool ok = round % 2 == 0 ? runAria2c() && runGet() : runGet() && runAria2c();
        if (!ok) return 1;
    }
    const double aria2c = Median(aria2cs);
    const double cliGet = Median(cliGets);

    const double wakeUps = WakeUpsWhileDownloading(cli, temp);

    std::printf("files: %d of %llu bytes; requests in the resolution: %zu; medians of %d rounds\n",
                folders * filesPerFolder, static_cast<unsigned long long>(fileSize), requestCount,
                kRounds);
    if (settleSeconds > 0)
        std::printf("each get and aria2c run started %d s after the last removal\n", settleSeconds);
    for (int round = 0; round < kRounds; ++round)
        std::printf("round %d: resolve %.3f s / %.3f s, get %.3f s / %.3f s\n", round + 1,
                    cliResolves[round], bareResolves[round], cliGets[round], aria2cs[round]);
    std::printf("resolve: corvane-cli %.3f s, bare libcurl %.3f s\n", cliResolve, bareResolve);
    std::printf("get: corvane-cli %.3f s, aria2c %.3f s\n", cliGet, aria2c);
    std::printf("RESULT cli_resolve_vs_bare %.3f ratio\n", cliResolve / bareResolve);
    std::printf("get's main thread while 4 files of 1 MB download at 128 KB/s: %.1f wake-ups/s\n",
                wakeUps);
    std::printf("RESULT cli_get_vs_aria2c %.3f ratio\n", cliGet / aria2c);
    std::printf("RESULT cli_get_wakeups_per_second %.1f 1/s\n", wakeUps);
    return 0;
}
