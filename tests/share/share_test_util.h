#pragma once

// Helpers of the share tests: query parsing and log id checks; canned
// answers come from a LocalServer with one handler.

#include <map>
#include <string>
#include <string_view>

#include "support/encoding.h"
#include "tests/common/local_server.h"

namespace corvane::testing {

inline std::string Base64Decode(std::string_view text) {
    static constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
        if (c == '=') break;
        const size_t value = kAlphabet.find(c);
        if (value == std::string_view::npos) return "<invalid>";
        bits = (bits << 6) | static_cast<unsigned>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

inline bool AllDigits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// 44 Base64 characters of a 13-digit time stamp, "." and 19 digits.
inline bool IsLogId(std::string_view logId) {
    if (logId.size() != 44) return false;
    const std::string plain = Base64Decode(logId);
    return plain.size() == 33 && AllDigits(plain.substr(0, 13)) && plain[13] == '.' &&
           AllDigits(plain.substr(14));
}

// "a=1&b=%2F" -> {a: "1", b: "/"}; a key met twice keeps its first value.
inline std::multimap<std::string, std::string> ParseForm(std::string_view text) {
    std::multimap<std::string, std::string> out;
    while (!text.empty()) {
        const size_t amp = text.find('&');
        const std::string_view pair = text.substr(0, amp);
        const size_t eq = pair.find('=');
        out.emplace(UrlDecode(pair.substr(0, eq)),
                    eq == std::string_view::npos ? "" : UrlDecode(pair.substr(eq + 1)));
        if (amp == std::string_view::npos) break;
        text.remove_prefix(amp + 1);
    }
    return out;
}

inline std::string FormValue(std::string_view text, const std::string& key) {
    const auto form = ParseForm(text);
    const auto it = form.find(key);
    return it == form.end() ? "<missing>" : it->second;
}

}  // namespace corvane::testing
