#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// Internal to JsonDocument: parsing of script object literals as data.
namespace corvane::json_literal {

// Deepest nesting of objects and arrays accepted; the JSON parser recurses.
inline constexpr size_t kMaxDepth = 512;

// Rewrites a script literal (unquoted or numeric member names, single-quoted
// strings, trailing commas, comments, script string escapes) into strict JSON
// text in out. False for text that is not such a literal or nests too deep.
// Linear in the length of text; text must already be valid UTF-8.
bool ToStrictJson(std::string_view text, std::string& out);

// ToStrictJson and then the JSON parser. Invalid UTF-8 becomes U+FFFD first.
// False (value untouched) when the text is not a literal.
bool Parse(std::string_view text, nlohmann::ordered_json& value);

}  // namespace corvane::json_literal
