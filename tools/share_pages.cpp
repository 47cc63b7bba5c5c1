// The share pages, the verification and the captchas of the local share service.

#include "tools/share_state.h"

#include <httplib.h>

#include <algorithm>

#include "support/charset.h"
#include "support/encoding.h"
#include "tools/service_text.h"
#include "tools/today_flavour.h"

namespace corvane::testing {
namespace {

using namespace service_text;
using ojson = nlohmann::ordered_json;
// Copied into each page item's app_id.
constexpr const char* kAppId = "250528";

}  // namespace

// Looks for "BDCLND=<sekey>" as a whole cookie: it must start the header or follow a space or ';',
// and end at the header's end or a ';'. "x=1; BDCLND=k" matches, but "XBDCLND=k" and "BDCLND=kk"
// do not. Scanning resumes after each rejected hit.
bool LocalShareService::State::HasSekeyCookie(const httplib::Request& req) const {
    std::string cookies = req.get_header_value("Cookie");
    // httplib hands header values over percent-decoded once, so the
    // cookie as set (encoded) reads as the sekey itself here; a cookie
    // encoded twice does not.
    std::string wanted = "BDCLND=" + Sekey();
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

// Fields are fixed or derived from the item. Directories get category 6, md5 "" and size 0. Files
// get category 4 and a 32-digit md5 from fs_id and its complement. forPage adds app_id and
// parent_path.
ojson LocalShareService::State::ItemJson(const Node& node, bool forPage) const {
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
        // "/a/b" gives "/a" and "/a" gives "", which becomes "/" below; a path without '/' is kept
        // whole.
        std::string parent = node.path.substr(0, node.path.rfind('/'));
        j["app_id"] = kAppId;
        j["parent_path"] = UrlEncode(parent.empty() ? "/" : parent);
    }
    return j;
}

// inner and title go in unescaped. The meta tag only declares the charset; SendPage does the
// conversion.
std::string LocalShareService::State::Page(const std::string& inner,
                                           const std::string& title) const {
    bool gbk = scenario.pageCharset == "gbk";
    std::string meta = gbk ? "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gbk\">"
                           : "<meta charset=\"utf-8\">";
    return "<!DOCTYPE html>\n<html>\n<head>\n" + meta + "\n<title>" + title +
           "</title>\n</head>\n<body>\n" + inner + "\n</body>\n</html>\n";
}

std::string LocalShareService::State::MissingPage() const {
    return Page("<div class=\"error\">啊哦，你所访问的页面不存在了。</div>", "百度网盘-页面不存在");
}

// The first load of a share's page hands out the visitor cookie.
void LocalShareService::State::SetVisitorCookie(httplib::Response& res, int load) const {
    // The cookie value comes from the surl hash, so it is the same for every run of one scenario.
    if (load == 1)
        res.set_header("Set-Cookie", "BAIDUID=" + Hex64(Fnv1a(scenario.surl)) +
                                         ":FG=1; max-age=31536000; path=/");
}

// pageLoads counts every load reaching here, valid link or not. The first pageMissingLoads loads
// always get the missing page, in both flavours.
void LocalShareService::State::HandlePage(const httplib::Request& req, httplib::Response& res) {
    auto faults = Enter("page", req);
    // A valid link is /s/1<surl>, or /share/init with surl=<surl>.
    bool validLink = req.path == "/s/1" + scenario.surl ||
                     (req.path == "/share/init" && req.get_param_value("surl") == scenario.surl);
    int load;
    {
        std::lock_guard lock(mutex);
        load = ++pageLoads;
    }
    // The load is counted before the Today flavour takes over with its own rules.
    if (scenario.Today()) return HandleTodayPage(req, res, faults, load);
    std::string html;
    if (load <= scenario.pageMissingLoads) {
        html = MissingPage();
    } else if (scenario.linkMissing || !validLink) {
        html = Page(
            "<div class=\"error\">啊哦，你来晚了，分享的文件已经被删除了，下次要早点哟。</div>",
            "百度网盘-链接不存在");
    } else if (!scenario.password.empty() && !HasSekeyCookie(req)) {
        html = Page("<div class=\"verify\"><p>请输入提取密码</p><input id=\"accessCode\"></div>",
                    "百度网盘-请输入提取码");
    } else {
        ojson data;
        data["loginstate"] = 0;
        data["sign"] = scenario.sign;
        // An empty timestamp is sent as 0. uk and shareid are sent as numbers, so the scenario
        // must hold digit strings for them.
        data["timestamp"] = std::stoll(scenario.timestamp.empty() ? "0" : scenario.timestamp);
        // An empty bdstoken is sent as JSON null.
        data["bdstoken"] = scenario.bdstoken.empty() ? ojson(nullptr) : ojson(scenario.bdstoken);
        data["uk"] = std::stoull(scenario.uk);
        data["shareid"] = std::stoull(scenario.shareid);
        ojson list = ojson::array();
        for (const auto& item : scenario.items)
            list.push_back(ItemJson(items.at(item.fs_id), true));
        data["file_list"]["errno"] = 0;
        data["file_list"]["list"] = list;
        // ensure_ascii is off, so non-ASCII names stay UTF-8 for SendPage to convert.
        std::string script = data.dump(-1, ' ', false, ojson::error_handler_t::replace);
        html = Page(
            "<script type=\"text/javascript\">\nwindow.locals = {};\n</script>\n"
            "<script type=\"text/javascript\">\nyunData.setData(" +
                script + ");\n</script>",
            "百度网盘-分享文件");
    }
    SendPage(req, res, faults, load, std::move(html));
}

// The visitor cookie is set first. When GBK conversion fails, a 500 goes out without Reply and its
// faults, and the cookie header is still set.
void LocalShareService::State::SendPage(const httplib::Request& req, httplib::Response& res,
                                        const std::vector<Fault>& faults, int load,
                                        std::string html) {
    SetVisitorCookie(res, load);
    std::string type = "text/html; charset=utf-8";
    if (scenario.pageCharset == "gbk") {
        auto converted = ConvertFromUtf8(html, "GBK");
        if (!converted) {
            res.status = 500;
            res.set_content("page text is not representable in GBK", "text/plain");
            return;
        }
        html = std::move(*converted);
        // The GBK page's charset is declared only by its meta tag.
        type = "text/html";
    }
    Reply(req, res, faults, std::move(html), type);
}

// Checks run in order: missing loads, wrong id or missing link, maintenance redirect, other dead
// pages, password gate, then the data page.
void LocalShareService::State::HandleTodayPage(const httplib::Request& req, httplib::Response& res,
                                               const std::vector<Fault>& faults, int load) {
    const bool init = req.path == "/share/init";
    // For "/s/1abc", substr(4) drops "/s/1" and leaves "abc" to compare with surl.
    const std::string id = init ? req.get_param_value("surl") : req.path.substr(4);
    std::string html;
    if (load <= scenario.pageMissingLoads) {
        html = MissingPage();
    } else if (id != scenario.surl || scenario.linkMissing) {
        html = Page(today::DeadPageBody("not_found"), "百度网盘-链接不存在");
    } else if (scenario.deadPage == "maintenance") {
        res.set_redirect(BaseUrl() + "/error/core.html");
        return;
    } else if (!scenario.deadPage.empty()) {
        html = Page(today::DeadPageBody(scenario.deadPage), "百度网盘-链接不存在");
    } else if (!scenario.password.empty() && !HasSekeyCookie(req)) {
        // A share link without the sekey cookie is sent, with the visitor cookie, to /share/init;
        // only /share/init shows the code form.
        if (!init) {
            SetVisitorCookie(res, load);
            res.set_redirect(BaseUrl() + "/share/init?surl=" + scenario.surl);
            return;
        }
        html = Page(today::VerifyForm(), "百度网盘-请输入提取码");
    } else {
        ojson data;
        data["errno"] = 0;
        data["bdstoken"] = scenario.bdstoken;
        data["loginstate"] = 0;
        // An empty visitorUk is sent as 0; share_uk below stays a string.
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

void LocalShareService::State::HandleMaintenance(const httplib::Request& req,
                                                 httplib::Response& res) {
    auto faults = Enter("page", req);
    Reply(req, res, faults, Page(today::MaintenanceBody(), "百度网盘正在升级中"),
          "text/html; charset=utf-8");
}

// Only checks that vcodeStr was issued for prod; the entry stays, so the same id can pass again.
bool LocalShareService::State::TakeCaptcha(const std::string& vcodeStr, const std::string& prod) {
    std::lock_guard lock(mutex);
    auto it = captchas.find(vcodeStr);
    return it != captchas.end() && it->second == prod;
}

void LocalShareService::State::HandleVerify(const httplib::Request& req, httplib::Response& res) {
    auto faults = Enter("verify", req);
    auto form = ParseForm(req.body);
    std::string surl = req.get_param_value("surl");
    // Risk control: after a few tries every verification wants a captcha
    // the service issued for it, answered right.
    bool captchaWanted = !scenario.accessCaptcha.empty();
    {
        std::lock_guard lock(mutex);
        // The && short-circuits, so verifications is counted only when an access captcha is
        // configured. With accessCaptchaAfter=3, the fourth try onward needs the captcha.
        captchaWanted = captchaWanted && ++verifications > scenario.accessCaptchaAfter;
    }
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
        // The older flavour takes any non-empty suffix of the scenario's surl: for "abcd", "cd"
        // passes and "xcd" does not.
        answer = Errno(2, "unknown surl");
    } else if (captchaWanted &&
               (!EqualsIgnoreCase(FormValue(form, "vcode"), scenario.accessCaptcha) ||
                !TakeCaptcha(FormValue(form, "vcode_str"), "shareverify"))) {
        // The typed code is compared first; the vcode_str must then have been issued for
        // "shareverify".
        answer = Errno(-62);
    } else if (scenario.password.empty() || FormValue(form, "pwd") != scenario.password) {
        // An empty scenario password makes every attempt answer wrongPasswordErrno.
        answer = Errno(scenario.wrongPasswordErrno);
    } else {
        answer = Errno(0);
        // With an errno fault the cookie is withheld and sekeyIssued is left as it was.
        const bool refused = std::any_of(faults.begin(), faults.end(),
                                         [](const Fault& f) { return f.action == "errno"; });
        const std::string key = Sekey();
        if (!refused) {
            // The cookie value is URL-encoded. sekeyIssued has its own mutex, separate from the
            // one guarding the counters.
            res.set_header("Set-Cookie", "BDCLND=" + UrlEncode(key) + "; max-age=2592000; path=/");
            std::lock_guard lock(sekeyMutex);
            sekeyIssued = std::chrono::steady_clock::now();
        }
        // The Today flavour also returns the encoded key in the body as randsk.
        if (scenario.Today()) answer["randsk"] = UrlEncode(key);
    }
    Reply(req, res, faults, JsonAnswer(answer, faults), "application/json");
}

void LocalShareService::State::HandleCaptcha(const httplib::Request& req, httplib::Response& res) {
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
            // The id is 32 hex digits: a hash of surl, prod and the current count, then count + 1,
            // which differs for each new entry.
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

void LocalShareService::State::HandleImage(const httplib::Request& req, httplib::Response& res) {
    auto faults = Enter("image", req);
    // "genimage?<vcode_str>[&<ms>]": the picture shows its answer, so a
    // person trying the demo can read it.
    std::string id = req.target.substr(std::min(req.target.find('?'), req.target.size()));
    if (!id.empty())
        id = id.substr(1, id.find('&') == std::string::npos ? std::string::npos : id.find('&') - 1);
    std::string answer;
    {
        std::lock_guard lock(mutex);
        auto it = captchas.find(id);
        // The answer is chosen by the id's prod. An unknown id leaves it empty, giving plain 16x16
        // noise.
        if (it != captchas.end())
            answer =
                it->second == "shareverify" ? scenario.accessCaptcha : scenario.downloadCaptcha;
    }
    // The seed is the whole target, so a different ms suffix changes the noise while the letters
    // stay.
    Reply(req, res, faults, CaptchaPng(req.target, answer), "image/png");
}

}  // namespace corvane::testing
