// The engine library against aria2c and curl on one file from a local nginx:
// first at full speed, then with nginx holding every connection to 20 MB/s,
// as the share service's download hosts do. Peak memory of this process,
// which runs the engine, is taken over the full-speed downloads.
//
// CORVANE_BENCH_ENGINE_MB sets the file size (default 1024) for a quick try.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "xldl.h"

// Passed to posix_spawnp so each child gets this process's environment, including the PATH used to
// find nginx, aria2c and curl.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Bytes per MiB as a double, so byte counts divided by seconds and by this come out in MiB/s
// without integer division.
constexpr double kMiB = 1024.0 * 1024.0;
// Written into nginx's limit_rate as "20m" and also used for the ideal rate, so the two always
// agree.
constexpr int kLimitMiBps = 20;
// Used only for the ideal figure; with 8 connections at 20 the ideal is 160 MiB/s.
constexpr int kEngineConnections = 8;  // the engine's connections per file

// steady_clock is used so that changes to the system clock during a run do not skew the timings.
double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Binding to port 0 on loopback makes the kernel choose an unused port, getsockname reads the
// number back, and the socket is closed so nginx can bind that port.
int FreePort() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    // sin_port is in network byte order; ntohs gives the plain number.
    return ntohs(a.sin_port);
}

// A successful connect means something is listening on the loopback port; the probe socket is
// closed whether or not it connected.
bool CanConnect(int port) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

// argv points into the strings of args, so args must outlive the call. With quiet, descriptors 1
// and 2 open /dev/null so tool output does not mix with the RESULT lines.
pid_t Spawn(const std::vector<std::string>& args, bool quiet) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // The argument array must end with a null pointer.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (quiet) {
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = -1;
    // Any nonzero return is turned into pid -1, so callers test a single value.
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// Runs a command to its end; returns its time in seconds, or -1 on failure.
double TimeCommand(const std::vector<std::string>& args) {
    // The clock starts before the spawn, so process start-up is counted for aria2c and curl alike.
    const auto start = Clock::now();
    const pid_t pid = Spawn(args, true);
    if (pid < 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double t = Seconds(start);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? t : -1;
}

// Each byte becomes one char16_t unit, so the result is the same text only when the input is
// ASCII.
std::u16string U16(const std::string& ascii) {
    return {ascii.begin(), ascii.end()};
}

// Downloads through the XL_* calls; returns the time from start to finished.
double TimeEngine(const std::string& url, const fs::path& dir, const std::string& name) {
    auto p = std::make_unique<XL_TaskParam>();
    // Zero-filling first leaves every unset field 0 and ends each text field copied by put with a
    // terminator, as long as the text is shorter than the field.
    std::memset(p.get(), 0, sizeof *p);
    // put copies the units without a terminator and relies on the memset above for it.
    const auto put = [](char16_t* field, const std::string& s) {
        const std::u16string u = U16(s);
        std::memcpy(field, u.data(), u.size() * sizeof(char16_t));
    };
    put(p->szTaskUrl, url);
    put(p->szFilename, name);
    put(p->szSavePath, dir.string());
    p->DisableAutoRename = 1;
    p->IsResume = 1;
    const XL_HANDLE h = XL_CreateTask(p.get());
    XL_TaskInfo info{};
    // Timing starts after XL_CreateTask, so only the span from XL_StartTask to the final state is
    // measured.
    const auto start = Clock::now();
    XL_StartTask(h);
    // Polls every 2 ms until the state is XL_STAT_FINISHED or XL_STAT_FAILED; the sleep bounds how
    // late the end is noticed.
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        XL_QueryTaskInfoEx(h, &info);
    } while (info.stat != XL_STAT_FINISHED && info.stat != XL_STAT_FAILED);
    // Taken before XL_DeleteTask, so tearing down the task is not counted.
    const double t = Seconds(start);
    XL_DeleteTask(h);
    return info.stat == XL_STAT_FINISHED ? t : -1;
}

// VmHWM is the process's peak resident size so far in kB; strtol skips the spaces after the
// 6-character "VmHWM:" prefix. Returns -1 when the line is absent.
long PeakRssKiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

