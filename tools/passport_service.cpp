/*
 * Emulates the passport side of a QR sign-in. A browser asks for a code and long-polls its state,
 * then exchanges the phone's confirmation for session cookies, then follows an auth redirect that
 * plants the net-disk's STOKEN with a one-use ticket. All state lives in PassportSide::State,
 * which is shared by the handlers Register installs and guarded by one mutex. The condition
 * variable wakes pending polls when the /__phone endpoints scan, confirm or expire a code. The
 * getqrcode, unicast, qrbdusslogin and auth handlers first ask the enter callback for faults of
 * their kind, which may delay them or replace the answer with an error status.
 */
#include "tools/passport_service.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <thread>

#include "tools/service_text.h"
#include "tools/share_service.h"

namespace corvane::testing {
namespace {

using ojson = nlohmann::ordered_json;
using R = const httplib::Request&;
using W = httplib::Response&;
using Clock = std::chrono::steady_clock;

// Splits the Cookie header on ';', trims leading spaces and returns the value of the first pair
// whose name matches exactly. For example, "a=1; BDUSS=xy" gives "xy" for BDUSS, while "BDUSSX=1"
// does not match. A missing cookie and an empty value both give "".
std::string CookieOf(R req, const std::string& name) {
    const std::string header = req.get_header_value("Cookie");
    std::size_t start = 0;
    while (start < header.size()) {
        std::size_t end = header.find(';', start);
        if (end == std::string::npos) end = header.size();
        std::string pair = header.substr(start, end - start);
        while (!pair.empty() && pair.front() == ' ') pair.erase(0, 1);
        if (pair.rfind(name + "=", 0) == 0) return pair.substr(name.size() + 1);
        start = end + 1;
    }
    return {};
}

// Appends service_text::Hex64 text of successive 64-bit draws until there are at least digits
// characters, then cuts to length. The generator is seeded once and shared by all handler threads,
// hence the mutex.
std::string RandomHex(std::size_t digits) {
    static std::mutex mutex;
    static std::mt19937_64 random{std::random_device{}()};
    std::lock_guard lock(mutex);
    std::string out;
    while (out.size() < digits) out += service_text::Hex64(random());
    out.resize(digits);
    return out;
}

// The browser's answer form: a JSONP call when a callback is named.
void Jsonp(R req, W res, const std::string& json) {
    // With callback=cb the body becomes cb({...}) as JavaScript. Without a callback it is plain
    // JSON.
    const std::string callback = req.get_param_value("callback");
    if (callback.empty()) return res.set_content(json, "application/json");
    res.set_content(callback + "(" + json + ")", "text/javascript");
}

// The exchange's answer is a script literal with single-quoted strings.
std::string SingleQuoted(const ojson& value) {
    // Every double quote in the dump is swapped, including any inside string values. For example,
    // {"code":"110000"} becomes {'code':'110000'}.
    std::string text = value.dump();
    for (char& c : text)
        if (c == '"') c = '\'';
    return text;
}

}  // namespace

// Overlays only the keys present onto the values already in p. Unknown keys are rejected before
// anything is read. A present key of the wrong type fails through the json exception. On any
// failure p may already be partly overwritten, and error names the reason.
bool ParsePassportScenario(const nlohmann::json& doc, PassportScenario& p, std::string& error) {
    static const std::vector<std::string> keys = {
        "stoken",       "ptoken",   "baiduid",        "poll_hold_ms",   "code_ttl_seconds",
        "expired_form", "exchange", "netdisk_stoken", "auth_incomplete"};
    if (!doc.is_object()) {
        error = "account.passport must be an object";
        return false;
    }
    for (const auto& [key, value] : doc.items())
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
            error = "account.passport: unknown key " + key;
            return false;
        }
    try {
        p.stoken = doc.value("stoken", p.stoken);
        p.ptoken = doc.value("ptoken", p.ptoken);
        p.baiduid = doc.value("baiduid", p.baiduid);
        p.pollHoldMs = doc.value("poll_hold_ms", p.pollHoldMs);
        p.codeTtlSeconds = doc.value("code_ttl_seconds", p.codeTtlSeconds);
        p.expiredForm = doc.value("expired_form", p.expiredForm);
        p.exchange = doc.value("exchange", p.exchange);
        p.netdiskStoken = doc.value("netdisk_stoken", p.netdiskStoken);
        p.authIncomplete = doc.value("auth_incomplete", p.authIncomplete);
    } catch (const nlohmann::json::exception& e) {
        error = std::string("account.passport: ") + e.what();
        return false;
    }
    auto oneOf = [](const std::string& v, std::initializer_list<const char*> allowed) {
        return std::any_of(allowed.begin(), allowed.end(), [&](const char* a) { return v == a; });
    };
    // poll_hold_ms must lie in 0..60000 and code_ttl_seconds must be at least 1. An empty stoken
    // is refused, but an empty ptoken or baiduid is accepted.
    if (!oneOf(p.expiredForm, {"errno", "status"}) ||
        !oneOf(p.exchange, {"ok", "refused", "risk"}) ||
        !oneOf(p.netdiskStoken, {"list", "auth", "wrong_list", "none"}) || p.pollHoldMs < 0 ||
        p.pollHoldMs > 60000 || p.codeTtlSeconds < 1 || p.stoken.empty()) {
        error = "account.passport: a value is out of range";
        return false;
    }
    return true;
}

