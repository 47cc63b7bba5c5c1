/*
 * Serves HTTP routes that imitate a cloud-disk account: identity and ban lookup, directory
 * listing, folder creation, metadata, deletion, a signed-link download host and a paced file
 * server. Register binds each route to a method of one State, and each handler first takes its
 * faults from hooks.enter. Most handlers end in Answer, while the two download hosts write
 * HostError replies themselves. A download takes two hops: LinkHost checks a signed link and
 * redirects to a freshly signed file address, and FileServer checks that signature and the
 * address's lifetime before streaming bytes.
 */
#include "tools/account_service.h"

#include "tools/account_state.h"

namespace corvane::testing {

// ---- who am I ----
void AccountSide::State::WhoAmI(R req, W res) {
    // Faults are taken before any validation and are handed to Answer along with whatever answer
    // results, error answers included.
    auto faults = hooks.enter("whoami", req);
    // When TooLarge is true, the handler returns at once and never reaches Answer.
    if (TooLarge(req, res)) return;
    // Parsed without exceptions, so a missing or malformed fields parameter gives a discarded
    // value, which is not an array and leads to errno 2.
    ojson fields = ojson::parse(req.get_param_value("fields"), nullptr, false);
    int login = Login(req);
    // A reads-only login is treated as a full login here, so whoami shows the real identity for
    // it.
    if (login == kReadsOnly) login = 0;
    ojson answer;
    if (!fields.is_array()) {
        answer = Errno(2, "参数错误");
    } else if (login < 0) {
        answer = Errno(-6);
    } else {
        // A positive login value other than kReadsOnly still gets errno 0, but with blank identity
        // fields, uk 0 and loginstate 0.
        answer = Errno(0);
        ojson result;
        result["bdstoken"] = login == 0 ? account.bdstoken : "";
        result["uk"] = login == 0 ? std::stoull(account.uk) : 0;
        result["username"] = login == 0 ? account.username : "";
        result["loginstate"] = login == 0 ? 1 : 0;
        answer["result"] = result;
    }
    Answer(req, res, faults, answer);
}

// ---- whether downloads and saves are restricted ----
void AccountSide::State::CheckApl(R req, W res) {
    auto faults = hooks.enter("checkapl", req);
    if (TooLarge(req, res)) return;
    ojson answer;
    if (Login(req) != 0) {
        answer = Errno(-6);
    } else {
        answer = Errno(0);
        ojson anti;
        // With a ban on, the start time is one hour before now; with no ban, every field is zero
        // or empty.
        anti["start_time"] = account.ban.on ? Now() - 3600 : 0;
        anti["end_time"] = account.ban.on ? account.ban.endTime : 0;
        anti["ban_status"] = account.ban.on ? 1 : 0;
        anti["ban_reason"] = account.ban.on ? account.ban.reason : "";
        anti["ban_times"] = account.ban.on ? account.ban.times : 0;
        anti["ban_msg"] = account.ban.on ? account.ban.reason : "";
        anti["user_operate_type"] = 0;
        answer["anti"] = anti;
    }
    Answer(req, res, faults, answer);
}

// ---- the user's disk ----
void AccountSide::State::List(R req, W res) {
    auto faults = hooks.enter("disk-list", req);
    if (TooLarge(req, res)) return;
    ojson answer;
    // Listing needs only Reads, while the writing handlers require Login to return exactly 0.
    if (!Reads(req)) {
        answer = Errno(-6);
    } else {
        std::lock_guard lock(mutex);
        const std::string dir = req.get_param_value("dir");
        auto folder = disk.find(dir);
        if (folder == disk.end()) {
            answer = Errno(-9);
        } else {
            // num is clamped to 1..1000, an empty num means 1000, and a non-numeric num gives 0,
            // which clamps to 1. With num=50 and page=3, first is 100, so items 100 to 149 are
            // returned.
            long num = std::clamp(std::atol(req.get_param_value("num").c_str()), 1L, 1000L);
            if (req.get_param_value("num").empty()) num = 1000;
            long page = std::max(1L, std::atol(req.get_param_value("page").c_str()));
            std::vector<const DiskNode*> children;
            // Children are found by scanning the whole disk for paths whose Parent is dir, so they
            // come in the map's iteration order. A file path lists as empty, and "/" is excluded
            // so the root is never its own child.
            if (folder->second.isdir)
                for (const auto& [path, node] : disk)
                    if (path != "/" && path != dir && Parent(path) == dir)
                        children.push_back(&node);
            ojson list = ojson::array();
            const std::size_t first =
                static_cast<std::size_t>(page - 1) * static_cast<std::size_t>(num);
            for (std::size_t i = first;
                 i < children.size() && i < first + static_cast<std::size_t>(num); ++i)
                list.push_back(ItemJson(*children[i], false, 0));
            answer = Errno(0);
            answer["guid"] = 0;
            answer["guid_info"] = "";
            answer["list"] = list;
        }
    }
    Answer(req, res, faults, answer);
}

void AccountSide::State::Create(R req, W res) {
    auto faults = hooks.enter("create", req);
    if (TooLarge(req, res)) return;
    auto form = ParseForm(req.body);
    const std::string path = FormValue(form, "path");
    ojson answer;
    // The lock is held across login, validation and the insert, so two creates of the same path
    // cannot both pick the same name.
    std::lock_guard lock(mutex);
    if (Login(req) != 0) {
        answer = Errno(-6);
    } else if (!BdstokenOk(req) || FormValue(form, "isdir") != "1" || path.size() < 2 ||
               path[0] != '/' || path.back() == '/') {
        answer = Errno(2, "参数错误");
    } else if (Name(path).find_first_of("<>|*?\\:\"") != std::string::npos) {
        answer = Errno(-7);
    } else if (!disk.count(Parent(path)) || !disk[Parent(path)].isdir) {
        answer = Errno(2, "参数错误");
    } else {
        std::string made = path;
        // For an existing path, rtype "0" answers -8 at once. Any other rtype builds a suffixed
        // name and then numbers it until it is unused.
        if (disk.count(path)) {
            if (FormValue(form, "rtype") == "0") {
                Answer(req, res, faults, Errno(-8));
                return;
            }
            made = path + "_20260101_000000";
            for (int n = 1; disk.count(made); ++n) made = path + "_20260101_" + std::to_string(n);
        }
        // When WantsErrnoFault is true, nothing is added and fs_id is 0, so the disk stays
        // unchanged.
        std::uint64_t id = WantsErrnoFault(faults) ? 0 : Add(made, true, 0, 0);
        answer = Errno(0);
        answer["fs_id"] = id;
        answer["path"] = made;
        answer["isdir"] = 1;
        answer["ctime"] = 1700000000;
        answer["mtime"] = 1700000000;
    }
    Answer(req, res, faults, answer);
}

void AccountSide::State::FileMetas(R req, W res) {
    auto faults = hooks.enter("filemetas", req);
    if (TooLarge(req, res)) return;
    ojson answer;
    if (Login(req) != 0) {
        answer = Errno(-6);
    } else {
        std::lock_guard lock(mutex);
        std::vector<std::string> paths;
        bool bad = false;
        // fsids takes precedence over target. Ids may be unsigned numbers or decimal strings,
        // anything else becomes 0, and an unknown id becomes an empty path, which then counts as
        // missing.
        if (req.has_param("fsids")) {
            ojson ids = ojson::parse(req.get_param_value("fsids"), nullptr, false);
            if (!ids.is_array() || ids.empty()) bad = true;
            for (const auto& id : ids.is_array() ? ids : ojson::array()) {
                std::uint64_t n = id.is_number_unsigned() ? id.get<std::uint64_t>()
                                  : id.is_string()
                                      ? std::strtoull(id.get<std::string>().c_str(), nullptr, 10)
                                      : 0;
                auto it = byId.find(n);
                paths.push_back(it == byId.end() ? std::string() : it->second);
            }
        } else {
            ojson targets = ojson::parse(req.get_param_value("target"), nullptr, false);
            if (!targets.is_array() || targets.empty()) bad = true;
            for (const auto& t : targets.is_array() ? targets : ojson::array())
                paths.push_back(t.is_string() ? t.get<std::string>() : std::string());
        }
        const bool missing = std::any_of(paths.begin(), paths.end(),
                                         [&](const std::string& p) { return !disk.count(p); });
        // bad outranks missing, so an empty or malformed list gets errno 2 even if it also names
        // missing items.
        if (bad) {
            answer = Errno(2, "参数错误");
        } else if (missing) {
            // One missing item fails the whole batch.
            answer = Errno(12);
            answer["info"] = ojson::array({{{"errno", -9}}});
        } else {
            // Only dlink=1 asks ItemJson for links, stamped with the current time.
            const bool links = req.get_param_value("dlink") == "1";
            ojson info = ojson::array();
            for (const auto& p : paths) info.push_back(ItemJson(disk[p], links, Now()));
            answer = Errno(0);
            answer["info"] = info;
        }
    }
    Answer(req, res, faults, answer);
}

void AccountSide::State::Delete(R req, W res) {
    auto faults = hooks.enter("delete", req);
    if (TooLarge(req, res)) return;
    auto form = ParseForm(req.body);
    ojson answer;
    std::lock_guard lock(mutex);
    ojson list = ojson::parse(FormValue(form, "filelist"), nullptr, false);
    // opera is read from the query string, while filelist comes from the form body; the list must
    // hold 1 to 999 entries.
    if (Login(req) != 0) {
        answer = Errno(-6);
    } else if (!BdstokenOk(req) || req.get_param_value("opera") != "delete" || !list.is_array() ||
               list.empty() || list.size() > 999) {
        answer = Errno(2, "参数错误");
    } else {
        // An errno fault skips the removals but still creates a task. Non-string entries and "/"
        // are never removed.
        if (!WantsErrnoFault(faults))
            for (const auto& p : list)
                if (p.is_string() && p.get<std::string>() != "/") Remove(p.get<std::string>());
        // Each delete starts a task from an incrementing counter, with pollsLeft set to taskPolls;
        // the id is returned as a number.
        const std::string id = std::to_string(nextTask++);
        Task task;
        task.pollsLeft = account.taskPolls;
        tasks[id] = task;
        answer = Errno(0);
        answer["info"] = ojson::array();
        answer["taskid"] = std::stoull(id);
    }
    Answer(req, res, faults, answer);
}

// ---- the download host ----
void AccountSide::State::HostError(W res, int code, const std::string& message) {
    // Every host refusal is a 403 with a JSON body carrying the code and message.
    res.status = 403;
    ojson body;
    body["error_code"] = code;
    body["error_msg"] = message;
    body["request_id"] = 7700000000000000000ull;
    res.set_content(body.dump(), "application/json");
}

void AccountSide::State::LinkHost(R req, W res) {
    auto faults = hooks.enter("dlink", req);
    // Checks run in a fixed order: errno fault, User-Agent, login, ban, signature and fid prefix,
    // age, then existence.
    for (const Fault& f : faults)
        if (f.action == "errno") return HostError(res, f.errnoValue, "refused");
    if (req.get_header_value("User-Agent") != account.userAgent)
        return HostError(res, 31326, "user is not authorized, hitcode:117");
    if (Login(req) != 0) return HostError(res, 31045, "user not exists");
    if (account.ban.on) return HostError(res, 9013, "hit black uid");
    const std::string fid = req.get_param_value("fid");
    // fsId is read from the text after the last '-' of fid. Without a '-', npos + 1 wraps to 0, so
    // the whole fid is parsed.
    const std::uint64_t fsId =
        std::strtoull(fid.substr(fid.find_last_of('-') + 1).c_str(), nullptr, 10);
    const long long issued = std::atoll(req.get_param_value("time").c_str());
    // The signature covers fsId, the issue time and dp-logid, and fid must also begin with
    // account.uk plus a fixed prefix.
    if (req.get_param_value("sign") != Sign(fsId, issued, req.get_param_value("dp-logid")) ||
        fid.rfind(account.uk + "-250528-", 0) != 0)
        return HostError(res, 31362, "sign error");
    // Age is measured in seconds: with dlinkTtlSeconds 600 and issue time T, the link passes up to
    // T+600 and is refused at T+601.
    if (Now() - issued > account.dlinkTtlSeconds) return HostError(res, 31360, "url expired");
    std::lock_guard lock(mutex);
    auto path = byId.find(fsId);
    if (path == byId.end() || disk[path->second].isdir)
        return HostError(res, 31066, "file does not exist");
    const DiskNode& node = disk[path->second];
    // The address lives from this redirect on, however old the link is; its
    // issue time and lifetime are signed with it so they cannot be stretched.
    const long long now = NowMs();
    // The file address signs contentId, the current milliseconds and the TTL text, which
    // FileServer recomputes as Sign(id, time, expires).
    const std::string ttl = DurationText(account.fileServer.addressTtlMs);
    res.status = 302;
    res.set_header("Location",
                   hooks.baseUrl() + "/baidupcs/file/" + std::to_string(node.contentId) +
                       "?size=" + std::to_string(node.size) + "&time=" + std::to_string(now) +
                       "&expires=" + ttl + "&xcode=" + Sign(node.contentId, now, ttl));
    res.set_content("", "text/html");
}

// "31064" and "31360" get JSON refusals; any other setting gives a 403 with no body.
void AccountSide::State::ExpiredAddress(W res) const {
    const std::string& how = account.fileServer.expiredAnswer;
    if (how == "31064") return HostError(res, 31064, "xcode expire time out error");
    if (how == "31360") return HostError(res, 31360, "expire time out error");
    res.status = 403;  // bare: no body at all
}

void AccountSide::State::FileServer(R req, W res) {
    auto faults = hooks.enter("pcs-file", req);
    // A status fault sets only the status code and sends no body; other fault actions are ignored
    // by this handler.
    for (const Fault& f : faults)
        if (f.action == "status") {
            res.status = f.status;
            return;
        }
    if (req.get_header_value("User-Agent") != account.userAgent)
        return HostError(res, 31326, "user is not authorized, hitcode:117");
    const std::uint64_t id = std::strtoull(req.matches[1].str().c_str(), nullptr, 10);
    auto it = shareItems.find(id);
    if (it == shareItems.end() || it->second.item->isdir) {
        res.status = 404;
        return;
    }
    const std::string expires = req.get_param_value("expires");
    const long long issued = std::atoll(req.get_param_value("time").c_str());
    const long long ttl = DurationMs(expires);
    // A non-positive lifetime or a wrong xcode counts as forged. Because time and expires are both
    // signed, editing either one fails here.
    if (ttl <= 0 || req.get_param_value("xcode") != Sign(id, issued, expires)) {
        CountStat(&FileServerStats::forgedRefused);
        return HostError(res, 31362, "sign error");
    }
    // With an issue time of 10000 ms and a TTL of 60000, requests are refused from 70000 onward,
    // and a running transfer is cut at that instant too.
    const long long expiresAt = issued + ttl;
    if (NowMs() >= expiresAt) {
        CountStat(&FileServerStats::expiredRefused);
        return ExpiredAddress(res);
    }
    const std::uint64_t size = it->second.item->size;
    res.set_header("Accept-Ranges", "bytes");
    // HEAD requests are not counted as transfers.
    if (req.method != "HEAD") CountStat(&FileServerStats::transfers);
    // An empty file still says how long it is.
    if (size == 0) return res.set_content("", "application/octet-stream");
    // Paced by a schedule from the first byte: byte n leaves no earlier than
    // n / rate after the start, in chunks of a fiftieth of a second.
    struct Transfer {
        std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
        std::optional<std::size_t> first;  // offset of the first chunk (a Range's start)
    };
    // A rate of 0 sends without pacing.
    const std::uint64_t rate = account.fileServer.bytesPerSecond;
    auto transfer = std::make_shared<Transfer>();
    res.set_content_provider(
        size, "application/octet-stream",
        [this, id, rate, expiresAt, transfer](std::size_t offset, std::size_t length,
                                              httplib::DataSink& sink) {
            // first records the offset of the first call, so a ranged request is paced from its
            // own start, not from byte 0.
            if (!transfer->first) transfer->first = offset;
            // Chunks are at most 64 KiB, and with a rate at most rate/50 bytes, never less than 1.
            // At rate 100000, a chunk is 2000 bytes and the first is due 20 ms after start.
            std::size_t chunk = std::min<std::size_t>(length, 64 * 1024);
            if (rate) chunk = std::min<std::size_t>(chunk, std::max<std::uint64_t>(rate / 50, 1));
            const auto due = transfer->start + std::chrono::microseconds(
                                                   (offset - *transfer->first + chunk) * 1'000'000 /
                                                   std::max<std::uint64_t>(rate, 1));
            // The wait sleeps in steps of at most 10 ms, so expiry is noticed even while waiting.
            for (;;) {
                if (NowMs() >= expiresAt) {
                    CountStat(&FileServerStats::cutByExpiry);
                    return false;  // the connection closes short of the length
                }
                const auto now = std::chrono::steady_clock::now();
                if (!rate || now >= due) break;
                std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                    due - now, std::chrono::milliseconds(10)));
            }
            const std::string data = FileBytes(id, offset, chunk);
            // Counted before they leave: a client that has them may read the
            // stats at once.
            AddSent(id, static_cast<std::int64_t>(data.size()));
            if (sink.write(data.data(), data.size())) return true;
            // A failed write removes the bytes from the sent count again.
            AddSent(id, -static_cast<std::int64_t>(data.size()));
            return false;
        });
}

