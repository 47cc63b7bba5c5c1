#pragma once

// HTTP and HTTPS servers of cpp-httplib on free ports of 127.0.0.1, each
// serving on its own thread while the object lives.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <concepts>
#include <functional>
#include <string>
#include <thread>

#include "tests/common/net_support.h"

namespace corvane::testing {

// Register handlers on server() before Start(), or give one handler that
// answers every GET and POST and have the server started at once.
template <class HttpServer>
class BasicLocalServer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    BasicLocalServer() requires std::default_initializable<HttpServer> { Tune(); }
    explicit BasicLocalServer(
        const Handler& everyPath) requires std::default_initializable<HttpServer> {
        Tune();
        server_.Get(".*", everyPath);
        server_.Post(".*", everyPath);
        Start();
    }
    // An HTTPS server with this certificate and key (PEM files); valid()
    // says whether it could read them.
    BasicLocalServer(const std::string& certificate, const std::string& key) requires
        std::constructible_from<HttpServer, const char*, const char*>
        : server_(certificate.c_str(), key.c_str()) {
        Tune();
    }
    ~BasicLocalServer() { Stop(); }
    BasicLocalServer(const BasicLocalServer&) = delete;
    BasicLocalServer& operator=(const BasicLocalServer&) = delete;

    HttpServer& server() { return server_; }
    bool valid() const { return server_.is_valid(); }

    // port 0: any free port; else that one (a server back after an outage).
    // Waits for the accept loop: a stop() before it runs would be lost and
    // leave listen() running.
    bool Start(int port = 0) {
        port_ = port == 0 ? server_.bind_to_any_port("127.0.0.1")
                          : (server_.bind_to_port("127.0.0.1", port) ? port : -1);
        if (port_ <= 0) return false;
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        if (testsupport::WaitFor([this] { return server_.is_running(); },
                                 testsupport::kStartTimeout, std::chrono::milliseconds(1)))
            return true;
        Stop();
        port_ = 0;
        return false;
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
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!stopping_ && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    int port() const { return port_; }
    std::string Url(const std::string& path = {}) const {
        return std::string(kTls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) +
               path;
    }

private:
    static constexpr bool kTls = requires(HttpServer & s) { s.ssl_context(); };

    void Tune() {
        server_.set_keep_alive_max_count(100000);
        server_.set_tcp_nodelay(true);
    }

    HttpServer server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
};

using LocalServer = BasicLocalServer<httplib::Server>;
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
using TlsLocalServer = BasicLocalServer<httplib::SSLServer>;
#endif

}  // namespace corvane::testing
