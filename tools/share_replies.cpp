// Logging, faults and the shaping of answers of the local share service.

#include "tools/share_state.h"

#include <httplib.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tools/service_text.h"

namespace corvane::testing {
namespace {

using namespace service_text;
using ojson = nlohmann::ordered_json;

}  // namespace

// Builds the log entry from the target split at its first "?". "/share/list?dir=/a" logs path
// "/share/list" and query "dir=/a". With no "?", npos keeps the whole target as the path and the
// query stays empty.
std::vector<Fault> LocalShareService::State::Enter(const std::string& kind,
                                                   const httplib::Request& req) {
    LoggedRequest entry;
    entry.method = req.method;
    std::size_t q = req.target.find('?');
    entry.path = req.target.substr(0, q);
    entry.query = q == std::string::npos ? "" : req.target.substr(q + 1);
    entry.body = req.body;
    // The remote and local address entries describe the connection, not what the client sent, so
    // they stay out of the log. Names are lower-cased, and the multimap keeps repeated headers.
    for (const auto& [name, value] : req.headers)
        if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" &&
            name != "LOCAL_PORT")
            entry.headers.emplace(ToLower(name), value);
    std::vector<Fault> hits;
    // The parsing above runs unlocked. The log, its file and the kind counters are shared by all
    // worker threads and change only under this mutex.
    std::lock_guard lock(mutex);
    if (logFile.is_open()) {
        nlohmann::json line = {{"method", entry.method},
                               {"path", entry.path},
                               {"query", entry.query},
                               {"body", entry.body}};
        nlohmann::json headers = nlohmann::json::array();
        for (const auto& [name, value] : entry.headers) headers.push_back({name, value});
        line["headers"] = headers;
        // Each request becomes one JSON line, flushed at once. Invalid UTF-8 in a body is replaced
        // instead of making dump throw.
        logFile << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n'
                << std::flush;
    }
    log.push_back(std::move(entry));
    // Requests without a kind are logged but never counted, so no fault can hit them.
    if (kind.empty()) return hits;
    // Counts are per kind and 1-based. With nth 2 and count 3 the fault hits the 2nd, 3rd and 4th
    // request of its kind. Count 0 hits every one from the 2nd on, and nth 0 hits all of them.
    // Every matching fault is returned, in scenario order.
    int n = ++kindCount[kind];
    for (const Fault& f : scenario.faults) {
        if (f.on != kind) continue;
        bool hit = f.nth == 0 || (n >= f.nth && (f.count == 0 || n < f.nth + f.count));
        if (hit) hits.push_back(f);
    }
    return hits;
}

void LocalShareService::State::ResetConnection(const httplib::Request& req) {
    // Older httplib releases give the client's port only as a header.
    int remotePort = req.remote_port > 0 ? req.remote_port
                                         : std::atoi(req.get_header_value("REMOTE_PORT").c_str());
    // The matched socket gets a zero linger time, so a later close of it aborts the connection
    // instead of ending it in order. The shutdown stops both directions at once, and the client
    // loses the connection with no answer.
    ForEachConnection([&](int fd, int peerPort) {
        if (peerPort != remotePort) return;
        linger hard{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        shutdown(fd, SHUT_RDWR);
    });
}

void LocalShareService::State::ForEachConnection(const std::function<void(int, int)>& fn) const {
    std::error_code ec;
    // Walks this process's open descriptors. If /proc/self/fd cannot be read, ec is set and
    // nothing is visited.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        int fd = std::atoi(entry.path().filename().c_str());
        struct stat st {};
        // Listening sockets have no peer, so getpeername fails for them and only connected sockets
        // remain. The local port test then drops sockets of other ports, such as outgoing client
        // sockets.
        if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
        sockaddr_storage local{}, peer{};
        socklen_t localLen = sizeof local, peerLen = sizeof peer;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) != 0 ||
            getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0)
            continue;
        if (local.ss_family != AF_INET || peer.ss_family != AF_INET) continue;
        auto* l = reinterpret_cast<sockaddr_in*>(&local);
        auto* p = reinterpret_cast<sockaddr_in*>(&peer);
        if (ntohs(l->sin_port) != port) continue;
        fn(fd, ntohs(p->sin_port));
    }
}

