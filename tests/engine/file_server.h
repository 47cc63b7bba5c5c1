#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "tests/common/local_server.h"

namespace corvane::test {

// Deterministic file contents, different for every seed.
inline std::string MakeContent(std::size_t size, uint32_t seed) {
    std::string s(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (auto& c : s) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

// A file server on a free port of 127.0.0.1 that honours Range requests.
// Files live in memory under /f/<name>; each can be slowed down per
// connection or made to drop its connection once after some bytes.
class FileServer {
public:
    struct File {
        std::string data;
        std::size_t bytesPerSecond = 0;  // 0: unthrottled
        std::size_t dropAfter = 0;       // 0: never; else drop once after this many bytes
        std::string requiredCookie;      // when set, other requests get 403
    };

    // port 0: any free port; else that port (a server started again after
    // an outage). files are served from the first request on: a client
    // retrying while the server starts must not meet a 404.
    explicit FileServer(int port = 0, std::map<std::string, File> files = {}) {
        for (auto& [name, file] : files) files_[name] = std::make_shared<File>(std::move(file));
        httplib::Server& server = local_.server();
        server.new_task_queue = [] { return new httplib::ThreadPool(96); };
        server.set_keep_alive_timeout(1);
        // One request per connection: the server stops without waiting on idle clients.
        server.set_keep_alive_max_count(1);
        server.Get(R"(/f/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
            Serve(req, res);
        });
        local_.Start(port);
    }
    // Stopped before the files go: a handler may still be sending one.
    ~FileServer() { local_.Stop(); }

    void Add(const std::string& name, File f) {
        std::lock_guard lk(mutex_);
        files_[name] = std::make_shared<File>(std::move(f));
    }
    std::string Url(const std::string& name) const { return local_.Url("/f/" + name); }
    int Port() const { return local_.port(); }
    std::size_t BytesSent() const { return sent_; }
    std::size_t Requests() const { return requests_; }
    bool Dropped() const { return dropped_; }
    std::string LastHeader(const std::string& key) {
        std::lock_guard lk(mutex_);
        return lastHeaders_[key];
    }

private:
    void Serve(const httplib::Request& req, httplib::Response& res) {
        ++requests_;
        std::shared_ptr<File> f;
        {
            std::lock_guard lk(mutex_);
            for (const char* key : {"Referer", "Cookie", "User-Agent"}) {
                if (req.has_header(key)) lastHeaders_[key] = req.get_header_value(key);
            }
            auto it = files_.find(req.matches[1]);
            if (it != files_.end()) f = it->second;
        }
        if (!f) {
            res.status = 404;
            res.set_content("not found", "text/plain");
            return;
        }
        if (!f->requiredCookie.empty() && req.get_header_value("Cookie") != f->requiredCookie) {
            res.status = 403;
            return;
        }
        res.set_content_provider(
            f->data.size(), "application/octet-stream",
            [this, f](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                const std::size_t chunk = std::min<std::size_t>(length, 16 * 1024);
                if (offset < f->dropAfter && offset + chunk > f->dropAfter) {
                    bool expected = false;
                    if (dropped_.compare_exchange_strong(expected, true)) return false;
                }
                if (f->bytesPerSecond != 0) {
                    std::this_thread::sleep_for(
                        std::chrono::microseconds(chunk * 1'000'000 / f->bytesPerSecond));
                }
                if (!sink.write(f->data.data() + offset, chunk)) return false;
                sent_ += chunk;
                return true;
            });
    }

    testing::LocalServer local_;
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<File>> files_;
    std::map<std::string, std::string> lastHeaders_;
    std::atomic<std::size_t> sent_{0};
    std::atomic<std::size_t> requests_{0};
    std::atomic<bool> dropped_{false};
};

}  // namespace corvane::test
