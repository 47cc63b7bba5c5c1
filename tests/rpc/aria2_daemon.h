#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/net_support.h"

namespace corvane::testing {

using testsupport::FreePort;
// Something accepts on 127.0.0.1:port.
inline bool Connects(int port) {
    return testsupport::Listening(port);
}

// An `aria2c --enable-rpc` daemon on a free port of 127.0.0.1. The token is
// in a private configuration file, never on the daemon's command line.
class Aria2Daemon {
public:
    Aria2Daemon(std::string folder, std::string secret)
        : folder_(std::move(folder)), secret_(std::move(secret)) {}
    ~Aria2Daemon() { Kill(); }
    Aria2Daemon(const Aria2Daemon&) = delete;
    Aria2Daemon& operator=(const Aria2Daemon&) = delete;

    // Starts the daemon (on its earlier port when it ran before) and waits
    // until it accepts connections.
    bool Start() {
        if (port_ == 0) port_ = FreePort();
        const std::string conf = folder_ + "/aria2.conf";
        {
            std::ofstream out(conf);
            out << "rpc-secret=" << secret_ << "\n";
        }
        ::chmod(conf.c_str(), 0600);
        const std::vector<std::string> argv = {
            "/usr/bin/aria2c",
            "--conf-path=" + conf,
            "--enable-rpc=true",
            "--rpc-listen-all=false",
            "--rpc-listen-port=" + std::to_string(port_),
            "--dir=" + folder_,
            "--no-netrc=true",
            "--quiet=true",
            "--max-concurrent-downloads=16",
            "--auto-save-interval=1",
            "--stop-with-process=" + std::to_string(::getpid()),
        };
        // Made before the fork: the child may only make async-signal-safe
        // calls, or it can hang on an allocator lock another thread held.
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        if (pid_ < 0) return false;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until) {
            if (Connects(port_)) return true;
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // Ends the daemon at once, as a crash or a pulled cable would.
    void Kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::kill(pid_, SIGCONT);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        // The port is free again only once nothing answers on it.
        for (int i = 0; i < 200 && Connects(port_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    // Stops the daemon without closing its port: connections are taken and
    // never answered, as with a daemon that hangs. Resume() lets it go on.
    void Freeze() {
        if (pid_ > 0) ::kill(pid_, SIGSTOP);
    }
    void Resume() {
        if (pid_ > 0) ::kill(pid_, SIGCONT);
    }

    int Port() const { return port_; }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/jsonrpc"; }

private:
    std::string folder_;
    std::string secret_;
    int port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace corvane::testing
