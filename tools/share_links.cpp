// The listing, the signs, the link requests and the file host of the local
// share service.

#include "tools/share_state.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "support/encoding.h"
#include "tools/service_text.h"

namespace corvane::testing {
namespace {

using namespace service_text;
using ojson = nlohmann::ordered_json;

}  // namespace

// Checks run in a fixed order: share identity by uk and shareid, then the sekey cookie for a
// password share, then the folder; only then is a page of sorted children built.
void LocalShareService::State::HandleList(const httplib::Request& req, httplib::Response& res) {
    auto faults = Enter("list", req);
    // Without a '?', find gives npos, npos + 1 wraps to 0, and the whole target is parsed as the
    // query.
    auto query =
        ParseForm(req.target.substr(std::min(req.target.size(), req.target.find('?') + 1)));
    ojson answer;
    // folders is keyed by the dir value; an absent dir looks up the empty string.
    auto folder = folders.find(FormValue(query, "dir"));
    if (FormValue(query, "uk") != scenario.uk || FormValue(query, "shareid") != scenario.shareid) {
        answer = Errno(2, "unknown share");
    } else if (!scenario.password.empty() && !HasSekeyCookie(req)) {
        answer = Errno(-9);
    } else if (folder == folders.end()) {
        // Today a path that is not an item's own answers 2.
        answer = scenario.Today() ? Errno(2, "") : Errno(-9, "no such folder");
    } else {
        // A missing, non-numeric or non-positive page becomes 1, since atol returns 0 on junk.
        long page = std::max(1L, std::atol(FormValue(query, "page").c_str()));
        bool present = false;
        std::string numText = FormValue(query, "num", &present);
        // An absent num means 100; a given one is clamped to 1..100 in the Today flavour or
        // 1..1000 otherwise, so num=500 gives 100 in the Today flavour.
        long num = present
                       ? std::clamp(std::atol(numText.c_str()), 1L, scenario.Today() ? 100L : 1000L)
                       : 100;
        bool desc = FormValue(query, "desc") == "1";
        std::vector<Node> children;
        for (const auto& child : folder->second.item->children)
            children.push_back(items.at(child.fs_id));
        // A folder marked listsItself appears among its own children.
        if (folder->second.item->listsItself) children.push_back(folder->second);
        // Sorts by name bytes only; stable_sort keeps children with equal names in their stored
        // order.
        std::stable_sort(children.begin(), children.end(), [desc](const Node& a, const Node& b) {
            return desc ? a.item->name > b.item->name : a.item->name < b.item->name;
        });
        ojson list = ojson::array();
        // With page=3 and num=100, entries 200..299 are sent; a page past the end gives an empty
        // list with errno 0.
        std::size_t first = static_cast<std::size_t>(page - 1) * num;
        for (std::size_t i = first; i < children.size() && i < first + num; ++i)
            list.push_back(ItemJson(children[i], false));
        answer = Errno(0);
        // Success answers carry no err_msg field.
        answer.erase("err_msg");
        answer["guid_info"] = "";
        answer["list"] = list;
    }
    Reply(req, res, faults, JsonAnswer(answer, faults), "application/json");
}

void LocalShareService::State::HandleTplconfig(const httplib::Request& req,
                                               httplib::Response& res) {
    // Outside the Today flavour this route is answered by HandleOther.
    if (!scenario.Today()) return HandleOther(req, res);
    auto faults = Enter("tplconfig", req);
    ojson answer;
    // The surl parameter must carry a leading "1" before the scenario's surl.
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
            // n is the count of signs plus one. The sign is 40 hex characters: 16 from the surl
            // hash, 16 for n and 8 from the timestamp hash.
            const std::uint64_t n = signs.size() + 1;
            sign = Hex64(Fnv1a(scenario.surl + ":" + std::to_string(n))) + Hex64(n) +
                   Hex64(Fnv1a(timestamp)).substr(0, 8);
            // Keeps the wall-clock timestamp text for matching, steady time for expiry and a use
            // count starting at 0.
            signs[sign] = {timestamp, std::chrono::steady_clock::now(), 0};
        }
        answer = Errno(0);
        answer.erase("err_msg");
        answer["data"]["sign"] = sign;
        answer["data"]["timestamp"] = std::stoll(timestamp);
    }
    Reply(req, res, faults, JsonAnswer(answer, faults), "application/json");
}

// Returns 0 to accept, else the errno to answer. A missing Referer gives 112 before any lookup, an
// unknown sign or a different timestamp gives 113, and an expired sign gives 112. A limit of 0
// disables that check.
int LocalShareService::State::TodaySignErrno(const httplib::Request& req) {
    if (req.get_header_value("Referer").empty()) return 112;
    std::lock_guard lock(mutex);
    auto it = signs.find(req.get_param_value("sign"));
    if (it == signs.end() || it->second.timestamp != req.get_param_value("timestamp")) return 113;
    IssuedSign& sign = it->second;
    const bool tooOld =
        scenario.signExpirySeconds > 0 && std::chrono::steady_clock::now() - sign.issued >=
                                              std::chrono::seconds(scenario.signExpirySeconds);
    const bool usedUp =
        scenario.signExpiryRequests > 0 && sign.served >= scenario.signExpiryRequests;
    if (tooOld || usedUp) return 112;
    // Only accepted requests count; with signExpiryRequests=2 the first two pass and the third
    // gets 112.
    ++sign.served;
    return 0;
}

