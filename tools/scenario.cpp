/*
 * Turns scenario JSON into a Scenario. Unknown members at any level are errors. Absent members
 * keep Scenario's defaults, or a generated share's when "generate" is given. Every error comes
 * back as an empty optional plus a message saying where it arose. Items given without an fs_id are
 * then numbered clear of the ids that were given. File contents are never stored: FileBytes
 * derives any byte range from the fs_id alone, ListFiles flattens the item tree into paths, and
 * Manifest hashes each listed file with SHA-256 into lines of a hex digest, two spaces and the
 * local path.
 */
#include <openssl/evp.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tools/share_service.h"
#include "tools/today_flavour.h"

#include "tools/account_service.h"

namespace corvane::testing {
namespace {

using nlohmann::json;

// Stops at the first unknown key in the object's iteration order and names it in error.
bool CheckKeys(const json& object, const std::set<std::string>& known, const std::string& where,
               std::string* error) {
    for (const auto& [key, value] : object.items()) {
        if (!known.count(key)) {
            *error = where + ": unknown member \"" + key + "\"";
            return false;
        }
    }
    return true;
}

// Recursive: where grows by each parent's name, e.g. items[0]/docs for a child of docs. isdir
// defaults to true exactly when children is present, and an explicit value wins. fs_id 0, the
// default, means an id is assigned later. Wrong types throw json exceptions that ParseScenario
// catches.
bool ParseItem(const json& node, const std::string& where, ScenarioItem* item, std::string* error) {
    if (!node.is_object()) {
        *error = where + ": an item must be an object";
        return false;
    }
    if (!CheckKeys(node, {"name", "size", "fs_id", "path", "isdir", "children", "lists_itself"},
                   where, error))
        return false;
    if (!node.contains("name") || !node["name"].is_string()) {
        *error = where + ": \"name\" (a string) is required";
        return false;
    }
    item->name = node["name"].get<std::string>();
    item->size = node.value("size", std::uint64_t{0});
    item->fs_id = node.value("fs_id", std::uint64_t{0});
    item->path = node.value("path", std::string());
    item->isdir = node.value("isdir", node.contains("children"));
    item->listsItself = node.value("lists_itself", false);
    if (node.contains("children")) {
        const json& children = node["children"];
        if (!children.is_array()) {
            *error = where + ": \"children\" must be an array";
            return false;
        }
        for (std::size_t i = 0; i < children.size(); ++i) {
            ScenarioItem child;
            // Stops at the first bad child, whose error already carries its full path.
            if (!ParseItem(children[i], where + "/" + item->name, &child, error)) return false;
            item->children.push_back(std::move(child));
        }
    }
    return true;
}

// Depth-first, each parent before its children. An item with fs_id 0 gets the lowest id at or
// after *next that is not in used. Example: with used {100000000000001} and next at that value,
// the first such item gets 100000000000002 and next becomes 100000000000003.
void NumberItems(std::vector<ScenarioItem>& items, std::uint64_t* next,
                 std::set<std::uint64_t>& used) {
    for (auto& item : items) {
        if (item.fs_id == 0) {
            while (used.count(*next)) ++*next;
            item.fs_id = (*next)++;
        }
        used.insert(item.fs_id);
        NumberItems(item.children, next, used);
    }
}

void CollectIds(const std::vector<ScenarioItem>& items, std::set<std::uint64_t>& ids) {
    for (const auto& item : items) {
        // Zero is skipped because it marks an id still to be assigned.
        if (item.fs_id) ids.insert(item.fs_id);
        CollectIds(item.children, ids);
    }
}

std::optional<Scenario> Fail(std::string* error, std::string message) {
    // error may be null, and the message is then dropped.
    if (error) *error = std::move(message);
    return std::nullopt;
}

std::uint64_t SplitMix(std::uint64_t x) {
    // Mixes one 64-bit input into a 64-bit output with wrapping arithmetic. Equal inputs always
    // give equal outputs, which keeps FileBytes repeatable.
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// The sharer's first folder is not part of the local tree.
std::string LocalPath(const std::string& path) {
    // For example, "/share/docs/a.txt" gives "docs/a.txt", and "/a.txt", with no second component,
    // gives "a.txt".
    std::string rest = path;
    if (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
    auto slash = rest.find('/');
    return slash == std::string::npos ? rest : rest.substr(slash + 1);
}

}  // namespace

std::optional<Scenario> ParseScenario(const std::string& jsonText, std::string* error) {
    // With exceptions off, bad syntax yields a discarded value instead of throwing.
    json doc = json::parse(jsonText, nullptr, false);
    if (doc.is_discarded()) return Fail(error, "scenario is not valid JSON");
    if (!doc.is_object()) return Fail(error, "scenario must be a JSON object");
    std::string message;
    if (!CheckKeys(doc,
                   {"description",
                    "surl",
                    "root",
                    "tokens",
                    "password",
                    "sekey",
                    "wrong_password_errno",
                    "access_captcha",
                    "access_captcha_after",
                    "download_captcha",
                    "page_missing_loads",
                    "link_missing",
                    "page_charset",
                    "throttle_bytes_per_second",
                    "items",
                    "generate",
                    "faults",
                    "flavour",
                    "page_form",
                    "visitor_uk",
                    "dead_page",
                    "sign_expiry",
                    "account"},
                   "scenario", &message))
        return Fail(error, message);
    // Wrong types in value() or get() and required members missing under at() throw
    // json::exception, which is caught at the end.
    try {
        Scenario s;
        // generate is applied first so every later member can override its defaults. Items given
        // alongside are appended after the generated top folder.
        if (doc.contains("generate")) {
            const json& g = doc["generate"];
            if (!CheckKeys(g, {"folders", "files_per_folder", "file_size"}, "generate", &message))
                return Fail(error, message);
            int folders = g.at("folders").get<int>();
            int files = g.at("files_per_folder").get<int>();
            // The product is taken as long, so the file total is capped at ten million: 1000
            // folders of 10000 files pass, 1000 of 10001 fail.
            if (folders < 0 || files < 0 || folders * static_cast<long>(files) > 10'000'000)
                return Fail(error, "generate: counts out of range");
            s = GenerateShare(folders, files, g.value("file_size", std::uint64_t{1024}));
        }
        s.surl = doc.value("surl", s.surl);
        s.root = doc.value("root", s.root);
        if (s.surl.empty()) return Fail(error, "surl must not be empty");
        if (doc.contains("tokens")) {
            const json& t = doc["tokens"];
            if (!CheckKeys(t, {"uk", "shareid", "sign", "timestamp", "bdstoken"}, "tokens",
                           &message))
                return Fail(error, message);
            s.uk = t.value("uk", s.uk);
            s.shareid = t.value("shareid", s.shareid);
            s.sign = t.value("sign", s.sign);
            s.timestamp = t.value("timestamp", s.timestamp);
            s.bdstoken = t.value("bdstoken", s.bdstoken);
        }
        // These stay strings but must be 1 to 19 decimal digits. For example, "12a" or a 20-digit
        // value fails.
        for (const std::string* number : {&s.uk, &s.shareid, &s.timestamp})
            if (number->empty() || number->size() > 19 ||
                number->find_first_not_of("0123456789") != std::string::npos)
                return Fail(error, "tokens: uk, shareid and timestamp must be decimal numbers");
        s.password = doc.value("password", s.password);
        s.sekey = doc.value("sekey", s.sekey);
        s.wrongPasswordErrno = doc.value("wrong_password_errno", s.wrongPasswordErrno);
        s.accessCaptcha = doc.value("access_captcha", s.accessCaptcha);
        // Defaults to 0, not to the scenario's own value. A positive count also needs a non-empty
        // access_captcha.
        s.accessCaptchaAfter = doc.value("access_captcha_after", 0);
        if (s.accessCaptchaAfter < 0 || (s.accessCaptchaAfter > 0 && s.accessCaptcha.empty()))
            return Fail(error,
                        "access_captcha_after: a count of verifications, with access_captcha");
        if (doc.contains("download_captcha")) {
            const json& c = doc["download_captcha"];
            if (!CheckKeys(c, {"at", "answer", "forever"}, "download_captcha", &message))
                return Fail(error, message);
            // "at" counts downloads from 1 and defaults to the first.
            s.downloadCaptchaAt = c.value("at", 1);
            s.downloadCaptcha = c.value("answer", std::string());
            s.downloadCaptchaForever = c.value("forever", false);
            if (s.downloadCaptchaAt < 1)
                return Fail(error, "download_captcha: \"at\" counts from 1");
        }
        s.pageMissingLoads = doc.value("page_missing_loads", 0);
        s.linkMissing = doc.value("link_missing", false);
        s.pageCharset = doc.value("page_charset", s.pageCharset);
        if (s.pageCharset != "utf-8" && s.pageCharset != "gbk")
            return Fail(error, "page_charset must be \"utf-8\" or \"gbk\"");
        s.throttleBytesPerSecond = doc.value("throttle_bytes_per_second", std::uint64_t{0});
        s.flavour = doc.value("flavour", s.flavour);
        if (s.flavour != "old" && s.flavour != "today")
            return Fail(error, "flavour must be \"old\" or \"today\"");
        s.pageForm = doc.value("page_form", s.pageForm);
        if (!today::IsPageForm(s.pageForm))
            return Fail(error, "page_form: unknown form " + s.pageForm);
        s.visitorUk = doc.value("visitor_uk", s.visitorUk);
        s.deadPage = doc.value("dead_page", s.deadPage);
        if (!s.deadPage.empty() && !today::IsDeadPage(s.deadPage))
            return Fail(error, "dead_page: unknown state " + s.deadPage);
        if (doc.contains("sign_expiry")) {
            const json& e = doc["sign_expiry"];
            if (!CheckKeys(e, {"seconds", "requests"}, "sign_expiry", &message))
                return Fail(error, message);
            s.signExpirySeconds = e.value("seconds", 0);
            s.signExpiryRequests = e.value("requests", 0);
        }
        // The test is on presence in the document, so even a value equal to the default needs
        // "flavour": "today".
        if (s.flavour != "today" &&
            (doc.contains("page_form") || doc.contains("dead_page") || doc.contains("sign_expiry")))
            return Fail(error, "page_form, dead_page and sign_expiry need \"flavour\": \"today\"");
        if (doc.contains("items")) {
            if (!doc["items"].is_array()) return Fail(error, "items must be an array");
            for (std::size_t i = 0; i < doc["items"].size(); ++i) {
                ScenarioItem item;
                if (!ParseItem(doc["items"][i], "items[" + std::to_string(i) + "]", &item,
                               &message))
                    return Fail(error, message);
                s.items.push_back(std::move(item));
            }
        }
        if (doc.contains("account")) {
            auto account = std::make_shared<AccountScenario>();
            if (!ParseAccountScenario(doc["account"], *account, message))
                return Fail(error, message);
            s.account = std::move(account);
        }
        if (doc.contains("faults")) {
            // The share's own fault kinds plus the account's. Each fault needs "on" and "action",
            // which at() reads. nth defaults to 0, count to 1 and status to 500. Kind and action
            // are checked only after every field has been read.
            std::set<std::string> kinds = {"page", "verify",        "captcha", "image",
                                           "list", "download-link", "file",    "tplconfig"};
            kinds.insert(AccountFaultKinds().begin(), AccountFaultKinds().end());
            static const std::set<std::string> actions = {
                "reset", "truncate", "delay",      "status", "errno_last",
                "pad",   "errno",    "task_errno", "clash",  "expire_sekey"};
            for (const json& f : doc["faults"]) {
                if (!CheckKeys(f,
                               {"on", "nth", "count", "action", "ms", "status", "bytes", "errno"},
                               "faults", &message))
                    return Fail(error, message);
                Fault fault;
                fault.on = f.at("on").get<std::string>();
                fault.action = f.at("action").get<std::string>();
                fault.nth = f.value("nth", 0);
                fault.count = f.value("count", 1);
                fault.ms = f.value("ms", 0);
                fault.status = f.value("status", 500);
                fault.bytes = f.value("bytes", std::size_t{0});
                fault.errnoValue = f.value("errno", 0);
                if (!kinds.count(fault.on)) return Fail(error, "faults: unknown kind " + fault.on);
                if (!actions.count(fault.action))
                    return Fail(error, "faults: unknown action " + fault.action);
                s.faults.push_back(fault);
            }
        }
        // Given ids are gathered from the whole tree first, so assigned ids avoid them even when
        // they appear later in the walk.
        std::set<std::uint64_t> used;
        CollectIds(s.items, used);
        std::uint64_t next = 100000000000001ull;
        NumberItems(s.items, &next, used);
        return s;
    } catch (const json::exception& e) {
        return Fail(error, std::string("scenario: ") + e.what());
    }
}

std::optional<Scenario> LoadScenarioFile(const std::string& path, std::string* error) {
    // The whole file is read into memory unchanged, then parsed.
    std::ifstream in(path, std::ios::binary);
    if (!in) return Fail(error, "cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    auto scenario = ParseScenario(text.str(), error);
    // The path is prefixed only when the read succeeded and parsing failed, e.g. "s.json: surl
    // must not be empty". A read failure already names the path.
    if (!scenario && error) *error = path + ": " + *error;
    return scenario;
}

std::string BundledScenarioPath(const std::string& name) {
    // Joins the bundled scenario directory and the name with a slash. The name is not checked.
    return std::string(CORVANE_SCENARIO_DIR) + "/" + name;
}

// Builds one "generated" top folder. Names are padded to four digits by taking 10000 + index and
// dropping its first digit, so folder 7 is "folder0007" and file 12 is "file0012.bin".
Scenario GenerateShare(int folders, int filesPerFolder, std::uint64_t fileSize) {
    Scenario s;
    ScenarioItem top;
    top.name = "generated";
    top.isdir = true;
    for (int f = 0; f < folders; ++f) {
        ScenarioItem folder;
        folder.name = "folder" + std::to_string(10000 + f).substr(1);
        folder.isdir = true;
        for (int n = 0; n < filesPerFolder; ++n) {
            ScenarioItem file;
            file.name = "file" + std::to_string(10000 + n).substr(1) + ".bin";
            file.size = fileSize;
            folder.children.push_back(std::move(file));
        }
        top.children.push_back(std::move(folder));
    }
    s.items.push_back(std::move(top));
    // A fresh, empty set suffices because every generated id is 0. ParseScenario later only
    // records these ids, since they are no longer 0.
    std::set<std::uint64_t> used;
    std::uint64_t next = 100000000000001ull;
    NumberItems(s.items, &next, used);
    return s;
}

// Each 8-byte block of a file is one SplitMix word of the fs_id and block index, and its bytes are
// taken lowest first. Any range can thus be produced without the bytes before it, and chunked
// reads concatenate to the same bytes as one read. Example: offset 10, length 3 uses block 1,
// bytes 2 to 4.
std::string FileBytes(std::uint64_t fs_id, std::uint64_t offset, std::uint64_t length) {
    std::string out;
    out.reserve(length);
    std::uint64_t block = offset / 8;
    std::uint64_t word = SplitMix(fs_id * 0x100000001B3ull + block);
    for (std::uint64_t pos = offset; pos < offset + length; ++pos) {
        // The word is recomputed only on crossing into the next 8-byte block.
        if (pos / 8 != block) {
            block = pos / 8;
            word = SplitMix(fs_id * 0x100000001B3ull + block);
        }
        out.push_back(static_cast<char>(word >> (8 * (pos % 8))));
    }
    return out;
}

std::vector<ScenarioFile> ListFiles(const Scenario& scenario) {
    std::vector<ScenarioFile> files;
    std::function<void(const std::vector<ScenarioItem>&, const std::string&)> walk =
        [&](const std::vector<ScenarioItem>& items, const std::string& parent) {
            for (const auto& item : items) {
                // An explicit path replaces the built one, and its children build on it.
                // Directories add no entry, so an empty directory contributes nothing.
                std::string path = item.path.empty() ? parent + "/" + item.name : item.path;
                if (item.isdir)
                    walk(item.children, path);
                else
                    files.push_back({path, LocalPath(path), item.fs_id, item.size});
            }
        };
    // A root of "/" becomes "" so paths start with a single slash: item a.txt gives "/a.txt" under
    // "/" and "/share/a.txt" under "/share".
    walk(scenario.items, scenario.root == "/" ? "" : scenario.root);
    return files;
}

std::string Manifest(const Scenario& scenario) {
    std::string out;
    for (const auto& file : ListFiles(scenario)) {
        // One digest context per file, freed by the unique_ptr's deleter.
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
        EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
        constexpr std::uint64_t kChunk = 1 << 20;
        // Hashed in 1 MiB pieces so memory stays bounded for large files. A zero-size file feeds
        // nothing and gets the digest of empty input.
        for (std::uint64_t at = 0; at < file.size; at += kChunk) {
            std::string chunk = FileBytes(file.fs_id, at, std::min(kChunk, file.size - at));
            EVP_DigestUpdate(ctx.get(), chunk.data(), chunk.size());
        }
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(ctx.get(), digest, &length);
        static const char* hex = "0123456789abcdef";
        // Each digest byte becomes two lowercase hex digits, high nibble first.
        for (unsigned int i = 0; i < length; ++i) {
            out.push_back(hex[digest[i] >> 4]);
            out.push_back(hex[digest[i] & 15]);
        }
        out += "  " + file.localPath + "\n";
    }
    return out;
}

}  // namespace corvane::testing