FileServerStats AccountSide::Stats() const {
    // Returns a copy taken under statsMutex, so the caller never reads counters while a transfer
    // updates them.
    std::lock_guard lock(state_->statsMutex);
    return state_->stats;
}

// The passport side gets the account's bduss, stoken and passport settings, plus the same enter
// and baseUrl hooks the account State holds.
AccountSide::AccountSide(const Scenario& scenario, const AccountScenario& account,
                         AccountHooks hooks)
    : state_(std::make_unique<State>(scenario, account, std::move(hooks))),
      passport_(std::make_unique<PassportSide>(
          PassportAccount{account.bduss, account.stoken, account.passport}, state_->hooks.enter,
          state_->hooks.baseUrl)) {}

AccountSide::~AccountSide() = default;

void AccountSide::Register(httplib::Server& server) {
    // The route lambdas hold a raw State pointer, so this AccountSide must outlive any request the
    // server handles.
    State* st = state_.get();
    server.Get("/api/gettemplatevariable", [st](R req, W res) { st->WhoAmI(req, res); });
    server.Get("/api/checkapl/download", [st](R req, W res) { st->CheckApl(req, res); });
    server.Get("/api/list", [st](R req, W res) { st->List(req, res); });
    server.Post("/api/create", [st](R req, W res) { st->Create(req, res); });
    server.Post("/share/transfer", [st](R req, W res) { st->Transfer(req, res); });
    server.Get("/share/taskquery", [st](R req, W res) { st->TaskQuery(req, res); });
    server.Get("/api/filemetas", [st](R req, W res) { st->FileMetas(req, res); });
    // Read through a content reader: httplib's own form reading stops at
    // 8 KB (413), far below the service's, which takes deletions of hundreds
    // of paths in one form.
    server.Post("/api/filemanager", [st](R req, W res, const httplib::ContentReader& read) {
        // The body is gathered into a copy of the request. Past 1 MiB, the reader callback returns
        // false and stops the reading, and Delete gets whatever body was gathered by then.
        httplib::Request whole = req;
        read([&whole](const char* data, std::size_t length) {
            if (whole.body.size() + length > (std::size_t{1} << 20)) return false;
            whole.body.append(data, length);
            return true;
        });
        st->Delete(whole, res);
    });
    server.Get(R"(/pcs/file/([0-9a-f]+))", [st](R req, W res) { st->LinkHost(req, res); });
    server.Get(R"(/baidupcs/file/(\d+))", [st](R req, W res) {
        st->FileServer(req, res);
        // A refusal is whole whatever range was asked for: httplib would
        // otherwise cut its body to the range and answer 416, holding the
        // connection, where the real server answers 403 at once.
        if (res.status >= 400) const_cast<httplib::Request&>(req).ranges.clear();
    });
    passport_->Register(server);
}

}  // namespace corvane::testing