// Checks run in order: sign, then form identity, fid_list, sekey and the download captcha gate;
// the first failure decides the errno, and only then is the link list built.
ojson LocalShareService::State::LinkAnswer(const httplib::Request& req) {
    if (scenario.Today()) {
        if (const int signErrno = TodaySignErrno(req); signErrno != 0) return Errno(signErrno, "");
    } else if (req.get_param_value("sign") != scenario.sign ||
               req.get_param_value("timestamp") != scenario.timestamp) {
        return Errno(2, "bad sign or timestamp");
    }
    auto form = ParseForm(req.body);
    if (FormValue(form, "uk") != scenario.uk || FormValue(form, "primaryid") != scenario.shareid ||
        FormValue(form, "product") != "share")
        return Errno(2, "bad uk, primaryid or product");
    // The parse does not throw; bad text gives a discarded value, which fails is_array.
    nlohmann::json ids = nlohmann::json::parse(FormValue(form, "fid_list"), nullptr, false);
    if (!ids.is_array() || ids.empty()) return Errno(2, "bad fid_list");
    std::vector<const Node*> files;
    for (const auto& id : ids) {
        // Negative, fractional or string ids are refused; the parser reads non-negative integers
        // as unsigned.
        if (!id.is_number_unsigned()) return Errno(2, "bad fid_list");
        auto it = items.find(id.get<std::uint64_t>());
        // A directory id is refused the same way as an unknown one.
        if (it == items.end() || it->second.item->isdir) return Errno(-3, "no such file");
        files.push_back(&it->second);
    }
    if (!scenario.password.empty()) {
        nlohmann::json extra = nlohmann::json::parse(FormValue(form, "extra"), nullptr, false);
        // The sekey from extra must equal Sekey() exactly; in the Today flavour a mismatch answers
        // 118.
        if (!extra.is_object() || !extra.contains("sekey") || !extra["sekey"].is_string() ||
            extra["sekey"].get<std::string>() != Sekey())
            return scenario.Today() ? Errno(118, "") : Errno(2, "bad extra");
    }
    {
        std::lock_guard lock(mutex);
        // Every request reaching this point is counted under the mutex. From the
        // downloadCaptchaAt-th request on, each one needs a right captcha until one succeeds.
        int n = ++linkRequests;
        if (scenario.downloadCaptchaAt > 0 && n >= scenario.downloadCaptchaAt &&
            !downloadCaptchaSolved) {
            std::string vcodeStr = FormValue(form, "vcode_str");
            auto captcha = captchas.find(vcodeStr);
            // The vcode_str must be issued for "share", or "pan" outside the Today flavour, and
            // the input must match case-insensitively. downloadCaptchaForever makes every attempt
            // wrong.
            bool right =
                !scenario.downloadCaptchaForever && captcha != captchas.end() &&
                (captcha->second == "share" || (!scenario.Today() && captcha->second == "pan")) &&
                EqualsIgnoreCase(FormValue(form, "vcode_input"), scenario.downloadCaptcha);
            if (!right) return Errno(-20);
            // After one success the gate stays open for every later request.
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
        // Each dlink points back at this service's /file/<fs_id> route, with the URL-encoded name
        // as fin.
        entry["dlink"] = BaseUrl() + "/file/" + std::to_string(node->item->fs_id) +
                         "?fin=" + UrlEncode(node->item->name);
        list.push_back(entry);
    }
    answer["list"] = list;
    return answer;
}

void LocalShareService::State::HandleLink(const httplib::Request& req, httplib::Response& res) {
    auto faults = Enter("download-link", req);
    Reply(req, res, faults, JsonAnswer(LinkAnswer(req), faults), "application/json");
}

void LocalShareService::State::HandleFile(const httplib::Request& req, httplib::Response& res) {
    auto faults = Enter("file", req);
    // The id comes from the route's first capture; non-numeric text gives 0.
    std::uint64_t id = std::strtoull(req.matches[1].str().c_str(), nullptr, 10);
    auto it = items.find(id);
    if (it == items.end() || it->second.item->isdir) {
        res.status = 404;
        res.set_content("not found", "text/plain");
        return;
    }
    // When this returns true the response has already been written by a fault.
    if (ApplyFailingFaults(req, res, faults, false)) return;
    const bool truncate = std::any_of(faults.begin(), faults.end(),
                                      [](const Fault& f) { return f.action == "truncate"; });
    std::uint64_t size = it->second.item->size;
    std::uint64_t rate = scenario.throttleBytesPerSecond;
    // The provider runs after this method returns, so the lambda captures values and a pointer to
    // the shared stopping flag rather than locals by reference.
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
            // Returning false ends the transfer; a shutdown cuts any stream in progress.
            if (stop->load()) return false;
            // With truncate, only the first half is sent: for size 1000, bytes 0..499, then the
            // stream stops short of Content-Length.
            if (truncate && offset >= size / 2) return false;
            std::uint64_t chunk = std::min<std::uint64_t>(length, 64 * 1024);
            // A chunk of rate/20 bytes, at least 1, then a sleep of chunk/rate seconds: rate
            // 100000 gives 5000-byte chunks every 50 ms.
            if (rate) chunk = std::min<std::uint64_t>(chunk, std::max<std::uint64_t>(rate / 20, 1));
            if (truncate) chunk = std::min<std::uint64_t>(chunk, size / 2 - offset);
            std::string data = FileBytes(id, offset, chunk);
            if (!sink.write(data.data(), data.size())) return false;
            if (rate)
                std::this_thread::sleep_for(std::chrono::microseconds(chunk * 1'000'000 / rate));
            return true;
        });
}

}  // namespace corvane::testing
