// The local share service's own face: its routes, start and stop, and the
// request log it hands to tests. The handlers live in share_replies.cpp,
// share_pages.cpp and share_links.cpp.

#include "tools/share_service.h"

#include <httplib.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

#include "support/encoding.h"
#include "tools/account_service.h"
#include "tools/service_text.h"
#include "tools/share_state.h"

namespace corvane::testing {
namespace {

using namespace service_text;

// Counts accepted connections: httplib hands every accepted socket to the queue once.
class CountingPool : public httplib::ThreadPool {
public:
    CountingPool(std::size_t n, std::atomic<long>* counter) : ThreadPool(n), counter_(counter) {}
    void enqueue(std::function<void()> fn) override {
        // The count rises as each accepted socket is queued, before its task runs, so busy workers
        // do not hold the count back.
        ++*counter_;
        ThreadPool::enqueue(std::move(fn));
    }

private:
    std::atomic<long>* counter_;
};

// The key the verification hands out: 32 bytes in standard Base64, 44
// characters that end in "=" and may hold "+" and "/", as the service's do.
std::string DefaultSekey(const Scenario& s) {
    // Four Fnv1a hashes of surl, password and the part number each give 8 bytes, low byte first.
    // The same scenario therefore always yields the same 32 bytes and the same key.
    std::string raw;
    for (int part = 0; part < 4; ++part) {
        std::uint64_t h = Fnv1a(s.surl + ":" + s.password + ":" + std::to_string(part));
        for (int i = 0; i < 8; ++i, h >>= 8) raw.push_back(static_cast<char>(h & 0xFF));
    }
    return Base64Encode(raw);
}

}  // namespace

LocalShareService::State::~State() = default;

void LocalShareService::State::RenewSekey() {
    std::lock_guard lock(sekeyMutex);
    // Same form (44 characters of base64), another value.
    std::string raw;
    for (int part = 0; part < 4; ++part) {
        // Each new key is hashed from the current one, so successive renewals follow a fixed
        // sequence. The lock keeps Sekey readers from seeing the string while it changes.
        std::uint64_t h = Fnv1a(sekey + ":" + std::to_string(part));
        for (int i = 0; i < 8; ++i, h >>= 8) raw.push_back(static_cast<char>(h & 0xFF));
    }
    sekey = Base64Encode(raw);
}

void LocalShareService::State::Index() {
    // A std::function is used so the lambda can call itself for child folders.
    std::function<void(const std::vector<ScenarioItem>&, const std::string&)> walk =
        [&](const std::vector<ScenarioItem>& list, const std::string& parent) {
            for (const auto& item : list) {
                // An item's own path overrides the derived one and also becomes the parent of its
                // children. Root "/share" and item "a" give "/share/a", and its child "b" gives
                // "/share/a/b". A later item with the same fs_id replaces an earlier one.
                std::string path = item.path.empty() ? parent + "/" + item.name : item.path;
                // Nodes hold pointers into scenario.items, so the scenario's item vectors must not
                // change after Index runs.
                items[item.fs_id] = {&item, path};
                if (item.isdir) {
                    folders[path] = {&item, path};
                    walk(item.children, path);
                }
            }
        };
    // A root of "/" becomes "" so that top-level items get "/a" and not "//a".
    walk(scenario.items, scenario.root == "/" ? "" : scenario.root);
}

LocalShareService::LocalShareService(Scenario scenario) : state_(std::make_unique<State>()) {
    // The scenario is moved into State before Index runs, so the stored pointers refer to State's
    // own copy.
    state_->scenario = std::move(scenario);
    state_->Index();
    const Scenario& s = state_->scenario;
    state_->sekey = s.sekey.empty() ? DefaultSekey(s) : s.sekey;
}

LocalShareService::~LocalShareService() {
    Stop();
}

bool LocalShareService::Start(int port) {
    // A second Start while a server exists is refused.
    if (state_->server) return false;
    // A client that drops a connection mid-answer must not end the process.
    struct sigaction current {};
    // Only the default action is replaced, so a SIGPIPE handler set by the host program stays in
    // place.
    if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
        signal(SIGPIPE, SIG_IGN);
    auto server = std::make_unique<httplib::Server>();
    State* st = state_.get();
    server->new_task_queue = [st] { return new CountingPool(24, &st->connections); };
    // A very high keep-alive count with a 10-second idle timeout lets one client reuse a
    // connection across a long test.
    server->set_keep_alive_max_count(1'000'000);
    server->set_keep_alive_timeout(10);
    server->set_tcp_nodelay(true);
    // httplib's default also sets SO_REUSEPORT, which lets a second instance
    // bind a port that is already serving.
    server->set_socket_options([](int sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    using R = const httplib::Request&;
    using W = httplib::Response&;
    // The regex accepts any single path segment beginning "/s/1", so wrong ids also reach
    // HandlePage, which judges them.
    server->Get(R"(/s/1[^/]*)", [st](R req, W res) { st->HandlePage(req, res); });
    server->Get("/share/init", [st](R req, W res) { st->HandlePage(req, res); });
    server->Post("/share/verify", [st](R req, W res) { st->HandleVerify(req, res); });
    server->Get("/api/getcaptcha", [st](R req, W res) { st->HandleCaptcha(req, res); });
    server->Get("/genimage", [st](R req, W res) { st->HandleImage(req, res); });
    server->Get("/share/list", [st](R req, W res) { st->HandleList(req, res); });
    server->Get("/share/tplconfig", [st](R req, W res) { st->HandleTplconfig(req, res); });
    server->Get("/error/core.html", [st](R req, W res) { st->HandleMaintenance(req, res); });
    server->Post("/api/sharedownload", [st](R req, W res) { st->HandleLink(req, res); });
    server->Get(R"(/file/(\d+))", [st](R req, W res) { st->HandleFile(req, res); });
    // Account routes exist only when the scenario has an account part. Its hooks log and fault
    // through the same Enter, and read or renew the key under sekeyMutex. They also pass the
    // cookie check for open shares, whose password is empty.
    if (st->scenario.account) {
        st->account = std::make_unique<AccountSide>(
            st->scenario, *st->scenario.account,
            AccountHooks{
                [st](const std::string& kind, R req) { return st->Enter(kind, req); },
                [st](R req) { return st->scenario.password.empty() || st->HasSekeyCookie(req); },
                [st] { return st->BaseUrl(); }, [st] { return st->Sekey(); },
                [st] { st->RenewSekey(); },
                [st] {
                    std::lock_guard lock(st->sekeyMutex);
                    return st->sekeyIssued;
                }});
        st->account->Register(*server);
    }
    // Read by tests and benchmarks that run the service as a program; not logged,
    // so it does not show among the requests a test checks.
    server->Get("/__stats", [this](R, W res) {
        const FileServerStats stats = Stats();
        nlohmann::json sent = nlohmann::json::object();
        for (const auto& [id, bytes] : stats.bytesSent) sent[std::to_string(id)] = bytes;
        const nlohmann::json body = {{"file_server",
                                      {{"bytes_sent", sent},
                                       {"transfers", stats.transfers},
                                       {"cut_by_expiry", stats.cutByExpiry},
                                       {"expired_refused", stats.expiredRefused},
                                       {"forged_refused", stats.forgedRefused}}}};
        res.set_content(body.dump(), "application/json");
    });
    // The catch-alls are registered last, after every specific route. Unknown GET and POST paths
    // reach them and are logged with a 404.
    server->Get(".*", [st](R req, W res) { st->HandleOther(req, res); });
    server->Post(".*", [st](R req, W res) { st->HandleOther(req, res); });
    // With port 0 the system picks a free port and its number is returned. A fixed port yields
    // itself or -1, so bound <= 0 means the bind failed.
    int bound = port == 0 ? server->bind_to_any_port("127.0.0.1")
                          : (server->bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0) return false;
    // State changes only after a successful bind. On failure the new server is dropped and
    // state_->server stays empty, so Start can be tried again.
    state_->port = bound;
    state_->stopping = false;
    state_->server = std::move(server);
    state_->thread = std::thread([st] { st->server->listen_after_bind(); });
    while (!state_->server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void LocalShareService::Stop() {
    if (!state_->server) return;
    state_->stopping = true;
    state_->server->stop();
    // Idle keep-alive connections would otherwise hold the workers until they time out.
    state_->ForEachConnection([](int fd, int) { shutdown(fd, SHUT_RDWR); });
    if (state_->thread.joinable()) state_->thread.join();
    // After the reset, further calls to Stop return at once, which the destructor relies on.
    state_->server.reset();
}

int LocalShareService::Port() const {
    return state_->port;
}
std::string LocalShareService::BaseUrl() const {
    return state_->BaseUrl();
}
std::string LocalShareService::ShareLink() const {
    return BaseUrl() + "/s/1" + state_->scenario.surl;
}

std::vector<LoggedRequest> LocalShareService::Requests() const {
    // Returns a copy taken under the lock, so callers can read it while new requests keep
    // arriving.
    std::lock_guard lock(state_->mutex);
    return state_->log;
}

void LocalShareService::ClearRequests() {
    std::lock_guard lock(state_->mutex);
    state_->log.clear();
}

long LocalShareService::ConnectionsAccepted() const {
    return state_->connections.load();
}

FileServerStats LocalShareService::Stats() const {
    // Without an account side every counter is zero and the byte map is empty.
    return state_->account ? state_->account->Stats() : FileServerStats{};
}

bool LocalShareService::SetLogFile(const std::string& path) {
    std::lock_guard lock(state_->mutex);
    // Append mode lets lines from several runs accumulate in one file. Enter writes to it only
    // while it is open.
    state_->logFile.open(path, std::ios::app | std::ios::binary);
    return state_->logFile.is_open();
}

}  // namespace corvane::testing