// Runs a private foreground nginx under root that serves root/www at / and the same files under
// /limited/ with a per-connection rate cap.
class Nginx {
public:
    // Every temp and log path points under root, and main creates those directories before
    // constructing this.
    Nginx(const fs::path& root, int port) : root_(root), port_(port) {
        const fs::path conf = root / "nginx.conf";
        std::ofstream(conf) << "worker_processes 2;\n"
                            << "pid " << (root / "nginx.pid").string() << ";\n"
                            << "error_log " << (root / "error.log").string() << ";\n"
                            << "events { worker_connections 1024; }\n"
                            << "http {\n"
                            << "  access_log off;\n"
                            << "  sendfile on;\n"
                            << "  client_body_temp_path " << (root / "body").string() << ";\n"
                            << "  proxy_temp_path " << (root / "proxy").string() << ";\n"
                            << "  fastcgi_temp_path " << (root / "fastcgi").string() << ";\n"
                            << "  uwsgi_temp_path " << (root / "uwsgi").string() << ";\n"
                            << "  scgi_temp_path " << (root / "scgi").string() << ";\n"
                            << "  server {\n"
                            << "    listen 127.0.0.1:" << port << ";\n"
                            << "    root " << (root / "www").string() << ";\n"
                            << "    location /limited/ {\n"
                            << "      alias " << (root / "www").string() << "/;\n"
                            << "      limit_rate " << kLimitMiBps << "m;\n"
                            << "    }\n"
                            << "  }\n"
                            << "}\n";
        // "daemon off;" keeps nginx as the spawned child, so pid_ is the process to signal and
        // reap.
        pid_ =
            Spawn({"nginx", "-p", root.string(), "-c", conf.string(), "-g", "daemon off;"}, false);
        // Waits up to 200 × 20 ms = 4 s for the port, or stops at once if the spawn failed; a
        // timeout is silent and Ok() reports the result.
        for (int i = 0; i < 200 && pid_ > 0 && !CanConnect(port); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // Waiting after SIGTERM reaps nginx before main removes its directory.
    ~Nginx() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool Ok() const { return pid_ > 0 && CanConnect(port_); }
    // The path follows the "/", so "limited/big.bin" reaches the rate-limited location.
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
    }

private:
    fs::path root_;
    int port_;
    pid_t pid_ = -1;
};

// Output goes to dir/aria2c.bin; overwrite on and renaming off let every round reuse that name.
std::vector<std::string> Aria2c(const std::string& url, const fs::path& dir) {
    // The same connection settings the engine uses.
    return {"aria2c",
            "--no-conf",
            "-q",
            "-x8",
            "-s8",
            "-k1M",
            "--file-allocation=trunc",
            "--allow-overwrite=true",
            "--auto-file-renaming=false",
            "-d",
            dir.string(),
            "-o",
            "aria2c.bin",
            url};
}

// Also removes aria2c's ".aria2" control file; errors such as a missing file are absorbed by ec,
// so it works after any tool.
void Remove(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
    fs::remove(fs::path(p.string() + ".aria2"), ec);
}

}  // namespace