const std::vector<std::string>& PassportFaultKinds() {
    // One function-local vector, built on the first call and returned by reference.
    static const std::vector<std::string> kinds = {"qr-code", "qr-poll", "qr-login", "qr-auth"};
    return kinds;
}

struct PassportSide::State {
    PassportAccount account;
    std::function<std::vector<Fault>(const std::string&, R)> enter;
    std::function<std::string()> baseUrl;

    // One issued QR code, keyed in codes by its sign. The phone sets scanned and confirmed, and
    // the matching Delivered flags record that a poll has already reported that step, so each step
    // goes out once.
    struct Code {
        std::string gid;
        Clock::time_point issued;
        bool scanned = false, scanDelivered = false;
        bool confirmed = false, confirmDelivered = false;
        bool expired = false;
        std::string v;  // the confirmation, exchanged once
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, Code> codes;  // by sign
    // Sign of the last code issued. The phone endpoints use it when the request names no sign.
    std::string newest;
    std::map<std::string, bool> tickets;  // plant tickets of the auth redirect, used once
    // Counts auth requests that passed the cookie and parameter checks, across all codes, and is
    // never reset.
    int authRequests = 0;

    // Answers a failing fault in place of the answer; true when one did.
    static bool Failed(W res, const std::vector<Fault>& faults) {
        // All delay faults sleep first, one after another, so their times add up. Then only the
        // first status fault answers, with a plain "server error" body. Other actions leave the
        // request to go on normally.
        for (const Fault& f : faults)
            if (f.action == "delay") std::this_thread::sleep_for(std::chrono::milliseconds(f.ms));
        for (const Fault& f : faults)
            if (f.action == "status") {
                res.status = f.status;
                res.set_content("server error", "text/plain");
                return true;
            }
        return false;
    }

    // Only the User-Agent prefix "Mozilla/" and the presence of a Referer are checked, not the
    // Referer's value.
    static bool FromBrowser(R req) {
        return req.get_header_value("User-Agent").rfind("Mozilla/", 0) == 0 &&
               !req.get_header_value("Referer").empty();
    }

    void GetQrCode(R req, W res) {
        auto faults = enter("qr-code", req);
        if (Failed(res, faults)) return;
        // The gid must be uppercase hex in UUID groups, with a 4 opening the third group and 7 or
        // 8 digits in the first. Anything else, or a wrong tpl or lp, gets errno 3.
        static const std::regex gidForm(
            "[0-9A-F]{7,8}-[0-9A-F]{4}-4[0-9A-F]{3}-[0-9A-F]{4}-[0-9A-F]{12}");
        ojson answer;
        if (!FromBrowser(req) || req.get_param_value("tpl") != "netdisk" ||
            req.get_param_value("lp") != "pc" ||
            !std::regex_match(req.get_param_value("gid"), gidForm)) {
            answer["errno"] = 3;
            answer["msg"] = "param error";
            return Jsonp(req, res, answer.dump());
        }
        // Older codes stay in the map and can still be polled and exchanged. newest moves to this
        // one.
        const std::string sign = RandomHex(32);
        {
            std::lock_guard lock(mutex);
            Code code;
            code.gid = req.get_param_value("gid");
            code.issued = Clock::now();
            codes[sign] = code;
            newest = sign;
        }
        answer["imgurl"] =
            baseUrl().substr(baseUrl().find("://") + 3) + "/v2/api/qrcode?sign=" + sign + "&lp=pc";
        answer["errno"] = 0;
        answer["sign"] = sign;
        answer["prompt"] = "请使用百度网盘App扫码登录";
        Jsonp(req, res, answer.dump());
    }

