/*
 * Provides the shared parts of the resolve and save benchmarks: a fixed share scenario, a local
 * share service in a forked child, its request log read back as requests, a bare libcurl replay,
 * and timing helpers. The child writes the service's port up one pipe and then waits on a second
 * pipe until StopService closes it. LogLines and ReadLog's skip together pick out one run's
 * requests from the log, and BareCurl sends them again, in order, on one reused handle.
 */
#include "bench/bench_share.h"

#include <curl/curl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>

#include <nlohmann/json.hpp>

#include "tools/account_service.h"

namespace corvane::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Appends each chunk to the string behind sink and reports all of it taken, so curl never aborts
// the transfer.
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

}  // namespace

testing::Scenario BenchShare() {
    testing::Scenario scenario =
        testing::GenerateShare(kShareFolders, kShareFiles / kShareFolders + 1, 1);
    // 34 files in every folder is 10,200; the last folders give one back each.
    int extra = kShareFolders * (kShareFiles / kShareFolders + 1) - kShareFiles;
    auto& folders = scenario.items.front().children;
    for (auto it = folders.rbegin(); extra > 0 && it != folders.rend(); ++it, --extra)
        it->children.pop_back();
    scenario.account = std::make_shared<testing::AccountScenario>();
    return scenario;
}

ServiceChild StartService(const std::string& logPath) {
    int portPipe[2], releasePipe[2];
    if (pipe(portPipe) != 0) return {};
    if (pipe(releasePipe) != 0) {
        close(portPipe[0]);
        close(portPipe[1]);
        return {};
    }
    const pid_t pid = fork();
    // Closing the release write end in the child matters: the read loop below ends only at
    // end-of-file, once no write end is open.
    if (pid == 0) {
        close(portPipe[0]);
        close(releasePipe[1]);
        int port = 0;
        {
            testing::LocalShareService service(BenchShare());
            // A port of 0 tells the parent that the service failed to start or to log, and the
            // child then exits without waiting.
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
    ServiceChild child;
    child.pid = pid;
    child.release = releasePipe[1];
    // A failed fork or a short read leaves port 0, which callers take as a failed start.
    if (pid < 0 || read(portPipe[0], &child.port, sizeof child.port) != sizeof child.port)
        child.port = 0;
    close(portPipe[0]);
    return child;
}

void StopService(ServiceChild& child) {
    // Closing the release end ends the child's read loop, and waitpid then reaps the child; the
    // reset fields make a second call do nothing.
    if (child.release >= 0) close(child.release);
    child.release = -1;
    if (child.pid > 0) waitpid(child.pid, nullptr, 0);
    child.pid = -1;
}

std::vector<Replay> ReadLog(const std::string& logPath, const std::string& base, std::size_t skip) {
    std::vector<Replay> out;
    std::ifstream log(logPath);
    std::string line;
    for (std::size_t n = 0; std::getline(log, line); ++n) {
        // Lines before skip belong to earlier runs; lines that are not JSON objects are dropped
        // but still count toward skip.
        if (n < skip) continue;
        const auto entry = nlohmann::json::parse(line, nullptr, false);
        if (!entry.is_object()) continue;
        Replay replay;
        replay.path = entry.value("path", "");
        replay.url = base + replay.path;
        if (const std::string query = entry.value("query", ""); !query.empty())
            replay.url += "?" + query;
        replay.post = entry.value("method", "") == "POST";
        replay.body = entry.value("body", "");
        for (const auto& header : entry.value("headers", nlohmann::json::array())) {
            const std::string name = header.at(0).get<std::string>();
            // curl writes its own Host, Content-Length and Connection, and the remote_ and local_
            // entries are not resent.
            if (name == "host" || name == "content-length" || name == "connection" ||
                name.rfind("remote_", 0) == 0 || name.rfind("local_", 0) == 0)
                continue;
            replay.headers.push_back(name + ": " + header.at(1).get<std::string>());
        }
        out.push_back(std::move(replay));
    }
    return out;
}

std::size_t LogLines(const std::string& logPath) {
    std::ifstream log(logPath);
    return static_cast<std::size_t>(
        std::count(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>(), '\n'));
}

BareRun BareCurl(const std::vector<Replay>& sequence, std::vector<std::string>* answers) {
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::string answer;
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, Append);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &answer);
    BareRun run;
    const auto start = Clock::now();
    const double cpuStart = ThreadCpuSeconds();
    for (const Replay& request : sequence) {
        curl_slist* list = nullptr;
        for (const std::string& header : request.headers)
            list = curl_slist_append(list, header.c_str());
        std::unique_ptr<curl_slist, SlistDeleter> headers(list);
        answer.clear();
        curl_easy_setopt(easy.get(), CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, headers.get());
        if (request.post) {
            curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDS, request.body.c_str());
            curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDSIZE,
                             static_cast<long>(request.body.size()));
        } else {
            // The handle is reused, so a GET after a POST must switch the method back explicitly.
            curl_easy_setopt(easy.get(), CURLOPT_HTTPGET, 1L);
        }
        // The result is not checked; a failed request still records its answer, which keeps
        // answers aligned with the sequence.
        curl_easy_perform(easy.get());
        long opened = 0;
        // NUM_CONNECTS counts the new connections the last transfer opened, so the sum gives the
        // fresh connections over the whole run.
        curl_easy_getinfo(easy.get(), CURLINFO_NUM_CONNECTS, &opened);
        run.connections += opened;
        run.answerBytes += answer.size();
        if (answers) answers->push_back(answer);
    }
    run.cpuSeconds = ThreadCpuSeconds() - cpuStart;
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return run;
}

double ThreadCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    // Takes the upper middle value on an even count, so {1, 2, 3, 4} gives 3; empty input gives 0.
    return values[values.size() / 2];
}

}  // namespace corvane::bench
