#pragma once

// What tests need to start local servers without races or unbounded waits:
// free ports of 127.0.0.1, a bounded wait on a condition, and tinyproxy with
// basic authentication. HTTP servers: tests/common/local_server.h.

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace corvane::testsupport {

using namespace std::chrono_literals;

// Long enough for a loaded two-core machine; a wait that reaches it has failed.
inline constexpr std::chrono::milliseconds kStartTimeout = 30s;

// Polls until ready() holds or timeout has passed; returns ready()'s last value.
template <class Ready>
bool WaitFor(Ready ready, std::chrono::milliseconds timeout = kStartTimeout,
             std::chrono::milliseconds step = 5ms) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= deadline) return ready();
        std::this_thread::sleep_for(step);
    }
    return true;
}

// A port of 127.0.0.1 that nothing listens on right now. Another process can
// take it before the caller binds it: a program given the port must be
// checked to be the one listening (as Tinyproxy does).
inline int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// A connected socket to 127.0.0.1:port, -1 when nothing accepts.
inline int Connect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline bool Listening(int port) {
    const int fd = Connect(port);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
}

// tinyproxy in the foreground on a free port of 127.0.0.1, wanting one
// account. The port is taken free and handed over, so another process may
// win it in between: the proxy counts as started only when the one answering
// there is a tinyproxy asking for the account, else it is tried on another port.
class Tinyproxy {
public:
    // extraConfig: more lines of tinyproxy's configuration.
    Tinyproxy(std::filesystem::path folder, std::string user, std::string password,
              std::string extraConfig = {})
        : folder_(std::move(folder)),
          user_(std::move(user)),
          password_(std::move(password)),
          extraConfig_(std::move(extraConfig)) {}
    ~Tinyproxy() { Stop(); }
    Tinyproxy(const Tinyproxy&) = delete;
    Tinyproxy& operator=(const Tinyproxy&) = delete;

    static bool Installed() {
        for (const char* dir : {"/usr/bin/", "/usr/sbin/", "/usr/local/bin/", "/usr/local/sbin/"})
            if (::access((std::string(dir) + "tinyproxy").c_str(), X_OK) == 0) return true;
        return false;
    }

    bool Start() {
        for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) {
            port_ = FreePort();
            if (port_ == 0 || !Spawn()) continue;
            const bool up =
                WaitFor([this] { return Exited() || AsksForAccount(); }, kStartTimeout, 20ms);
            if (!up || Exited() || !AsksForAccount()) Stop();
        }
        return pid_ > 0;
    }

    void Stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    bool Running() const { return pid_ > 0 && Listening(port_); }
    int Port() const { return port_; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    bool Spawn() {
        const std::filesystem::path conf = folder_ / "tinyproxy.conf";
        std::ofstream(conf) << "Port " << port_
                            << "\nListen 127.0.0.1\nTimeout 10\nMaxClients 32\n"
                               "LogLevel Critical\nBasicAuth "
                            << user_ << " " << password_ << "\n"
                            << extraConfig_ << "\n";
        pid_ = ::fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execlp("tinyproxy", "tinyproxy", "-d", "-c", conf.c_str(), nullptr);
            ::_exit(127);
        }
        return true;
    }

    // The child is gone (it could not bind its port, for one).
    bool Exited() {
        if (pid_ <= 0) return true;
        if (::waitpid(pid_, nullptr, WNOHANG) != pid_) return false;
        pid_ = -1;
        return true;
    }

    // A request without the account gets tinyproxy's 407 (or 401).
    bool AsksForAccount() const {
        const int fd = Connect(port_);
        if (fd < 0) return false;
        timeval wait{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        const std::string request = "GET http://127.0.0.1:9/ HTTP/1.0\r\n\r\n";
        std::string answer;
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
            char buffer[512];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n > 0) answer.assign(buffer, static_cast<std::size_t>(n));
        }
        ::close(fd);
        return answer.rfind("HTTP/1.", 0) == 0 && (answer.find(" 407 ") != std::string::npos ||
                                                   answer.find(" 401 ") != std::string::npos);
    }

    std::filesystem::path folder_;
    std::string user_, password_, extraConfig_;
    int port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace corvane::testsupport
