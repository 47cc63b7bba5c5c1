/*
 * Turns the service's JSON bodies into answer structs without throwing. Parse yields a null
 * document for anything but a JSON object, and each Parse function then returns its default answer
 * with parsed false. Otherwise parsed is set, and members are read through Member, Text, Integer,
 * SmallInt and Id, which turn missing or mistyped values into empty text or zero. Items serves
 * both listings and file metas, filtering keys while it parses, and Copies serves both transfer
 * and task answers.
 */
#include "account/disk_answers.h"

#include <algorithm>
#include <charconv>

#include <nlohmann/json.hpp>

namespace corvane {
namespace {

using json = nlohmann::json;

json Parse(std::string_view text) {
    // With allow_exceptions set to false, bad input becomes a discarded value instead of an
    // exception; that value, arrays and scalars all become null here.
    json doc = json::parse(text.begin(), text.end(), nullptr, false);
    return doc.is_object() ? doc : json();
}

// Returns null when object is not an object or lacks key. The pointer points into object and is
// valid only as long as object lives.
const json* Member(const json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Strings come back as they are and integers in decimal, so 42 gives "42". Floats, booleans, null,
// arrays and objects give an empty string.
std::string Text(const json& object, const char* key) {
    const json* v = Member(object, key);
    if (v == nullptr) return {};
    if (v->is_string()) return v->get<std::string>();
    if (v->is_number_unsigned()) return std::to_string(v->get<std::uint64_t>());
    if (v->is_number_integer()) return std::to_string(v->get<std::int64_t>());
    return {};
}

long long Integer(const json& object, const char* key) {
    const json* v = Member(object, key);
    if (v == nullptr) return 0;
    if (v->is_number_integer()) return v->get<long long>();
    // Clears the top bit so the cast cannot come out negative: 2^63 + 5 gives 5.
    if (v->is_number_unsigned())
        return static_cast<long long>(v->get<std::uint64_t>() & 0x7FFFFFFFFFFFFFFFull);
    if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
    if (v->is_number_float()) {
        // "1.7e+9": a whole number written as a float; anything else is no number.
        const double d = v->get<double>();
        // 1.7e9 gives 1700000000, while 1.5, NaN or anything beyond ±9e18 gives 0.
        return d > -9e18 && d < 9e18 && d == static_cast<double>(static_cast<long long>(d))
                   ? static_cast<long long>(d)
                   : 0;
    }
    if (v->is_string()) {
        const std::string s = v->get<std::string>();
        long long n = 0;
        // Reads a leading number and ignores the rest: "12ab" gives 12, while "abc", " 5" and "+5"
        // leave n at 0.
        std::from_chars(s.data(), s.data() + s.size(), n);
        return n;
    }
    return 0;
}

int SmallInt(const json& object, const char* key) {
    long long n = Integer(object, key);
    // Values beyond ±1e9 become 0 instead of being cut down to fit an int.
    if (n > 1'000'000'000LL || n < -1'000'000'000LL) return 0;
    return static_cast<int>(n);
}

// Negative numbers give 0, and a string must be all digits: "123" gives 123, while "12a" and ""
// give 0.
std::uint64_t Id(const json& object, const char* key) {
    const json* v = Member(object, key);
    if (v == nullptr) return 0;
    if (v->is_number_unsigned()) return v->get<std::uint64_t>();
    if (v->is_number_integer()) return v->get<std::int64_t>() < 0 ? 0 : v->get<std::uint64_t>();
    if (v->is_string()) {
        const std::string s = v->get<std::string>();
        std::uint64_t n = 0;
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
        return ec == std::errc() && end == s.data() + s.size() ? n : 0;
    }
    return 0;
}

std::vector<SavedCopy> Copies(const json* list) {
    std::vector<SavedCopy> copies;
    if (list == nullptr || !list->is_array()) return copies;
    for (const json& entry : *list) {
        if (!entry.is_object()) continue;
        SavedCopy copy;
        copy.from = Text(entry, "from");
        copy.fromFsId = Id(entry, "from_fs_id");
        copy.to = Text(entry, "to");
        copy.toFsId = Id(entry, "to_fs_id");
        // Entries with neither a target path nor a target id are dropped.
        if (!copy.to.empty() || copy.toFsId != 0) copies.push_back(std::move(copy));
    }
    return copies;
}

// Listings and file metas carry a dozen members per item (thumbnails,
// checksums, times): only those read below are kept while parsing.
bool KeptItemMember(const std::string& key) {
    static constexpr std::string_view kKept[] = {
        "errno", "list", "info", "fs_id", "path", "size", "isdir", "dlink", "server_filename"};
    for (std::string_view kept : kKept)
        if (key == kept) return true;
    return false;
}

DiskItemsAnswer Items(std::string_view text, const char* key) {
    DiskItemsAnswer answer;
    // The callback ignores depth, so the key filter applies at every level: any key outside the
    // list is dropped, with its value, wherever it appears.
    json doc = json::parse(
        text.begin(), text.end(),
        [](int /*depth*/, json::parse_event_t event, json& parsed) {
            return event != json::parse_event_t::key || KeptItemMember(parsed.get<std::string>());
        },
        false);
    // A failed parse leaves a discarded value, which is not an object and so becomes null here.
    if (!doc.is_object()) doc = json();
    if (doc.is_null()) return answer;
    answer.parsed = true;
    answer.errnoValue = SmallInt(doc, "errno");
    const json* list = Member(doc, key);
    if (list == nullptr || !list->is_array()) return answer;
    for (const json& entry : *list) {
        if (!entry.is_object()) continue;
        DiskItem item;
        item.fsId = Id(entry, "fs_id");
        item.path = Text(entry, "path");
        item.name = Text(entry, "server_filename");
        item.size = Id(entry, "size");
        // Only an isdir of exactly 1, or true, marks a folder.
        item.isdir = Integer(entry, "isdir") == 1;
        item.dlink = Text(entry, "dlink");
        answer.items.push_back(std::move(item));
    }
    return answer;
}

}  // namespace

WhoAmIAnswer ParseWhoAmI(std::string_view text) {
    WhoAmIAnswer answer;
    json doc = Parse(text);
    if (doc.is_null()) return answer;
    answer.parsed = true;
    answer.errnoValue = SmallInt(doc, "errno");
    const json* result = Member(doc, "result");
    if (result == nullptr || !result->is_object()) return answer;
    answer.loginstate = SmallInt(*result, "loginstate");
    answer.bdstoken = Text(*result, "bdstoken");
    answer.uk = Text(*result, "uk");
    answer.username = Text(*result, "username");
    return answer;
}

TransferAnswer ParseTransfer(std::string_view text) {
    TransferAnswer answer;
    json doc = Parse(text);
    if (doc.is_null()) return answer;
    answer.parsed = true;
    answer.errnoValue = SmallInt(doc, "errno");
    answer.showMsg = Text(doc, "show_msg");
    answer.targetFileNums = Integer(doc, "target_file_nums");
    answer.targetFileNumsLimit = Integer(doc, "target_file_nums_limit");
    const json* extra = Member(doc, "extra");
    answer.copies = Copies(extra ? Member(*extra, "list") : nullptr);
    // A task to poll: a task id that is neither empty nor 0, and no list.
    std::string task = Text(doc, "task_id");
    if (!task.empty() && task != "0" && answer.copies.empty()) answer.taskId = task;
    if (const json* info = Member(doc, "info"); info != nullptr && info->is_array()) {
        for (const json& entry : *info) {
            // A non-object entry, or one without errno, reads as 0 and is skipped. A failed item's
            // id is read from "fsid", not from "fs_id".
            int e = SmallInt(entry, "errno");
            if (e == 0) continue;
            answer.failed.push_back({Id(entry, "fsid"), Text(entry, "path"), e});
        }
    }
    return answer;
}

TaskAnswer ParseTaskQuery(std::string_view text) {
    TaskAnswer answer;
    json doc = Parse(text);
    if (doc.is_null()) return answer;
    answer.parsed = true;
    answer.errnoValue = SmallInt(doc, "errno");
    answer.taskErrno = SmallInt(doc, "task_errno");
    answer.status = Text(doc, "status");
    answer.copies = Copies(Member(doc, "list"));
    return answer;
}

DiskItemsAnswer ParseDiskList(std::string_view text) {
    return Items(text, "list");
}

DiskItemsAnswer ParseFileMetas(std::string_view text) {
    return Items(text, "info");
}

WriteAnswer ParseWrite(std::string_view text) {
    WriteAnswer answer;
    json doc = Parse(text);
    if (doc.is_null()) return answer;
    answer.parsed = true;
    answer.errnoValue = SmallInt(doc, "errno");
    answer.path = Text(doc, "path");
    answer.taskId = Text(doc, "taskid");
    // Only the first nonzero errno in info is kept, and later failures are not counted.
    if (const json* info = Member(doc, "info"); info != nullptr && info->is_array()) {
        for (const json& entry : *info) {
            int e = SmallInt(entry, "errno");
            if (e != 0) {
                answer.firstItemErrno = e;
                break;
            }
        }
    }
    return answer;
}

int ParseHostErrorCode(std::string_view text) {
    json doc = Parse(text);
    // Gives 0 both when error_code is absent and when the body is not a JSON object.
    if (doc.is_null()) return 0;
    return SmallInt(doc, "error_code");
}

AccountHealthAnswer ParseAccountHealth(std::string_view text) {
    AccountHealthAnswer answer;
    json doc = Parse(text);
    if (doc.is_null()) return answer;
    answer.parsed = true;
    answer.errnoValue = SmallInt(doc, "errno");
    const json* anti = Member(doc, "anti");
    if (anti == nullptr || !anti->is_object()) return answer;
    // Numbers, strings or booleans: whatever is not zero, empty or false bans.
    const json* status = Member(*anti, "ban_status");
    if (status != nullptr) {
        if (status->is_string()) {
            const std::string s = status->get<std::string>();
            answer.restricted = !s.empty() && s != "0" && s != "false";
        } else if (status->is_number_float()) {
            answer.restricted = status->get<double>() != 0;
        } else {
            // Booleans go through Integer, which maps true to 1, and a null ban_status reads as 0.
            answer.restricted = Integer(*anti, "ban_status") != 0;
        }
    }
    // Negative end times and ban counts are clamped to 0.
    answer.endTime = std::max(0LL, Integer(*anti, "end_time"));
    answer.reason = Text(*anti, "ban_msg");
    // ban_reason is read only when ban_msg is missing or empty.
    if (answer.reason.empty()) answer.reason = Text(*anti, "ban_reason");
    answer.banTimes = std::max(0LL, Integer(*anti, "ban_times"));
    return answer;
}

bool IsRateLimited(std::string_view text) {
    json doc = Parse(text);
    if (doc.is_null()) return false;
    // Either field set to 31034 counts as rate-limited, whichever of the two the host fills in.
    return SmallInt(doc, "errno") == 31034 || SmallInt(doc, "error_code") == 31034;
}

}  // namespace corvane
