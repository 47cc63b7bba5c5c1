#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include "tests/common/net_support.h"

namespace corvane::testing {

// An HTTP server on a free port of 127.0.0.1, serving on its own thread for
// the lifetime of the object. Register handlers on server() before Start().
class LocalServer {
public:
    LocalServer() {
        server_.set_keep_alive_max_count(100000);
        server_.set_tcp_nodelay(true);
    }
    ~LocalServer() { Stop(); }
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    httplib::Server& server() { return server_; }

    bool Start() {
        port_ = testsupport::ServeInBackground(server_, thread_);
        return port_ > 0;
    }

    void Stop() {
        stopping_ = true;
        if (thread_.joinable()) {
            server_.stop();
            thread_.join();
        }
    }

    // For handlers that wait: true once the server is shutting down.
    bool stopping() const { return stopping_; }

    // Waits up to ms, returning early when the server stops.
    void Sleep(int ms) const {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!stopping_ && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    int port() const { return port_; }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
};

}  // namespace corvane::testing