    // Once past the TTL the flag stays set. After the confirmation has been delivered, time no
    // longer expires the code, but an expire from the phone still does. Example: TTL 300, polled
    // 301 s after issue with no confirmation delivered, so the code is expired.
    bool Expired(Code& code) const {
        if (!code.confirmDelivered &&
            Clock::now() - code.issued > std::chrono::seconds(account.passport.codeTtlSeconds))
            code.expired = true;
        return code.expired;
    }

    void Unicast(R req, W res) {
        auto faults = enter("qr-poll", req);
        if (Failed(res, faults)) return;
        // The channel_id parameter carries the sign.
        const std::string sign = req.get_param_value("channel_id");
        // The deadline is fixed once, so however many wake-ups occur, a poll with no news is
        // answered about pollHoldMs after it arrived, plus any wait for the lock.
        const auto until = Clock::now() + std::chrono::milliseconds(account.passport.pollHoldMs);
        std::unique_lock lock(mutex);
        auto it = codes.find(sign);
        // Another listener's channel: nothing ever comes for it.
        const bool mine = it != codes.end() && it->second.gid == req.get_param_value("gid") &&
                          req.get_param_value("tpl") == "netdisk";
        ojson answer;
        // errno 1 is what a poll returns when the hold runs out with nothing new. A poll for a
        // channel that is not mine always ends this way.
        answer["errno"] = 1;
        for (;;) {
            if (mine) {
                Code& code = it->second;
                // Expiry is checked before confirmation, and confirmation before scan. A code
                // scanned and confirmed between two polls therefore reports status 0 first and the
                // scan's status 1 on a later poll. An expired code is reported at every poll,
                // since nothing marks expiry as delivered.
                if (Expired(code)) {
                    if (account.passport.expiredForm == "errno") {
                        answer["errno"] = 2;
                    } else {
                        answer["errno"] = 0;
                        answer["channel_v"] = R"({"status":-1})";
                    }
                    break;
                }
                if (code.confirmed && !code.confirmDelivered) {
                    code.confirmDelivered = true;
                    // Each confirmation gets a fresh v, which Exchange later looks for in the
                    // bduss parameter.
                    code.v = RandomHex(32);
                    answer["errno"] = 0;
                    answer["channel_v"] = R"({"status":0,"v":")" + code.v + R"("})";
                    break;
                }
                if (code.scanned && !code.scanDelivered) {
                    code.scanDelivered = true;
                    answer["errno"] = 0;
                    answer["channel_v"] = R"({"status":1})";
                    break;
                }
            }
            // Phone's notify_all wakes every waiting poll to re-check its code, and a spurious
            // wake-up just loops. A timeout ends the wait with the answer as it stands.
            if (changed.wait_until(lock, until) == std::cv_status::timeout) break;
        }
        // The answer is complete, so the lock is released before writing the response.
        lock.unlock();
        Jsonp(req, res, answer.dump());
    }

