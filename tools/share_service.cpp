#include "tools/share_service.h"

#include <httplib.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "support/charset.h"
#include "support/encoding.h"
#include "tools/account_service.h"
#include "tools/service_text.h"
#include "tools/today_flavour.h"

namespace corvane::testing {
namespace {

using namespace service_text;

using ojson = nlohmann::ordered_json;
constexpr const char* kAppId = "250528";

struct Node {
    const ScenarioItem* item;
    std::string path;
};

// Counts accepted connections: httplib hands every accepted socket to the queue once.
class CountingPool : public httplib::ThreadPool {
public:
    CountingPool(std::size_t n, std::atomic<long>* counter) : ThreadPool(n), counter_(counter) {}
    void enqueue(std::function<void()> fn) override {
        ++*counter_;
        ThreadPool::enqueue(std::move(fn));
    }

private:
    std::atomic<long>* counter_;
};

// The key the verification hands out: 32 bytes in standard Base64, 44
// characters that end in "=" and may hold "+" and "/", as the service's do.
std::string DefaultSekey(const Scenario& s) {
    std::string raw;
    for (int part = 0; part < 4; ++part) {
        std::uint64_t h = Fnv1a(s.surl + ":" + s.password + ":" + std::to_string(part));
        for (int i = 0; i < 8; ++i, h >>= 8) raw.push_back(static_cast<char>(h & 0xFF));
    }
    return Base64Encode(raw);
}

}  // namespace

struct LocalShareService::State {
    Scenario scenario;
    std::unordered_map<std::string, Node> folders;  // by path
    std::unordered_map<std::uint64_t, Node> items;  // by fs_id
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    int port = 0;
    std::atomic<bool> stopping{false};
    std::atomic<long> connections{0};
    std::string sekey;
    std::unique_ptr<AccountSide> account;

    mutable std::mutex mutex;  // guards everything below
    std::vector<LoggedRequest> log;
    std::ofstream logFile;
    std::map<std::string, int> kindCount;
    std::map<std::string, std::string> captchas;  // vcode_str -> prod
    int pageLoads = 0;
    int linkRequests = 0;
    bool downloadCaptchaSolved = false;
    struct IssuedSign {
        std::string timestamp;
        std::chrono::steady_clock::time_point issued;
        int served = 0;
    };
    std::map<std::string, IssuedSign> signs;  // today: signs handed out by tplconfig
    long requestId = 100000;

    void Index() {
        std::function<void(const std::vector<ScenarioItem>&, const std::string&)> walk =
            [&](const std::vector<ScenarioItem>& list, const std::string& parent) {
                for (const auto& item : list) {
                    std::string path = item.path.empty() ? parent + "/" + item.name : item.path;
                    items[item.fs_id] = {&item, path};
                    if (item.isdir) {
                        folders[path] = {&item, path};
                        walk(item.children, path);
                    }
                }
            };
        walk(scenario.items, scenario.root == "/" ? "" : scenario.root);
    }