int main() {
    const char* env = std::getenv("CORVANE_BENCH_ENGINE_MB");
    // Unset means 1024 MiB; text that parses to 0 or less, such as "abc", is raised to 1 MiB.
    const long mb = env ? std::max(1L, std::strtol(env, nullptr, 10)) : 1024;
    // At 20 MB/s per connection curl alone would need a minute for the
    // full file: it fetches a part, the engine the whole file, so that the
    // engine's first second (one connection until the size is known) does not
    // weigh more than it does on a real download. Rates are compared.
    const long limitedMb = std::min(mb, 64L);

    // The process id in the name keeps concurrent runs apart.
    const fs::path root =
        fs::temp_directory_path() / ("corvane-bench-engine-" + std::to_string(::getpid()));
    fs::create_directories(root / "www");
    fs::create_directories(root / "out");
    for (const char* d : {"body", "proxy", "fastcgi", "uwsgi", "scgi"})
        fs::create_directories(root / d);
    // Sparse files: nginx serves them from memory, so the network path is measured.
    std::ofstream(root / "www" / "big.bin").close();
    // The cast comes before the shift, so MiB to bytes is done in the wide unsigned type; 1024
    // gives 1 GiB.
    fs::resize_file(root / "www" / "big.bin", static_cast<std::uintmax_t>(mb) << 20);
    std::ofstream(root / "www" / "part.bin").close();
    // min(mb, 64) MiB, so by default about 3.2 s for curl's single connection at 20 MiB/s.
    fs::resize_file(root / "www" / "part.bin", static_cast<std::uintmax_t>(limitedMb) << 20);

    int rc = 0;
    {
        // The block scope stops nginx through its destructor before remove_all below deletes its
        // files.
        Nginx nginx(root, FreePort());
        // XL_Init runs only if nginx is up, and it must return 1.
        if (!nginx.Ok() || XL_Init() != 1) {
            std::fprintf(stderr, "nginx or the engine did not start\n");
            fs::remove_all(root);
            return 1;
        }
        const fs::path out = root / "out";
        const std::string url = nginx.Url("big.bin");

        // Best of two rounds each, alternating, so that a busy moment of the
        // machine does not decide the comparison.
        double engine = 1e9, aria2c = 1e9, curl = 1e9;
        // Each round runs engine, aria2c and curl in that order; a failed run (-1) is ignored, so
        // a side stays at 1e9 only if both its rounds fail.
        for (int round = 0; round < 2; ++round) {
            double t = TimeEngine(url, out, "engine.bin");
            Remove(out / "engine.bin");
            if (t > 0) engine = std::min(engine, t);
            t = TimeCommand(Aria2c(url, out));
            Remove(out / "aria2c.bin");
            if (t > 0) aria2c = std::min(aria2c, t);
            t = TimeCommand({"curl", "-s", "-f", "-o", (out / "curl.bin").string(), url});
            Remove(out / "curl.bin");
            if (t > 0) curl = std::min(curl, t);
        }
        // VmHWM never goes down, so reading it before the limited runs keeps them out of the
        // figure.
        const double peakMb = PeakRssKiB() / 1024.0;

        // The engine takes the whole big.bin through /limited/ while curl takes only part.bin, so
        // the two are compared by rate, not time.
        const double limitedEngine = TimeEngine(nginx.Url("limited/big.bin"), out, "engine.bin");
        Remove(out / "engine.bin");
        const double limitedCurl = TimeCommand(
            {"curl", "-s", "-f", "-o", (out / "curl.bin").string(), nginx.Url("limited/part.bin")});
        Remove(out / "curl.bin");

        // 1e9 marks a side without a successful round.
        if (engine >= 1e9 || aria2c >= 1e9 || curl >= 1e9 || limitedEngine < 0 || limitedCurl < 0) {
            std::fprintf(stderr, "a download failed\n");
            rc = 1;
        } else {
            const double size = static_cast<double>(mb) * kMiB;
            const double limitedSize = static_cast<double>(limitedMb) * kMiB;
            // For example 1024 MiB in 8 s gives 128 MiB/s.
            const double engineRate = size / limitedEngine;
            // 8 × 20 MiB/s = 160 MiB/s; a rate of 128 MiB/s prints engine_limited_vs_ideal as
            // 0.800.
            const double ideal = kEngineConnections * kLimitMiBps * kMiB;
            std::printf("file %ld MiB: engine %.2f s (%.0f MiB/s), aria2c %.2f s, curl %.2f s\n",
                        mb, engine, size / engine / kMiB, aria2c, curl);
            std::printf(
                "limited to %d MiB/s per connection: engine %ld MiB in %.2f s (%.1f MiB/s), "
                "curl %ld MiB in %.2f s (%.1f MiB/s)\n",
                kLimitMiBps, mb, limitedEngine, engineRate / kMiB, limitedMb, limitedCurl,
                limitedSize / limitedCurl / kMiB);
            std::printf("(time ratios: lower is better; throughput ratios: higher is better)\n");
            std::printf("RESULT engine_vs_aria2c %.3f ratio\n", engine / aria2c);
            std::printf("RESULT engine_vs_curl %.3f ratio\n", engine / curl);
            std::printf("RESULT engine_limited_vs_ideal %.3f ratio\n", engineRate / ideal);
            // Engine rate over curl's single-connection rate; with curl near 20 MiB/s, a value
            // near 8 means all eight connections ran at the cap.
            std::printf("RESULT engine_limited_vs_curl %.3f ratio\n",
                        engineRate / (limitedSize / limitedCurl));
            std::printf("RESULT engine_peak_rss_mb %.1f MB\n", peakMb);
        }
    }
    // Also reached after a failed download, so the directory is removed on both outcomes of the
    // comparison.
    fs::remove_all(root);
    return rc;
}
