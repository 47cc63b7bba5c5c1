#include "tools/account_service.h"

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

namespace corvane::testing {
namespace {

using namespace service_text;
using ojson = nlohmann::ordered_json;
using R = const httplib::Request&;
using W = httplib::Response&;

constexpr std::uint64_t kFirstDiskId = 9007199254740993ull;  // 2^53 + 1: ids a double would spoil
constexpr std::size_t kMaxCookieHeader = 4096;  // nginx: "Request Header Or Cookie Too Large"

ojson Errno(int code, const std::string& message = {}) {
    ojson answer;
    answer["errno"] = code;
    if (!message.empty()) answer["show_msg"] = message;
    return answer;
}

std::map<std::string, std::string> CookieMap(const std::string& header) {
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

std::string Parent(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

std::string Name(const std::string& path) {
    return path.substr(path.find_last_of('/') + 1);
}

std::string Join(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// "name(1).ext" for the n-th copy of a clashing name.
std::string NewCopyName(const std::string& name, int n) {
    const auto dot = name.find_last_of('.');
    const std::string suffix = "(" + std::to_string(n) + ")";
    if (dot == std::string::npos || dot == 0) return name + suffix;
    return name.substr(0, dot) + suffix + name.substr(dot);
}

long long Now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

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
    void WhoAmI(R req, W res) {
        auto faults = hooks.enter("whoami", req);
        if (TooLarge(req, res)) return;
        ojson fields = ojson::parse(req.get_param_value("fields"), nullptr, false);
        int login = Login(req);
        if (login == kReadsOnly) login = 0;
        ojson answer;
        if (!fields.is_array()) {
            answer = Errno(2, "参数错误");
        } else if (login < 0) {
            answer = Errno(-6);
        } else {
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
    void CheckApl(R req, W res) {
        auto faults = hooks.enter("checkapl", req);
        if (TooLarge(req, res)) return;
        ojson answer;
        if (Login(req) != 0) {
            answer = Errno(-6);
        } else {
            answer = Errno(0);
            ojson anti;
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
    void List(R req, W res) {
        auto faults = hooks.enter("disk-list", req);
        if (TooLarge(req, res)) return;
        ojson answer;
        if (!Reads(req)) {
            answer = Errno(-6);
        } else {
            std::lock_guard lock(mutex);
            const std::string dir = req.get_param_value("dir");
            auto folder = disk.find(dir);
            if (folder == disk.end()) {
                answer = Errno(-9);
            } else {
                long num = std::clamp(std::atol(req.get_param_value("num").c_str()), 1L, 1000L);
                if (req.get_param_value("num").empty()) num = 1000;
                long page = std::max(1L, std::atol(req.get_param_value("page").c_str()));
                std::vector<const DiskNode*> children;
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

    void Create(R req, W res) {
        auto faults = hooks.enter("create", req);
        if (TooLarge(req, res)) return;
        auto form = ParseForm(req.body);
        const std::string path = FormValue(form, "path");
        ojson answer;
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
            if (disk.count(path)) {
                if (FormValue(form, "rtype") == "0") {
                    Answer(req, res, faults, Errno(-8));
                    return;
                }
                made = path + "_20260101_000000";
                for (int n = 1; disk.count(made); ++n)
                    made = path + "_20260101_" + std::to_string(n);
            }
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

    long CountFiles(const ScenarioItem& item) const {
        if (!item.isdir) return 1;
        long n = 0;
        for (const auto& child : item.children) n += CountFiles(child);
        return std::max(n, 1L);
    }

    std::uint64_t Bytes(const ScenarioItem& item) const {
        if (!item.isdir) return item.size;
        std::uint64_t n = 0;
        for (const auto& child : item.children) n += Bytes(child);
        return n;
    }

    // Copies a shared item (and everything below it) into the folder.
    std::pair<std::string, std::uint64_t> Copy(const ScenarioItem& item,
                                               const std::string& folder) {
        std::string target = Join(folder, item.name);
        for (int n = 1; disk.count(target); ++n) target = Join(folder, NewCopyName(item.name, n));
        std::uint64_t id = Add(target, item.isdir, item.isdir ? 0 : item.size, item.fs_id);
        for (const auto& child : item.children) Copy(child, target);
        return {target, id};
    }

    void Transfer(R req, W res) {
        auto faults = hooks.enter("transfer", req);
        if (TooLarge(req, res)) return;
        auto form = ParseForm(req.body);
        ojson answer = TransferAnswer(req, form, faults);
        Answer(req, res, faults, answer);
    }

    ojson TransferAnswer(R req, const std::multimap<std::string, std::string>& form,
                         const std::vector<Fault>& faults) {
        if (Login(req) != 0) return Errno(-6);
        if (!BdstokenOk(req)) return Errno(2, "参数错误");
        if (req.get_param_value("shareid") != scenario.shareid ||
            req.get_param_value("from") != scenario.uk)
            return Errno(2, "参数错误");
        if (account.ban.on) return Errno(9013, "hit black uid share transfer");
        // Both share credentials and the share page as Referer, else the
        // share's code counts as wrong.
        const ojson stale = Errno(200025, "提取码输入错误,请重试");
        if (!today::RefererNamesShare(req.get_header_value("Referer"), scenario.surl)) return stale;
        if (!scenario.password.empty()) {
            for (const Fault& f : faults)
                if (f.action == "expire_sekey") hooks.expireSekey();
            if (!hooks.shareUnlocked(req) || !req.has_param("sekey") ||
                req.get_param_value("sekey") != hooks.sekey())
                return stale;
        }
        ojson ids = ojson::parse(FormValue(form, "fsidlist"), nullptr, false);
        if (!ids.is_array() || ids.empty()) return Errno(2, "参数错误");
        if (ids.size() > 999) return Errno(-33, "一次支持操作999个，减点试试吧");
        std::vector<const ShareNode*> items;
        for (const auto& id : ids) {
            std::uint64_t n = 0;
            if (id.is_number_unsigned())
                n = id.get<std::uint64_t>();
            else if (id.is_string())
                n = std::strtoull(id.get<std::string>().c_str(), nullptr, 10);
            auto it = shareItems.find(n);
            if (it == shareItems.end()) return Errno(2, "参数错误");
            items.push_back(&it->second);
        }
        const std::string path = FormValue(form, "path");
        std::lock_guard lock(mutex);
        auto folder = disk.find(path);
        if (folder == disk.end() || !folder->second.isdir) return Errno(2, "转存路径不存在");
        long files = 0;
        std::uint64_t bytes = 0;
        for (const ShareNode* node : items) {
            files += CountFiles(*node->item);
            bytes += Bytes(*node->item);
        }
        if (files > account.fileLimit) {
            ojson answer = Errno(12);
            answer["task_id"] = 0;
            ojson info = ojson::array();
            for (const ShareNode* node : items)
                info.push_back({{"path", node->path}, {"errno", 120}, {"fsid", node->item->fs_id}});
            answer["info"] = info;
            answer["target_file_nums"] = files;
            answer["target_file_nums_limit"] = account.fileLimit;
            answer["non_vip_limit"] = account.fileLimit;
            answer["limit"] = 200000;
            return answer;
        }
        if (account.quotaBytes != 0 && used + bytes > account.quotaBytes) return Errno(-10);
        if (WantsErrnoFault(faults)) return Errno(0);  // replaced by the fault, nothing saved
        if (req.get_param_value("ondup") != "newcopy")
            for (const ShareNode* node : items)
                if (disk.count(Join(path, node->item->name))) return Errno(4, "文件已转存");
        // A "task_errno" fault makes the task fail with its errno; nothing is saved.
        int taskErrno = 0;
        bool clash = false;
        for (const Fault& f : faults) {
            if (f.action == "task_errno") taskErrno = f.errnoValue;
            if (f.action == "clash") clash = true;
        }
        ojson list = ojson::array();
        ojson info = ojson::array();
        ojson clashed = ojson::array();
        if (clash && taskErrno == 0) {
            // The first item is there already (an earlier save of the same
            // request): it clashes, the others are saved, the task fails.
            const ShareNode* first = items.front();
            const std::string there = Join(path, first->item->name);
            if (!disk.count(there)) Copy(*first->item, path);
            clashed.push_back({{"from", first->path}, {"to", there}, {"error_code", -30}});
            items.erase(items.begin());
            taskErrno = -30;
        }
        if (taskErrno == 0 || clash)
            for (const ShareNode* node : items) {
                auto [to, toId] = Copy(*node->item, path);
                list.push_back({{"from", node->path},
                                {"from_fs_id", node->item->fs_id},
                                {"to", to},
                                {"to_fs_id", toId}});
                info.push_back({{"path", node->path}, {"fsid", node->item->fs_id}, {"errno", 0}});
            }
        const bool async = req.get_param_value("async") == "1" && account.asyncAbove >= 0 &&
                           files > account.asyncAbove;
        if (async || taskErrno != 0 || account.unaskedTasks) {
            const std::string id = std::to_string(nextTask++);
            Task task;
            task.pollsLeft = account.taskPolls;
            task.taskErrno = taskErrno;
            // A failed task names only the items that failed.
            if (clash)
                task.list = clashed;
            else
                for (const auto& entry : list)
                    task.list.push_back({{"from", entry["from"]}, {"to", entry["to"]}});
            tasks[id] = task;
            ojson answer = Errno(0);
            answer["newno"] = "";
            answer["show_msg"] = "文件转存中";
            answer["task_id"] = id;
            return answer;
        }
        ojson answer = Errno(0);
        answer["task_id"] = 0;
        answer["newno"] = "";
        answer["show_msg"] = "";
        answer["info"] = info;
        answer["extra"] = {{"list", list}};
        return answer;
    }

    void TaskQuery(R req, W res) {
        auto faults = hooks.enter("taskquery", req);
        if (TooLarge(req, res)) return;
        ojson answer;
        std::lock_guard lock(mutex);
        auto task = tasks.find(req.get_param_value("taskid"));
        if (Login(req) != 0) {
            answer = Errno(-6);
        } else if (!BdstokenOk(req) || task == tasks.end()) {
            answer = Errno(2, "参数错误");
        } else if (task->second.pollsLeft > 0) {
            --task->second.pollsLeft;
            answer = Errno(0);
            answer["task_errno"] = 0;
            answer["status"] = "running";
            answer["progress"] = 50;
        } else {
            answer = Errno(0);
            answer["task_errno"] = task->second.taskErrno;
            answer["status"] = task->second.taskErrno == 0 ? "success" : "failed";
            answer["list"] = task->second.list;
            answer["total"] = task->second.list.size();
        }
        Answer(req, res, faults, answer);
    }

    void FileMetas(R req, W res) {
        auto faults = hooks.enter("filemetas", req);
        if (TooLarge(req, res)) return;
        ojson answer;
        if (Login(req) != 0) {
            answer = Errno(-6);
        } else {
            std::lock_guard lock(mutex);
            std::vector<std::string> paths;
            bool bad = false;
            if (req.has_param("fsids")) {
                ojson ids = ojson::parse(req.get_param_value("fsids"), nullptr, false);
                if (!ids.is_array() || ids.empty()) bad = true;
                for (const auto& id : ids.is_array() ? ids : ojson::array()) {
                    std::uint64_t n =
                        id.is_number_unsigned() ? id.get<std::uint64_t>()
                        : id.is_string() ? std::strtoull(id.get<std::string>().c_str(), nullptr, 10)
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
            if (bad) {
                answer = Errno(2, "参数错误");
            } else if (missing) {
                // One missing item fails the whole batch.
                answer = Errno(12);
                answer["info"] = ojson::array({{{"errno", -9}}});
            } else {
                const bool links = req.get_param_value("dlink") == "1";
                ojson info = ojson::array();
                for (const auto& p : paths) info.push_back(ItemJson(disk[p], links, Now()));
                answer = Errno(0);
                answer["info"] = info;
            }
        }
        Answer(req, res, faults, answer);
    }

    void Delete(R req, W res) {
        auto faults = hooks.enter("delete", req);
        if (TooLarge(req, res)) return;
        auto form = ParseForm(req.body);
        ojson answer;
        std::lock_guard lock(mutex);
        ojson list = ojson::parse(FormValue(form, "filelist"), nullptr, false);
        if (Login(req) != 0) {
            answer = Errno(-6);
        } else if (!BdstokenOk(req) || req.get_param_value("opera") != "delete" ||
                   !list.is_array() || list.empty() || list.size() > 999) {
            answer = Errno(2, "参数错误");
        } else {
            if (!WantsErrnoFault(faults))
                for (const auto& p : list)
                    if (p.is_string() && p.get<std::string>() != "/") Remove(p.get<std::string>());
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
    static void HostError(W res, int code, const std::string& message) {
        res.status = 403;
        ojson body;
        body["error_code"] = code;
        body["error_msg"] = message;
        body["request_id"] = 7700000000000000000ull;
        res.set_content(body.dump(), "application/json");
    }

    void LinkHost(R req, W res) {
        auto faults = hooks.enter("dlink", req);
        for (const Fault& f : faults)
            if (f.action == "errno") return HostError(res, f.errnoValue, "refused");
        if (req.get_header_value("User-Agent") != account.userAgent)
            return HostError(res, 31326, "user is not authorized, hitcode:117");
        if (Login(req) != 0) return HostError(res, 31045, "user not exists");
        if (account.ban.on) return HostError(res, 9013, "hit black uid");
        const std::string fid = req.get_param_value("fid");
        const std::uint64_t fsId =
            std::strtoull(fid.substr(fid.find_last_of('-') + 1).c_str(), nullptr, 10);
        const long long issued = std::atoll(req.get_param_value("time").c_str());
        if (req.get_param_value("sign") != Sign(fsId, issued, req.get_param_value("dp-logid")) ||
            fid.rfind(account.uk + "-250528-", 0) != 0)
            return HostError(res, 31362, "sign error");
        if (Now() - issued > account.dlinkTtlSeconds) return HostError(res, 31360, "url expired");
        std::lock_guard lock(mutex);
        auto path = byId.find(fsId);
        if (path == byId.end() || disk[path->second].isdir)
            return HostError(res, 31066, "file does not exist");
        const DiskNode& node = disk[path->second];
        res.status = 302;
        res.set_header("Location", hooks.baseUrl() + "/baidupcs/file/" +
                                       std::to_string(node.contentId) +
                                       "?size=" + std::to_string(node.size) +
                                       "&xcode=" + Sign(node.contentId, issued));
        res.set_content("", "text/html");
    }

    void FileServer(R req, W res) {
        auto faults = hooks.enter("pcs-file", req);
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
        const std::uint64_t size = it->second.item->size;
        res.set_header("Accept-Ranges", "bytes");
        // An empty file still says how long it is.
        if (size == 0) return res.set_content("", "application/octet-stream");
        res.set_content_provider(
            size, "application/octet-stream",
            [id](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                const std::size_t chunk = std::min<std::size_t>(length, 64 * 1024);
                const std::string data = FileBytes(id, offset, chunk);
                return sink.write(data.data(), data.size());
            });
    }
};

AccountSide::AccountSide(const Scenario& scenario, const AccountScenario& account,
                         AccountHooks hooks)
    : state_(std::make_unique<State>(scenario, account, std::move(hooks))),
      passport_(std::make_unique<PassportSide>(
          PassportAccount{account.bduss, account.stoken, account.passport}, state_->hooks.enter,
          state_->hooks.baseUrl)) {}

AccountSide::~AccountSide() = default;

void AccountSide::Register(httplib::Server& server) {
    State* st = state_.get();
    server.Get("/api/gettemplatevariable", [st](R req, W res) { st->WhoAmI(req, res); });
    server.Get("/api/checkapl/download", [st](R req, W res) { st->CheckApl(req, res); });
    server.Get("/api/list", [st](R req, W res) { st->List(req, res); });
    server.Post("/api/create", [st](R req, W res) { st->Create(req, res); });
    server.Post("/share/transfer", [st](R req, W res) { st->Transfer(req, res); });
    server.Get("/share/taskquery", [st](R req, W res) { st->TaskQuery(req, res); });
    server.Get("/api/filemetas", [st](R req, W res) { st->FileMetas(req, res); });
    server.Post("/api/filemanager", [st](R req, W res) { st->Delete(req, res); });
    server.Get(R"(/pcs/file/([0-9a-f]+))", [st](R req, W res) { st->LinkHost(req, res); });
    server.Get(R"(/baidupcs/file/(\d+))", [st](R req, W res) { st->FileServer(req, res); });
    passport_->Register(server);
}

}  // namespace corvane::testing
