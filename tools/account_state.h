#pragma once

// Inside the local service's account side: the state its request handlers
// share. Who-am-I, the disk and the download host are in account_service.cpp,
// saving a share (the transfer and its tasks) in account_transfer.cpp.

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "support/encoding.h"
#include "tools/service_text.h"
#include "tools/share_service.h"
#include "tools/today_flavour.h"

#include "tools/account_service.h"

namespace corvane::testing {
namespace account_side {

using namespace service_text;
using ojson = nlohmann::ordered_json;
using R = const httplib::Request&;
using W = httplib::Response&;

inline constexpr std::uint64_t kFirstDiskId =
    9007199254740993ull;  // 2^53 + 1: ids a double would spoil
inline constexpr std::size_t kMaxCookieHeader =
    4096;  // nginx: "Request Header Or Cookie Too Large"

inline ojson Errno(int code, const std::string& message = {}) {
    ojson answer;
    answer["errno"] = code;
    if (!message.empty()) answer["show_msg"] = message;
    return answer;
}

inline std::map<std::string, std::string> CookieMap(const std::string& header) {
    std::map<std::string, std::string> cookies;
    std::size_t start = 0;
    while (start < header.size()) {
        std::size_t end = header.find(';', start);
        if (end == std::string::npos) end = header.size();
        std::string pair = header.substr(start, end - start);
        while (!pair.empty() && pair.front() == ' ') pair.erase(0, 1);
        const std::size_t eq = pair.find('=');
        if (eq != std::string::npos) cookies.emplace(pair.substr(0, eq), pair.substr(eq + 1));
        start = end + 1;
    }
    return cookies;
}

inline std::string Parent(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

inline std::string Name(const std::string& path) {
    return path.substr(path.find_last_of('/') + 1);
}

inline std::string Join(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// "name(1).ext" for the n-th copy of a clashing name.
inline std::string NewCopyName(const std::string& name, int n) {
    const auto dot = name.find_last_of('.');
    const std::string suffix = "(" + std::to_string(n) + ")";
    if (dot == std::string::npos || dot == 0) return name + suffix;
    return name.substr(0, dot) + suffix + name.substr(dot);
}

inline long long Now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

inline long long NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// "8h", "90s", "300ms": how the file server's addresses say how long they live.
inline std::string DurationText(long long ms) {
    if (ms % 3'600'000 == 0) return std::to_string(ms / 3'600'000) + "h";
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + "s";
    return std::to_string(ms) + "ms";
}

// The milliseconds of a DurationText; 0 for anything else.
inline long long DurationMs(const std::string& text) {
    std::size_t digits = 0;
    while (digits < text.size() && digits < 15 && text[digits] >= '0' && text[digits] <= '9')
        ++digits;
    if (digits == 0) return 0;
    const long long n = std::stoll(text.substr(0, digits));
    const std::string unit = text.substr(digits);
    if (unit == "h") return n * 3'600'000;
    if (unit == "s") return n * 1000;
    if (unit == "ms") return n;
    return 0;
}

}  // namespace account_side

using namespace account_side;

struct AccountSide::State {
    const Scenario& scenario;
    AccountScenario account;
    AccountHooks hooks;

    struct ShareNode {
        const ScenarioItem* item;
        std::string path;
    };
    std::unordered_map<std::uint64_t, ShareNode> shareItems;

    struct DiskNode {
        std::string path;
        bool isdir = true;
        std::uint64_t size = 0;
        std::uint64_t fsId = 0;
        std::uint64_t contentId = 0;  // the shared file the bytes come from
    };
    struct Task {
        int pollsLeft = 0;
        int taskErrno = 0;
        ojson list = ojson::array();
    };

    std::mutex mutex;                      // guards the disk and the tasks
    std::map<std::string, DiskNode> disk;  // by path; "/" always there
    std::unordered_map<std::uint64_t, std::string> byId;
    std::map<std::string, Task> tasks;
    std::uint64_t nextId = kFirstDiskId;
    std::uint64_t nextTask = 538472814613766ull;
    std::uint64_t used = 0;
    std::uint64_t linksIssued = 0;
    std::atomic<std::uint64_t> answers{0};

    mutable std::mutex statsMutex;
    FileServerStats stats;  // guarded by statsMutex
    void CountStat(long FileServerStats::*counter) {
        std::lock_guard lock(statsMutex);
        ++(stats.*counter);
    }
    void AddSent(std::uint64_t id, std::int64_t bytes) {
        std::lock_guard lock(statsMutex);
        stats.bytesSent[id] += static_cast<std::uint64_t>(bytes);
    }

    State(const Scenario& s, const AccountScenario& a, AccountHooks h)
        : scenario(s), account(a), hooks(std::move(h)) {
        std::function<void(const std::vector<ScenarioItem>&, const std::string&)> walk =
            [&](const std::vector<ScenarioItem>& list, const std::string& parent) {
                for (const auto& item : list) {
                    std::string path = item.path.empty() ? parent + "/" + item.name : item.path;
                    shareItems[item.fs_id] = {&item, path};
                    if (item.isdir) walk(item.children, path);
                }
            };
        walk(scenario.items, scenario.root == "/" ? "" : scenario.root);
        disk["/"] = DiskNode{"/", true, 0, 1, 0};
    }

    // 0 signed in, -6 a dead or incomplete cookie, 1 no cookie at all,
    // kReadsOnly the passport's STOKEN in place of the disk's.
    static constexpr int kReadsOnly = 2;
    bool Reads(R req) const {
        const int login = Login(req);
        return login == 0 || login == kReadsOnly;
    }
    int Login(R req) const {
        const std::string header = req.get_header_value("Cookie");
        auto cookies = CookieMap(header);
        auto bduss = cookies.find("BDUSS");
        if (bduss == cookies.end()) bduss = cookies.find("BDUSS_BFESS");
        if (bduss == cookies.end()) return 1;
        if (account.expired || bduss->second != account.bduss) return -6;
        auto stoken = cookies.find("STOKEN");
        if (stoken != cookies.end() && stoken->second == account.passport.stoken &&
            !cookies.count("PTOKEN"))
            return kReadsOnly;
        if (stoken == cookies.end() || stoken->second != account.stoken) return -6;
        // Passport cookies sent to the net-disk host make it refuse the lot.
        if (cookies.count("PTOKEN") || cookies.count("UBI") || cookies.count("STOKEN_BFESS"))
            return -6;
        return 0;
    }

    bool TooLarge(R req, W res) const {
        if (req.get_header_value("Cookie").size() <= kMaxCookieHeader) return false;
        res.status = 400;
        res.set_content(
            "<html><head><title>400 Request Header Or Cookie Too Large</title></head><body>"
            "<center><h1>400 Bad Request</h1></center><center>Request Header Or Cookie Too "
            "Large</center></body></html>",
            "text/html");
        return true;
    }

    // The answer of a request, or the fault's errno in its place.
    void Answer(R req, W res, const std::vector<Fault>& faults, ojson answer) {
        for (const Fault& f : faults)
            if (f.action == "delay") std::this_thread::sleep_for(std::chrono::milliseconds(f.ms));
        for (const Fault& f : faults) {
            if (f.action == "errno") answer = Errno(f.errnoValue);
            if (f.action == "status") {
                res.status = f.status;
                res.set_content("server error", "text/plain");
                return;
            }
        }
        (void)req;
        // The service sends it as an integer, a string or a float in exponent
        // form: no reader may depend on its type.
        const std::uint64_t id = static_cast<std::uint64_t>(Now()) * 1000 + 7;
        switch (answers++ % 3) {
            case 0:
                answer["request_id"] = id;
                break;
            case 1:
                answer["request_id"] = std::to_string(id);
                break;
            default:
                answer["request_id"] = 1.8198936114954e+17;
                break;
        }
        res.set_content(ServiceJson(answer), "application/json");
    }

    static bool WantsErrnoFault(const std::vector<Fault>& faults) {
        return std::any_of(faults.begin(), faults.end(), [](const Fault& f) {
            return f.action == "errno" || f.action == "status";
        });
    }

    bool BdstokenOk(R req) const { return req.get_param_value("bdstoken") == account.bdstoken; }

    ojson ItemJson(const DiskNode& node, bool withLink, long long issued) {
        ojson j;
        j["category"] = node.isdir ? 6 : 4;
        j["fs_id"] = node.fsId;
        j["isdir"] = node.isdir ? 1 : 0;
        j["md5"] = node.isdir ? "" : Hex64(node.contentId) + Hex64(~node.contentId);
        j["path"] = node.path;
        j["server_ctime"] = 1700000000;
        j["server_filename"] = Name(node.path);
        j["server_mtime"] = 1700000000;
        j["size"] = node.isdir ? 0 : node.size;
        if (withLink && !node.isdir) j["dlink"] = Link(node, issued);
        return j;
    }

    std::string Sign(std::uint64_t fsId, long long issued, const std::string& nonce = "") const {
        return Hex64(Fnv1a(account.bdstoken + ":" + std::to_string(fsId) + ":" +
                           std::to_string(issued) + ":" + nonce));
    }

    std::string Link(const DiskNode& node, long long issued) {
        // Every link differs, as the service's do.
        const std::string nonce = std::to_string(++linksIssued);
        return hooks.baseUrl() + "/pcs/file/" + Hex64(node.contentId) + Hex64(~node.contentId) +
               "?fid=" + account.uk + "-250528-" + std::to_string(node.fsId) +
               "&time=" + std::to_string(issued) +
               "&expires=" + std::to_string(account.dlinkTtlSeconds) + "s&rt=pr&dp-logid=" + nonce +
               "&sign=" + Sign(node.fsId, issued, nonce) + "&chkbd=0&chkv=1";
    }

    void Remove(const std::string& path) {
        auto it = disk.lower_bound(path);
        while (it != disk.end() && (it->first == path || it->first.rfind(path + "/", 0) == 0)) {
            if (!it->second.isdir) used -= std::min(used, it->second.size);
            byId.erase(it->second.fsId);
            it = disk.erase(it);
        }
    }

    std::uint64_t Add(const std::string& path, bool isdir, std::uint64_t size,
                      std::uint64_t content) {
        DiskNode node{path, isdir, size, nextId++, content};
        byId[node.fsId] = path;
        if (!isdir) used += size;
        disk[path] = node;
        return node.fsId;
    }

    // ---- who am I ----
    void WhoAmI(R req, W res);

    // ---- whether downloads and saves are restricted ----
    void CheckApl(R req, W res);

    // ---- the user's disk ----
    void List(R req, W res);

    void Create(R req, W res);

    long CountFiles(const ScenarioItem& item) const;

    std::uint64_t Bytes(const ScenarioItem& item) const;

    // Copies a shared item (and everything below it) into the folder.
    std::pair<std::string, std::uint64_t> Copy(const ScenarioItem& item, const std::string& folder);

    void Transfer(R req, W res);

    ojson TransferAnswer(R req, const std::multimap<std::string, std::string>& form,
                         const std::vector<Fault>& faults);

    void TaskQuery(R req, W res);

    void FileMetas(R req, W res);

    void Delete(R req, W res);

    // ---- the download host ----
    static void HostError(W res, int code, const std::string& message);

    void LinkHost(R req, W res);

    void FileServer(R req, W res);

    // The refusal of an address past its expiry, as the scenario has it.
    void ExpiredAddress(W res) const;

    // The share's credential went stale (sekey_ttl_ms): a new one replaces it.
    bool SekeyStale();
};

}  // namespace corvane::testing
