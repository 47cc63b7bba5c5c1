/*
 * Turns the text of an aria2 JSON-RPC answer into plain structs without throwing. Parse first
 * checks that the body is a JSON object, and each public reader then looks for an "error" member
 * before a "result" member. ReadAria2Answer keeps a string result or a fault. ReadAria2StatusBatch
 * needs the multicall result to be an array of exactly the expected length, and hands each entry
 * to ReadStatus, which tells a wrapped result from a bare fault. Number and State read aria2's
 * string-encoded fields, and turn anything malformed into 0 or Unknown.
 */
#include "download/aria2_rpc_reader.h"

#include <charconv>

#include <nlohmann/json.hpp>

namespace corvane {
namespace {

using json = nlohmann::json;

std::optional<json> Parse(std::string_view body, std::string& error) {
    // The fourth argument, false, turns off exceptions: a malformed body gives a discarded value
    // instead, which is checked next.
    json document = json::parse(body.begin(), body.end(), nullptr, false);
    if (document.is_discarded()) {
        error = "答案不是 JSON";
        return std::nullopt;
    }
    if (!document.is_object()) {
        error = "答案不是 JSON 对象";
        return std::nullopt;
    }
    return document;
}

// Returns nullopt only when the error member is not an object; a missing or mistyped code leaves
// 0, and a missing message leaves it empty.
std::optional<Aria2Fault> ReadFault(const json& value) {
    if (!value.is_object()) return std::nullopt;
    Aria2Fault fault;
    if (auto code = value.find("code"); code != value.end() && code->is_number_integer()) {
        const auto n = code->get<std::int64_t>();
        // Codes outside -100000..100000 become 0, so a huge number never overflows the int; for
        // example, 5000000000 is stored as 0.
        fault.code = n > -100000 && n < 100000 ? static_cast<int>(n) : 0;
    }
    if (auto message = value.find("message"); message != value.end() && message->is_string())
        fault.message = message->get<std::string>();
    return fault;
}

// aria2 sends its numbers as decimal strings; a missing or malformed one is 0.
std::int64_t Number(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return 0;
    if (it->is_number_integer()) return it->get<std::int64_t>();
    if (!it->is_string()) return 0;
    const std::string& text = it->get_ref<const std::string&>();
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A partial parse such as "12abc", an out-of-range value and a negative value all give 0, so a
    // length or speed is never negative; "-5" gives 0.
    if (ec != std::errc() || end != text.data() + text.size() || value < 0) return 0;
    return value;
}

// A missing, non-string or unfamiliar status is Unknown, which FillStatus treats as no change of
// state.
Aria2State State(const json& object) {
    auto it = object.find("status");
    if (it == object.end() || !it->is_string()) return Aria2State::Unknown;
    const std::string& s = it->get_ref<const std::string&>();
    if (s == "active") return Aria2State::Active;
    if (s == "waiting") return Aria2State::Waiting;
    if (s == "paused") return Aria2State::Paused;
    if (s == "error") return Aria2State::Error;
    if (s == "complete") return Aria2State::Complete;
    if (s == "removed") return Aria2State::Removed;
    return Aria2State::Unknown;
}

Aria2TaskStatus ReadStatus(const json& entry) {
    Aria2TaskStatus status;
    // A call that succeeded is wrapped in a one-element array, a fault is not.
    if (entry.is_object()) {
        status.fault = ReadFault(entry);
        return status;
    }
    if (!entry.is_array() || entry.size() != 1) {
        status.fault = Aria2Fault{0, "状态格式不对"};
        return status;
    }
    // Another call's result ("OK" of a removal) carries no state.
    if (!entry[0].is_object()) return status;
    const json& s = entry[0];
    status.state = State(s);
    status.totalLength = Number(s, "totalLength");
    status.completedLength = Number(s, "completedLength");
    status.downloadSpeed = Number(s, "downloadSpeed");
    const std::int64_t code = Number(s, "errorCode");
    // An error code of 1000 or more becomes 1 before it is narrowed to int; for example,
    // "4000000000" is stored as 1.
    status.errorCode = code < 1000 ? static_cast<int>(code) : 1;
    if (auto message = s.find("errorMessage"); message != s.end() && message->is_string())
        status.errorMessage = message->get<std::string>();
    return status;
}

}  // namespace

Aria2Answer ReadAria2Answer(std::string_view body) {
    Aria2Answer answer;
    const auto document = Parse(body, answer.error);
    if (!document) return answer;
    // An error member wins over any result, and a well-formed fault still counts as a valid
    // answer, with result left empty.
    if (auto error = document->find("error"); error != document->end()) {
        answer.fault = ReadFault(*error);
        if (!answer.fault) {
            answer.error = "错误对象格式不对";
            return answer;
        }
        answer.valid = true;
        return answer;
    }
    auto result = document->find("result");
    if (result == document->end()) {
        answer.error = "答案既无 result 也无 error";
        return answer;
    }
    // A non-string result, such as an object or a number, is accepted but leaves result empty.
    if (result->is_string()) answer.result = result->get<std::string>();
    answer.valid = true;
    return answer;
}

Aria2StatusBatch ReadAria2StatusBatch(std::string_view body, std::size_t expected) {
    Aria2StatusBatch batch;
    const auto document = Parse(body, batch.error);
    if (!document) return batch;
    if (auto error = document->find("error"); error != document->end()) {
        batch.fault = ReadFault(*error);
        batch.valid = batch.fault.has_value();
        if (!batch.valid) batch.error = "错误对象格式不对";
        return batch;
    }
    auto result = document->find("result");
    if (result == document->end() || !result->is_array()) {
        batch.error = "批量答案不是数组";
        return batch;
    }
    // Entries are matched to calls by position, so a batch of any other length cannot be paired
    // and is rejected whole.
    if (result->size() != expected) {
        batch.error = "批量答案的条数不对";
        return batch;
    }
    batch.entries.reserve(expected);
    for (const json& entry : *result) batch.entries.push_back(ReadStatus(entry));
    batch.valid = true;
    return batch;
}

bool IsUnknownGid(const Aria2Fault& fault) {
    // The daemon's message text is searched for this phrase; the fault's code is not looked at.
    return fault.message.find("is not found") != std::string::npos;
}

bool IsUnauthorized(const Aria2Fault& fault) {
    // Only an exact match of the whole message counts.
    return fault.message == "Unauthorized";
}

}  // namespace corvane