    void Exchange(R req, W res) {
        auto faults = enter("qr-login", req);
        if (Failed(res, faults)) return;
        ojson answer;
        // Fills code, errInfo and an empty data object. The answer then goes out single-quoted
        // inside the callback.
        auto refuse = [&](const std::string& code, const std::string& message) {
            answer["code"] = code;
            answer["errInfo"] = {{"no", code}, {"msg", message}};
            answer["data"] = ojson::object();
        };
        bool ok = false;
        {
            std::lock_guard lock(mutex);
            const std::string v = req.get_param_value("bduss");
            // An empty bduss never matches, so codes whose v is still empty, never confirmed or
            // already exchanged, cannot be hit by it.
            auto it = std::find_if(codes.begin(), codes.end(),
                                   [&](const auto& c) { return !v.empty() && c.second.v == v; });
            // Parameter errors (50001) are checked before the lookup and leave the confirmation
            // usable. The refused and risk outcomes clear v too, so any exchange that finds the
            // confirmation spends it.
            if (!FromBrowser(req) || req.get_param_value("tpl") != "netdisk" ||
                req.get_param_value("qrcode") != "1" ||
                req.get_param_value("loginVersion") != "v4") {
                refuse("50001", "参数错误");
            } else if (it == codes.end()) {
                refuse("50002", "二维码登录失败，请重新扫码");
            } else if (account.passport.exchange == "refused") {
                it->second.v.clear();
                refuse("50002", "二维码登录失败，请重新扫码");
            } else if (account.passport.exchange == "risk") {
                it->second.v.clear();
                refuse("400031", "为了你的账号安全，请验证手机号");
            } else {
                it->second.v.clear();  // used once
                ok = true;
            }
        }
        if (!ok) {
            res.set_content(req.get_param_value("callback") + "(" + SingleQuoted(answer) + ")",
                            "text/javascript");
            return;
        }
        const PassportScenario& p = account.passport;
        // stokenList is an HTML-escaped JSON array with one tb# entry. "list" adds the net-disk's
        // own stoken, "wrong_list" adds the passport's stoken instead, and "auth" and "none" add
        // nothing. For example, "list" gives
        // [&quot;tb#...&quot;,&quot;netdisk#<account.stoken>&quot;].
        std::string list = "[&quot;tb#" + RandomHex(16) + "&quot;";
        if (p.netdiskStoken == "list") list += ",&quot;netdisk#" + account.stoken + "&quot;";
        if (p.netdiskStoken == "wrong_list") list += ",&quot;netdisk#" + p.stoken + "&quot;";
        list += "]";
        answer["code"] = "110000";
        answer["errInfo"] = {{"no", "0"}, {"msg", ""}};
        answer["data"] = {{"session",
                           {{"bduss", account.bduss},
                            {"stoken", p.stoken},
                            {"ptoken", p.ptoken},
                            {"stokenList", list}}},
                          {"user", {{"displayname", "corvane_demo"}}}};
        // Each cookie is sent as its own Set-Cookie header. BDUSS and BAIDUID are set for the
        // whole parent domain, while STOKEN, PTOKEN and PASSID are set only for the passport host.
        for (const std::string& cookie :
             {"BDUSS=" + account.bduss + "; domain=.baidu.com; path=/; httponly",
              "STOKEN=" + p.stoken + "; domain=passport.baidu.com; path=/; httponly",
              "PTOKEN=" + p.ptoken + "; domain=passport.baidu.com; path=/; httponly",
              "PASSID=" + RandomHex(12) + "; domain=passport.baidu.com; path=/",
              "BAIDUID=" + p.baiduid + "; domain=.baidu.com; path=/"})
            res.set_header("Set-Cookie", cookie);
        res.set_content(req.get_param_value("callback") + "(" + SingleQuoted(answer) + ")",
                        "text/javascript");
    }

    // The passport's auth redirect: the next request, on the net-disk's host,
    // plants the net-disk's STOKEN.
    void Auth(R req, W res) {
        auto faults = enter("qr-auth", req);
        if (Failed(res, faults)) return;
        std::lock_guard lock(mutex);
        // A request without the account's BDUSS cookie or with wrong parameters is sent back to
        // the login page and does not count toward authIncomplete.
        if (CookieOf(req, "BDUSS") != account.bduss || req.get_param_value("tpl") != "netdisk" ||
            req.get_param_value("return_type") != "5") {
            res.status = 302;
            res.set_header("Location", baseUrl() + "/v2/?login");
            return;
        }
        // The count is post-incremented. With authIncomplete 1, the first passing request gets the
        // incomplete page and the second gets a ticket. With 0, every request gets a ticket.
        if (authRequests++ < account.passport.authIncomplete)
            return res.set_content("Auth Login Params Not Complete", "text/html");
        // Each successful auth mints a new ticket, and earlier unused tickets stay valid.
        const std::string ticket = RandomHex(24);
        tickets[ticket] = true;
        res.status = 302;
        res.set_header("Location", baseUrl() +
                                       "/rest/2.0/xpan/file?method=plantcookie&type=stoken&"
                                       "source=pcs&ticket=" +
                                       ticket);
    }