    std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port); }

    // Records the request and returns the faults that hit this request of its kind.
    std::vector<Fault> Enter(const std::string& kind, const httplib::Request& req) {
        LoggedRequest entry;
        entry.method = req.method;
        std::size_t q = req.target.find('?');
        entry.path = req.target.substr(0, q);
        entry.query = q == std::string::npos ? "" : req.target.substr(q + 1);
        entry.body = req.body;
        for (const auto& [name, value] : req.headers)
            if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" &&
                name != "LOCAL_PORT")
                entry.headers.emplace(ToLower(name), value);
        std::vector<Fault> hits;
        std::lock_guard lock(mutex);
        if (logFile.is_open()) {
            nlohmann::json line = {{"method", entry.method},
                                   {"path", entry.path},
                                   {"query", entry.query},
                                   {"body", entry.body}};
            nlohmann::json headers = nlohmann::json::array();
            for (const auto& [name, value] : entry.headers) headers.push_back({name, value});
            line["headers"] = headers;
            logFile << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n'
                    << std::flush;
        }
        log.push_back(std::move(entry));
        if (kind.empty()) return hits;
        int n = ++kindCount[kind];
        for (const Fault& f : scenario.faults) {
            if (f.on != kind) continue;
            bool hit = f.nth == 0 || (n >= f.nth && (f.count == 0 || n < f.nth + f.count));
            if (hit) hits.push_back(f);
        }
        return hits;
    }

    // Ends the connection the request came on without an answer.
    void ResetConnection(const httplib::Request& req) {
        // Older httplib releases give the client's port only as a header.
        int remotePort = req.remote_port > 0
                             ? req.remote_port
                             : std::atoi(req.get_header_value("REMOTE_PORT").c_str());
        ForEachConnection([&](int fd, int peerPort) {
            if (peerPort != remotePort) return;
            linger hard{1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            shutdown(fd, SHUT_RDWR);
        });
    }

    // Calls fn(fd, peer port) for every accepted connection socket of this service.
    void ForEachConnection(const std::function<void(int, int)>& fn) const {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
            int fd = std::atoi(entry.path().filename().c_str());
            struct stat st {};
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

    // Waits out "delay" faults, then answers for a "reset" or "status" fault.
    // True when such a fault took the place of the normal answer.
    bool ApplyFailingFaults(const httplib::Request& req, httplib::Response& res,
                            const std::vector<Fault>& faults, bool htmlErrorPage) {
        for (const Fault& f : faults)
            if (f.action == "delay") std::this_thread::sleep_for(std::chrono::milliseconds(f.ms));
        for (const Fault& f : faults) {
            if (f.action == "reset") {
                ResetConnection(req);
                res.status = 500;
                return true;
            }
            if (f.action == "status") {
                res.status = f.status;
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

    // Sends an answer, shaped by the faults that hit it.
    void Reply(const httplib::Request& req, httplib::Response& res,
               const std::vector<Fault>& faults, std::string body, const std::string& type) {
        if (ApplyFailingFaults(req, res, faults, true)) return;
        for (const Fault& f : faults) {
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

    std::string JsonAnswer(ojson answer, const std::vector<Fault>& faults) {
        {
            std::lock_guard lock(mutex);
            answer["request_id"] = ++requestId;
        }
        for (const Fault& f : faults) {
            if (f.action == "pad") {
                ojson padded;
                padded["padding"] = std::string(f.bytes, 'x');
                for (auto& [key, value] : answer.items()) padded[key] = value;
                answer = std::move(padded);
            }
            if (f.action == "errno") answer["errno"] = f.errnoValue;
            if (f.action == "errno_last" && answer.contains("errno")) {
                ojson value = answer["errno"];
                answer.erase("errno");
                answer["errno"] = value;
            }
        }
        return ServiceJson(answer);
    }

    static ojson Errno(int code, const std::string& message = {}) {
        ojson answer;
        answer["errno"] = code;
        answer["err_msg"] = message;
        return answer;
    }

    bool HasSekeyCookie(const httplib::Request& req) const {
        std::string cookies = req.get_header_value("Cookie");
        // httplib hands header values over percent-decoded once, so the
        // cookie as set (encoded) reads as the sekey itself here; a cookie
        // encoded twice does not.
        std::string wanted = "BDCLND=" + sekey;
        std::size_t at = 0;
        while ((at = cookies.find(wanted, at)) != std::string::npos) {
            bool startOk = at == 0 || cookies[at - 1] == ' ' || cookies[at - 1] == ';';
            std::size_t end = at + wanted.size();
            bool endOk = end == cookies.size() || cookies[end] == ';';
            if (startOk && endOk) return true;
            at = end;
        }
        return false;
    }

    ojson ItemJson(const Node& node, bool forPage) const {
        const ScenarioItem& item = *node.item;
        ojson j;
        j["category"] = item.isdir ? 6 : 4;
        j["fs_id"] = item.fs_id;
        j["isdir"] = item.isdir ? 1 : 0;
        j["local_ctime"] = 1700000000;
        j["local_mtime"] = 1700000000;
        j["md5"] = item.isdir ? "" : Hex64(item.fs_id) + Hex64(~item.fs_id);
        j["path"] = node.path;
        j["server_ctime"] = 1700000000;
        j["server_filename"] = item.name;
        j["server_mtime"] = 1700000000;
        j["size"] = item.isdir ? 0 : item.size;
        if (forPage) {
            std::string parent = node.path.substr(0, node.path.rfind('/'));
            j["app_id"] = kAppId;
            j["parent_path"] = UrlEncode(parent.empty() ? "/" : parent);
        }
        return j;
    }

    std::string Page(const std::string& inner, const std::string& title) const {
        bool gbk = scenario.pageCharset == "gbk";
        std::string meta =
            gbk ? "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gbk\">"
                : "<meta charset=\"utf-8\">";
        return "<!DOCTYPE html>\n<html>\n<head>\n" + meta + "\n<title>" + title +
               "</title>\n</head>\n<body>\n" + inner + "\n</body>\n</html>\n";
    }

    void HandlePage(const httplib::Request& req, httplib::Response& res) {
        auto faults = Enter("page", req);
        bool validLink =
            req.path == "/s/1" + scenario.surl ||
            (req.path == "/share/init" && req.get_param_value("surl") == scenario.surl);
        int load;
        {
            std::lock_guard lock(mutex);
            load = ++pageLoads;
        }
        if (scenario.Today()) return HandleTodayPage(req, res, faults, load);
        std::string html;
        if (load <= scenario.pageMissingLoads) {
            html = Page("<div class=\"error\">啊哦，你所访问的页面不存在了。</div>",
                        "百度网盘-页面不存在");
        } else if (scenario.linkMissing || !validLink) {
            html = Page(
                "<div class=\"error\">啊哦，你来晚了，分享的文件已经被删除了，下次要早点哟。</div>",
                "百度网盘-链接不存在");
        } else if (!scenario.password.empty() && !HasSekeyCookie(req)) {
            html =
                Page("<div class=\"verify\"><p>请输入提取密码</p><input id=\"accessCode\"></div>",
                     "百度网盘-请输入提取码");
        } else {
            ojson data;
            data["loginstate"] = 0;
            data["sign"] = scenario.sign;
            data["timestamp"] = std::stoll(scenario.timestamp.empty() ? "0" : scenario.timestamp);
            data["bdstoken"] =
                scenario.bdstoken.empty() ? ojson(nullptr) : ojson(scenario.bdstoken);
            data["uk"] = std::stoull(scenario.uk);
            data["shareid"] = std::stoull(scenario.shareid);
            ojson list = ojson::array();
            for (const auto& item : scenario.items)
                list.push_back(ItemJson(items.at(item.fs_id), true));
            data["file_list"]["errno"] = 0;
            data["file_list"]["list"] = list;
            std::string script = data.dump(-1, ' ', false, ojson::error_handler_t::replace);
            html = Page(
                "<script type=\"text/javascript\">\nwindow.locals = {};\n</script>\n"
                "<script type=\"text/javascript\">\nyunData.setData(" +
                    script + ");\n</script>",
                "百度网盘-分享文件");
        }
        SendPage(req, res, faults, load, std::move(html));
    }

    void SendPage(const httplib::Request& req, httplib::Response& res,
                  const std::vector<Fault>& faults, int load, std::string html) {
        if (load == 1)
            res.set_header("Set-Cookie", "BAIDUID=" + Hex64(Fnv1a(scenario.surl)) +
                                             ":FG=1; max-age=31536000; path=/");
        std::string type = "text/html; charset=utf-8";
        if (scenario.pageCharset == "gbk") {
            auto converted = ConvertFromUtf8(html, "GBK");
            if (!converted) {
                res.status = 500;
                res.set_content("page text is not representable in GBK", "text/plain");
                return;
            }
            html = std::move(*converted);
            type = "text/html";
        }
        Reply(req, res, faults, std::move(html), type);
    }

    // Today's page: the id must be the share's exactly; a protected share
    // without its cookie is sent to /share/init, which shows the code form.
    void HandleTodayPage(const httplib::Request& req, httplib::Response& res,
                         const std::vector<Fault>& faults, int load) {
        const bool init = req.path == "/share/init";
        const std::string id = init ? req.get_param_value("surl") : req.path.substr(4);
        std::string html;
        if (load <= scenario.pageMissingLoads) {
            html = Page("<div class=\"error\">啊哦，你所访问的页面不存在了。</div>",
                        "百度网盘-页面不存在");
        } else if (id != scenario.surl || scenario.linkMissing) {
            html = Page(today::DeadPageBody("not_found"), "百度网盘-链接不存在");
        } else if (scenario.deadPage == "maintenance") {
            res.set_redirect(BaseUrl() + "/error/core.html");
            return;
        } else if (!scenario.deadPage.empty()) {
            html = Page(today::DeadPageBody(scenario.deadPage), "百度网盘-链接不存在");
        } else if (!scenario.password.empty() && !HasSekeyCookie(req)) {
            if (!init) {
                if (load == 1)
                    res.set_header("Set-Cookie", "BAIDUID=" + Hex64(Fnv1a(scenario.surl)) +
                                                     ":FG=1; max-age=31536000; path=/");
                res.set_redirect(BaseUrl() + "/share/init?surl=" + scenario.surl);
                return;
            }
            html = Page(today::VerifyForm(), "百度网盘-请输入提取码");
        } else {
            ojson data;
            data["errno"] = 0;
            data["bdstoken"] = scenario.bdstoken;
            data["loginstate"] = 0;
            data["uk"] = std::stoull(scenario.visitorUk.empty() ? "0" : scenario.visitorUk);
            data["share_uk"] = scenario.uk;
            data["shareid"] = std::stoull(scenario.shareid);
            data["title"] = "百度网盘-分享文件";
            ojson list = ojson::array();
            for (const auto& item : scenario.items)
                list.push_back(ItemJson(items.at(item.fs_id), false));
            data["file_list"] = list;
            html = Page(today::DataScript(data, scenario.pageForm), "百度网盘-分享文件");
        }
        SendPage(req, res, faults, load, std::move(html));
    }

    void HandleMaintenance(const httplib::Request& req, httplib::Response& res) {
        auto faults = Enter("page", req);
        Reply(req, res, faults, Page(today::MaintenanceBody(), "百度网盘正在升级中"),
              "text/html; charset=utf-8");
    }

    // sign and timestamp for the link requests; each call hands out a new pair.
    void HandleTplconfig(const httplib::Request& req, httplib::Response& res) {
        if (!scenario.Today()) return HandleOther(req, res);
        auto faults = Enter("tplconfig", req);
        ojson answer;
        const bool bySurl = req.get_param_value("surl") == "1" + scenario.surl;
        const bool byShare = req.get_param_value("shareid") == scenario.shareid &&
                             req.get_param_value("uk") == scenario.uk;
        if (!bySurl && !byShare) {
            answer = Errno(2, "");
            answer["show_msg"] = "参数错误";
        } else {
            std::string sign;
            std::string timestamp =
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
            {
                std::lock_guard lock(mutex);
                const std::uint64_t n = signs.size() + 1;
                sign = Hex64(Fnv1a(scenario.surl + ":" + std::to_string(n))) + Hex64(n) +
                       Hex64(Fnv1a(timestamp)).substr(0, 8);
                signs[sign] = {timestamp, std::chrono::steady_clock::now(), 0};
            }
            answer = Errno(0);
            answer.erase("err_msg");
            answer["data"]["sign"] = sign;
            answer["data"]["timestamp"] = std::stoll(timestamp);
        }
        Reply(req, res, faults, JsonAnswer(answer, faults), "application/json");
    }

    // Today's check of a link request's sign: 0, 112 (expired, or no
    // Referer) or 113 (not a sign the service issued).
    int TodaySignErrno(const httplib::Request& req) {
        if (req.get_header_value("Referer").empty()) return 112;
        std::lock_guard lock(mutex);
        auto it = signs.find(req.get_param_value("sign"));
        if (it == signs.end() || it->second.timestamp != req.get_param_value("timestamp"))
            return 113;
        IssuedSign& sign = it->second;
        const bool tooOld =
            scenario.signExpirySeconds > 0 && std::chrono::steady_clock::now() - sign.issued >=
                                                  std::chrono::seconds(scenario.signExpirySeconds);
        const bool usedUp =
            scenario.signExpiryRequests > 0 && sign.served >= scenario.signExpiryRequests;
        if (tooOld || usedUp) return 112;
        ++sign.served;
        return 0;
    }

    bool TakeCaptcha(const std::string& vcodeStr, const std::string& prod) {
        std::lock_guard lock(mutex);
        auto it = captchas.find(vcodeStr);
        return it != captchas.end() && it->second == prod;
    }

    void HandleVerify(const httplib::Request& req, httplib::Response& res) {
        auto faults = Enter("verify", req);
        auto form = ParseForm(req.body);
        std::string surl = req.get_param_value("surl");
        ojson answer;
        if (scenario.Today() && surl != scenario.surl) {
            // The id without its leading "1", whole: anything else names no share.
            answer = Errno(105, "");
        } else if (scenario.Today() &&
                   !today::RefererNamesShare(req.get_header_value("Referer"), scenario.surl)) {
            // A wrong Referer is answered as a wrong code, whatever was sent.
            answer = Errno(-9, "");
        } else if (!scenario.Today() && (surl.empty() || scenario.surl.size() < surl.size() ||
                                         scenario.surl.compare(scenario.surl.size() - surl.size(),
                                                               surl.size(), surl) != 0)) {
            answer = Errno(2, "unknown surl");
        } else if (!scenario.accessCaptcha.empty() &&
                   (!EqualsIgnoreCase(FormValue(form, "vcode"), scenario.accessCaptcha) ||
                    !TakeCaptcha(FormValue(form, "vcode_str"), "shareverify"))) {
            answer = Errno(-62);
        } else if (scenario.password.empty() || FormValue(form, "pwd") != scenario.password) {
            answer = Errno(scenario.wrongPasswordErrno);
        } else {
            answer = Errno(0);
            const bool refused = std::any_of(faults.begin(), faults.end(),
                                             [](const Fault& f) { return f.action == "errno"; });
            if (!refused)
                res.set_header("Set-Cookie",
                               "BDCLND=" + UrlEncode(sekey) + "; max-age=2592000; path=/");
            if (scenario.Today()) answer["randsk"] = UrlEncode(sekey);
        }
        Reply(req, res, faults, JsonAnswer(answer, faults), "application/json");
    }

    void HandleCaptcha(const httplib::Request& req, httplib::Response& res) {
        auto faults = Enter("captcha", req);
        std::string prod = req.get_param_value("prod");
        ojson answer;
        // The download step's prod: "share" today; the old service took "pan" too.
        if (prod != "shareverify" && prod != "share" && (scenario.Today() || prod != "pan")) {
            answer = Errno(2, "unknown prod");
        } else {
            std::string id;
            {
                std::lock_guard lock(mutex);
                id = Hex64(Fnv1a(scenario.surl + prod + std::to_string(captchas.size()))) +
                     Hex64(captchas.size() + 1);
                captchas[id] = prod;
            }
            answer = Errno(0);
            answer["vcode_str"] = id;
            answer["vcode_img"] = BaseUrl() + "/genimage?" + id;
        }
        Reply(req, res, faults, JsonAnswer(answer, faults), "application/json");
    }

    void HandleImage(const httplib::Request& req, httplib::Response& res) {
        auto faults = Enter("image", req);
        // "genimage?<vcode_str>[&<ms>]": the picture shows its answer, so a
        // person trying the demo can read it.
        std::string id = req.target.substr(std::min(req.target.find('?'), req.target.size()));
        if (!id.empty())
            id = id.substr(
                1, id.find('&') == std::string::npos ? std::string::npos : id.find('&') - 1);
        std::string answer;
        {
            std::lock_guard lock(mutex);
            auto it = captchas.find(id);
            if (it != captchas.end())
                answer =
                    it->second == "shareverify" ? scenario.accessCaptcha : scenario.downloadCaptcha;
        }
        Reply(req, res, faults, CaptchaPng(req.target, answer), "image/png");
    }

    void HandleList(const httplib::Request& req, httplib::Response& res) {
        auto faults = Enter("list", req);
        auto query =
            ParseForm(req.target.substr(std::min(req.target.size(), req.target.find('?') + 1)));
        ojson answer;
        auto folder = folders.find(FormValue(query, "dir"));
        if (FormValue(query, "uk") != scenario.uk ||
            FormValue(query, "shareid") != scenario.shareid) {
            answer = Errno(2, "unknown share");
        } else if (!scenario.password.empty() && !HasSekeyCookie(req)) {
            answer = Errno(-9);
        } else if (folder == folders.end()) {
            // Today a path that is not an item's own answers 2.
            answer = scenario.Today() ? Errno(2, "") : Errno(-9, "no such folder");
        } else {
            long page = std::max(1L, std::atol(FormValue(query, "page").c_str()));
            bool present = false;
            std::string numText = FormValue(query, "num", &present);
            long num = present ? std::clamp(std::atol(numText.c_str()), 1L,
                                            scenario.Today() ? 100L : 1000L)
                               : 100;
            bool desc = FormValue(query, "desc") == "1";
            std::vector<Node> children;
            for (const auto& child : folder->second.item->children)
                children.push_back(items.at(child.fs_id));
            if (folder->second.item->listsItself) children.push_back(folder->second);
            std::stable_sort(
                children.begin(), children.end(), [desc](const Node& a, const Node& b) {
                    return desc ? a.item->name > b.item->name : a.item->name < b.item->name;
                });
            ojson list = ojson::array();
            std::size_t first = static_cast<std::size_t>(page - 1) * num;
            for (std::size_t i = first; i < children.size() && i < first + num; ++i)
                list.push_back(ItemJson(children[i], false));
            answer = Errno(0);
            answer.erase("err_msg");
            answer["guid_info"] = "";
            answer["list"] = list;
        }
        Reply(req, res, faults, JsonAnswer(answer, faults), "application/json");
    }

    ojson LinkAnswer(const httplib::Request& req) {
        if (scenario.Today()) {
            if (const int signErrno = TodaySignErrno(req); signErrno != 0)
                return Errno(signErrno, "");
        } else if (req.get_param_value("sign") != scenario.sign ||
                   req.get_param_value("timestamp") != scenario.timestamp) {
            return Errno(2, "bad sign or timestamp");
        }
        auto form = ParseForm(req.body);
        if (FormValue(form, "uk") != scenario.uk ||
            FormValue(form, "primaryid") != scenario.shareid ||
            FormValue(form, "product") != "share")
            return Errno(2, "bad uk, primaryid or product");
        nlohmann::json ids = nlohmann::json::parse(FormValue(form, "fid_list"), nullptr, false);
        if (!ids.is_array() || ids.empty()) return Errno(2, "bad fid_list");
        std::vector<const Node*> files;
        for (const auto& id : ids) {
            if (!id.is_number_unsigned()) return Errno(2, "bad fid_list");
            auto it = items.find(id.get<std::uint64_t>());
            if (it == items.end() || it->second.item->isdir) return Errno(-3, "no such file");
            files.push_back(&it->second);
        }
        if (!scenario.password.empty()) {
            nlohmann::json extra = nlohmann::json::parse(FormValue(form, "extra"), nullptr, false);
            if (!extra.is_object() || !extra.contains("sekey") || !extra["sekey"].is_string() ||
                extra["sekey"].get<std::string>() != sekey)
                return scenario.Today() ? Errno(118, "") : Errno(2, "bad extra");
        }
        {
            std::lock_guard lock(mutex);
            int n = ++linkRequests;
            if (scenario.downloadCaptchaAt > 0 && n >= scenario.downloadCaptchaAt &&
                !downloadCaptchaSolved) {
                std::string vcodeStr = FormValue(form, "vcode_str");
                auto captcha = captchas.find(vcodeStr);
                bool right =
                    !scenario.downloadCaptchaForever && captcha != captchas.end() &&
                    (captcha->second == "share" ||
                     (!scenario.Today() && captcha->second == "pan")) &&
                    EqualsIgnoreCase(FormValue(form, "vcode_input"), scenario.downloadCaptcha);
                if (!right) return Errno(-20);
                downloadCaptchaSolved = true;
            }
        }
        ojson answer = Errno(0);
        answer.erase("err_msg");
        ojson list = ojson::array();
        for (const Node* node : files) {
            ojson entry;
            entry["fs_id"] = node->item->fs_id;
            entry["server_filename"] = node->item->name;
            entry["size"] = node->item->size;
            entry["dlink"] = BaseUrl() + "/file/" + std::to_string(node->item->fs_id) +
                             "?fin=" + UrlEncode(node->item->name);
            list.push_back(entry);
        }
        answer["list"] = list;
        return answer;
    }

    void HandleLink(const httplib::Request& req, httplib::Response& res) {
        auto faults = Enter("download-link", req);
        Reply(req, res, faults, JsonAnswer(LinkAnswer(req), faults), "application/json");
    }

    void HandleFile(const httplib::Request& req, httplib::Response& res) {
        auto faults = Enter("file", req);
        std::uint64_t id = std::strtoull(req.matches[1].str().c_str(), nullptr, 10);
        auto it = items.find(id);
        if (it == items.end() || it->second.item->isdir) {
            res.status = 404;
            res.set_content("not found", "text/plain");
            return;
        }
        if (ApplyFailingFaults(req, res, faults, false)) return;
        const bool truncate = std::any_of(faults.begin(), faults.end(),
                                          [](const Fault& f) { return f.action == "truncate"; });
        std::uint64_t size = it->second.item->size;
        std::uint64_t rate = scenario.throttleBytesPerSecond;
        std::atomic<bool>* stop = &stopping;
        res.set_header("Accept-Ranges", "bytes");
        if (size == 0) {
            // A provider of zero bytes is sent chunked, without Content-Length.
            res.set_content("", "application/octet-stream");
            return;
        }
        res.set_content_provider(
            size, "application/octet-stream",
            [id, size, rate, stop, truncate](std::size_t offset, std::size_t length,
                                             httplib::DataSink& sink) {
                if (stop->load()) return false;
                if (truncate && offset >= size / 2) return false;
                std::uint64_t chunk = std::min<std::uint64_t>(length, 64 * 1024);
                if (rate)
                    chunk = std::min<std::uint64_t>(chunk, std::max<std::uint64_t>(rate / 20, 1));
                if (truncate) chunk = std::min<std::uint64_t>(chunk, size / 2 - offset);
                std::string data = FileBytes(id, offset, chunk);
                if (!sink.write(data.data(), data.size())) return false;
                if (rate)
                    std::this_thread::sleep_for(
                        std::chrono::microseconds(chunk * 1'000'000 / rate));
                return true;
            });
    }

    void HandleOther(const httplib::Request& req, httplib::Response& res) {
        Enter("", req);
        res.status = 404;
        res.set_content("not found", "text/plain");
    }
};

LocalShareService::LocalShareService(Scenario scenario) : state_(std::make_unique<State>()) {
    state_->scenario = std::move(scenario);
    state_->Index();
    const Scenario& s = state_->scenario;
    state_->sekey = s.sekey.empty() ? DefaultSekey(s) : s.sekey;
}

LocalShareService::~LocalShareService() {
    Stop();
}

bool LocalShareService::Start(int port) {
    if (state_->server) return false;
    // A client that drops a connection mid-answer must not end the process.
    struct sigaction current {};
    if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
        signal(SIGPIPE, SIG_IGN);
    auto server = std::make_unique<httplib::Server>();
    State* st = state_.get();
    server->new_task_queue = [st] { return new CountingPool(24, &st->connections); };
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
    if (st->scenario.account) {
        st->account = std::make_unique<AccountSide>(
            st->scenario, *st->scenario.account,
            AccountHooks{
                [st](const std::string& kind, R req) { return st->Enter(kind, req); },
                [st](R req) { return st->scenario.password.empty() || st->HasSekeyCookie(req); },
                [st] { return st->BaseUrl(); }});
        st->account->Register(*server);
    }
    server->Get(".*", [st](R req, W res) { st->HandleOther(req, res); });
    server->Post(".*", [st](R req, W res) { st->HandleOther(req, res); });
    int bound = port == 0 ? server->bind_to_any_port("127.0.0.1")
                          : (server->bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0) return false;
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

bool LocalShareService::SetLogFile(const std::string& path) {
    std::lock_guard lock(state_->mutex);
    state_->logFile.open(path, std::ios::app | std::ios::binary);
    return state_->logFile.is_open();
}

}  // namespace corvane::testing
