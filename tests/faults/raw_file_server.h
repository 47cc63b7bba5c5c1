/*
 * Serves one in-memory body over HTTP/1.1, with one worker thread per connection. The constructor
 * binds a loopback listener to a port the system picks and starts an acceptor thread. Each
 * accepted socket goes to Serve, which reads the request head, records it, and picks a refusal, a
 * whole answer or a ranged answer. It then sends the body in chunks, cutting it short at a pending
 * drop offset. The drop set and the recorded heads are shared under mutex_, the counters are
 * atomic, and each connection answers one request and is then closed.
 */
#pragma once

// A file server on a free port of 127.0.0.1 written over plain sockets, so a
// test controls every byte: it honours "Range: bytes=A-" and "bytes=A-B" (or
// ignores it), drops connections at chosen offsets of the file, and keeps
// each request's raw header text.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace corvane::faults {

class RawFileServer {
public:
    struct Behaviour {
        std::string body;
        std::set<std::size_t> dropAt;  // each offset drops one connection, once
        bool ignoreRange = false;      // answer 200 with the whole body to every request
        std::string extraHeaders;      // raw header lines, each ending in "\r\n"
        // Once a connection was dropped, this path is refused with 403 and
        // refusalBody (an address that expired while in use).
        std::string refuseAfterDrop;
        std::string refusalBody;
        // The socket's send buffer (0: the system's): a small one keeps what
        // is counted as sent close to what the client read before closing.
        int sendBuffer = 0;
    };

    // The address is zeroed, so the port is 0 and bind takes any free port; getsockname then reads
    // back which one was given.
    explicit RawFileServer(Behaviour behaviour) : behaviour_(std::move(behaviour)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int yes = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        ::listen(listener_, 64);
        acceptor_ = std::thread([this] { Accept(); });
    }
    // Shutting the listener down wakes a blocked accept, so the acceptor sees stopping_ and
    // returns. It is joined before the workers, so no worker is added while they are being joined.
    ~RawFileServer() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        acceptor_.join();
        std::lock_guard lock(mutex_);
        for (std::thread& worker : workers_) worker.join();
    }
    RawFileServer(const RawFileServer&) = delete;
    RawFileServer& operator=(const RawFileServer&) = delete;

    std::string Url(const std::string& path = "/file.bin") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    int Drops() const { return drops_; }
    // Bytes of the file sent, over every request.
    std::size_t BodyBytesSent() const { return bodyBytes_; }
    std::vector<std::string> Requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    // A failed accept is retried; after the destructor's shutdown it keeps failing, and the loop
    // ends on stopping_.
    void Accept() {
        while (!stopping_) {
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) continue;
            std::lock_guard lock(mutex_);
            workers_.emplace_back([this, fd] { Serve(fd); });
        }
    }

    // Loops because send may take only part of the buffer. MSG_NOSIGNAL turns a peer that closed
    // early into an error return instead of SIGPIPE, and false then means the client is gone.
    static bool SendAll(int fd, const char* data, std::size_t size) {
        while (size > 0) {
            const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
            if (sent <= 0) return false;
            data += sent;
            size -= static_cast<std::size_t>(sent);
        }
        return true;
    }

    void Serve(int fd) {
        if (behaviour_.sendBuffer > 0)
            ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &behaviour_.sendBuffer,
                         sizeof behaviour_.sendBuffer);
        std::string head;
        char buffer[4096];
        // Reads until the blank line that ends the head, the peer closing, or 64 KiB; body bytes
        // that arrive with the head stay in head.
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            head.append(buffer, static_cast<std::size_t>(got));
        }
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(head);
        }
        // The path is the text between the first and second space, e.g. "GET /file.bin HTTP/1.1"
        // gives "/file.bin".
        const std::size_t pathAt = head.find(' ') + 1;
        const std::string path = head.substr(pathAt, head.find(' ', pathAt) - pathAt);
        // drops_ counts drops on any connection, so requests for this path are served normally
        // until some answer has been cut.
        if (drops_ > 0 && !behaviour_.refuseAfterDrop.empty() &&
            path == behaviour_.refuseAfterDrop) {
            const std::string refusal =
                "HTTP/1.1 403 Forbidden\r\nContent-Type: application/json\r\n"
                "Connection: close\r\nContent-Length: " +
                std::to_string(behaviour_.refusalBody.size()) + "\r\n\r\n" + behaviour_.refusalBody;
            SendAll(fd, refusal.data(), refusal.size());
            ::shutdown(fd, SHUT_RDWR);
            ::close(fd);
            return;
        }
        const std::string& body = behaviour_.body;
        std::size_t first = 0, last = body.size() - 1;
        bool ranged = false;
        std::string lower = head;
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        // Searched in a lowercased copy so any header case matches; 15 is the length of
        // "\r\nrange: bytes=", and the same offset is then read from the original head.
        if (const std::size_t at = lower.find("\r\nrange: bytes=");
            at != std::string::npos && !behaviour_.ignoreRange) {
            const char* p = head.c_str() + at + 15;
            char* end = nullptr;
            first = std::strtoull(p, &end, 10);
            // An end is read only when a digit follows the dash. On a 1000-byte body, bytes=200-
            // keeps last at 999 and bytes=200-5000 is clamped to 999; both answer 800 bytes with
            // Content-Range bytes 200-999/1000.
            if (*end == '-' && end[1] >= '0' && end[1] <= '9')
                last = std::min<std::size_t>(std::strtoull(end + 1, nullptr, 10), last);
            ranged = true;
        }
        // A start past the end is pulled back to the last byte, so bytes=5000- on a 1000-byte body
        // answers the single byte 999-999.
        if (first > last) first = last;
        std::string answer = ranged ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
        answer +=
            "Content-Type: application/octet-stream\r\nAccept-Ranges: bytes\r\n"
            "Connection: close\r\nContent-Length: " +
            std::to_string(last - first + 1) + "\r\n";
        if (ranged)
            answer += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) +
                      "/" + std::to_string(body.size()) + "\r\n";
        answer += behaviour_.extraHeaders + "\r\n";
        if (SendAll(fd, answer.data(), answer.size())) {
            std::size_t stop = last + 1;
            {
                // The first unused drop offset inside this answer ends it there.
                std::lock_guard lock(mutex_);
                // upper_bound skips an offset equal to first. With dropAt {400}, a whole-body
                // request stops after bytes 0 to 399 and the offset is erased, so a resume at
                // bytes=400- is sent in full.
                auto drop = behaviour_.dropAt.upper_bound(first);
                if (drop != behaviour_.dropAt.end() && *drop <= last) {
                    stop = *drop;
                    behaviour_.dropAt.erase(drop);
                    ++drops_;
                }
            }
            // Chunks are 4096 bytes with a small send buffer and 16384 otherwise. bodyBytes_ grows
            // only by chunks that SendAll finished, so a chunk the client cut off is not counted.
            for (std::size_t at = first; at < stop;) {
                const std::size_t chunk =
                    std::min<std::size_t>(behaviour_.sendBuffer > 0 ? 4096 : 16384, stop - at);
                if (!SendAll(fd, body.data() + at, chunk)) break;
                at += chunk;
                bodyBytes_ += chunk;
            }
        }
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }

    Behaviour behaviour_;
    int listener_ = -1;
    int port_ = 0;
    // Set by the destructor and read by the acceptor thread, hence atomic.
    std::atomic<bool> stopping_{false};
    std::atomic<int> drops_{0};
    std::atomic<std::size_t> bodyBytes_{0};
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::vector<std::thread> workers_;
    std::vector<std::string> requests_;
};

}  // namespace corvane::faults