bool LocalShareService::State::ApplyFailingFaults(const httplib::Request& req,
                                                  httplib::Response& res,
                                                  const std::vector<Fault>& faults,
                                                  bool htmlErrorPage) {
    // Every delay is slept first and in full. Two delays of 100 ms wait 200 ms before any reset or
    // status fault acts.
    for (const Fault& f : faults)
        if (f.action == "delay") std::this_thread::sleep_for(std::chrono::milliseconds(f.ms));
    // The first reset or status fault in scenario order decides the answer, and later ones are
    // ignored. A reset also sets status 500, although its connection is already shut.
    for (const Fault& f : faults) {
        if (f.action == "reset") {
            ResetConnection(req);
            res.status = 500;
            return true;
        }
        if (f.action == "status") {
            res.status = f.status;
            // Reply always asks for the HTML page. A false flag gives a short plain-text body
            // instead.
            if (htmlErrorPage)
                res.set_content("<html><body><h1>" + std::to_string(f.status) +
                                    " Server Error</h1></body></html>",
                                "text/html");
            else
                res.set_content("server error", "text/plain");
            return true;
        }
    }
    return false;
}

void LocalShareService::State::Reply(const httplib::Request& req, httplib::Response& res,
                                     const std::vector<Fault>& faults, std::string body,
                                     const std::string& type) {
    if (ApplyFailingFaults(req, res, faults, true)) return;
    for (const Fault& f : faults) {
        // Truncate announces the full length but writes only the first half, then returns false to
        // end the transfer. A 10-byte body declares 10 bytes and sends bytes 0 to 4. The shared
        // pointer keeps the body alive after Reply returns, since the provider runs later.
        if (f.action == "truncate") {
            auto shared = std::make_shared<std::string>(std::move(body));
            res.set_content_provider(
                shared->size(), type,
                [shared](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    std::size_t half = shared->size() / 2;
                    if (offset < half) sink.write(shared->data() + offset, half - offset);
                    return false;
                });
            return;
        }
    }
    res.set_content(body, type);
}

std::string LocalShareService::State::JsonAnswer(ojson answer, const std::vector<Fault>& faults) {
    {
        std::lock_guard lock(mutex);
        // Ids rise from 100001 across all JSON answers. Only this increment needs the lock; the
        // faults below work on the local copy.
        answer["request_id"] = ++requestId;
    }
    for (const Fault& f : faults) {
        if (f.action == "pad") {
            // Rebuilding the object puts "padding" ahead of every field of the answer. A bytes
            // value of 1000 adds 1000 "x" characters plus the key.
            ojson padded;
            padded["padding"] = std::string(f.bytes, 'x');
            for (auto& [key, value] : answer.items()) padded[key] = value;
            answer = std::move(padded);
        }
        if (f.action == "errno") answer["errno"] = f.errnoValue;
        // Erasing and re-adding moves "errno" to the end of the ordered object. Its value stays
        // the same and only its position changes, so this must follow any "errno" fault that
        // should come first.
        if (f.action == "errno_last" && answer.contains("errno")) {
            ojson value = answer["errno"];
            answer.erase("errno");
            answer["errno"] = value;
        }
    }
    return ServiceJson(answer);
}

ojson LocalShareService::State::Errno(int code, const std::string& message) {
    // An empty message still yields an "err_msg" field, holding an empty string.
    ojson answer;
    answer["errno"] = code;
    answer["err_msg"] = message;
    return answer;
}

void LocalShareService::State::HandleOther(const httplib::Request& req, httplib::Response& res) {
    // Unmatched routes are logged without a kind, so they are never counted or faulted, and they
    // answer 404.
    Enter("", req);
    res.status = 404;
    res.set_content("not found", "text/plain");
}

}  // namespace corvane::testing