    void Plant(R req, W res) {
        std::lock_guard lock(mutex);
        auto ticket = tickets.find(req.get_param_value("ticket"));
        // The net-disk's host takes no passport cookies.
        if (ticket == tickets.end() || !ticket->second || CookieOf(req, "BDUSS") != account.bduss ||
            !CookieOf(req, "PTOKEN").empty()) {
            res.status = 403;
            return res.set_content(R"({"errno":-6})", "application/json");
        }
        ticket->second = false;
        // With "none" the redirect still succeeds but sets no STOKEN, leaving the client with only
        // the passport's.
        if (account.passport.netdiskStoken != "none")
            res.set_header("Set-Cookie",
                           "STOKEN=" + account.stoken + "; domain=pan.baidu.com; path=/; httponly");
        res.status = 302;
        res.set_header("Location", baseUrl() + "/disk/home");
    }

    // The phone.
    void Phone(R req, W res, const std::string& act) {
        std::lock_guard lock(mutex);
        std::string sign = req.get_param_value("sign");
        // Keys are 32 hex digits, so when no code has been issued yet the lookup fails and the
        // answer is 404.
        if (sign.empty()) sign = newest;
        auto it = codes.find(sign);
        if (it == codes.end()) {
            res.status = 404;
            return res.set_content("no such code\n", "text/plain");
        }
        Code& code = it->second;
        // Expiry is checked first, so an expired code answers 409 "expired" to every act, expire
        // included. Confirm before scan answers 409 "not scanned". A repeated scan succeeds but is
        // not reported again, since scanDelivered stays set.
        if (Expired(code) || (act == "confirm" && !code.scanned)) {
            res.status = 409;
            return res.set_content(code.expired ? "expired\n" : "not scanned\n", "text/plain");
        }
        if (act == "scan") code.scanned = true;
        if (act == "confirm") code.confirmed = true;
        if (act == "expire") code.expired = true;
        // Wakes every waiting poll, and each one re-checks its own code.
        changed.notify_all();
        res.set_content("ok " + sign + "\n", "text/plain");
    }
};

PassportSide::PassportSide(
    PassportAccount account,
    std::function<std::vector<Fault>(const std::string&, const httplib::Request&)> enter,
    std::function<std::string()> baseUrl)
    : state_(std::make_unique<State>()) {
    state_->account = std::move(account);
    state_->enter = std::move(enter);
    state_->baseUrl = std::move(baseUrl);
}

PassportSide::~PassportSide() = default;

void PassportSide::Register(httplib::Server& server) {
    // The handlers keep this raw State pointer, so the server must stop calling them before this
    // PassportSide is destroyed.
    State* st = state_.get();
    server.Get("/v2/api/getqrcode", [st](R req, W res) { st->GetQrCode(req, res); });
    server.Get("/channel/unicast", [st](R req, W res) { st->Unicast(req, res); });
    server.Get("/v3/login/main/qrbdusslogin", [st](R req, W res) { st->Exchange(req, res); });
    server.Get("/v3/login/api/auth/", [st](R req, W res) { st->Auth(req, res); });
    server.Get("/rest/2.0/xpan/file", [st](R req, W res) { st->Plant(req, res); });
    // Each phone act answers both GET and POST with the same handler.
    for (const char* act : {"scan", "confirm", "expire"}) {
        const std::string what = act;
        server.Get("/__phone/" + what, [st, what](R req, W res) { st->Phone(req, res, what); });
        server.Post("/__phone/" + what, [st, what](R req, W res) { st->Phone(req, res, what); });
    }
}

}  // namespace corvane::testing
