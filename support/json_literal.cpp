#include "support/json_literal.h"

#include <vector>

#include "support/encoding.h"

namespace corvane::json_literal {
namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool IsIdentStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
}

bool IsIdentPart(char c) {
    return IsIdentStart(c) || (c >= '0' && c <= '9');
}

bool IsNumberPart(char c) {
    return (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E';
}

int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads n hex digits at text[i]; -1 when they are not there.
long ReadHex(std::string_view text, size_t i, size_t n) {
    if (i + n > text.size()) return -1;
    long v = 0;
    for (size_t k = 0; k < n; ++k) {
        const int d = Hex(text[i + k]);
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

void AppendEscapedUnit(std::string& out, long unit) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\u";
    out.push_back(kHex[(unit >> 12) & 15]);
    out.push_back(kHex[(unit >> 8) & 15]);
    out.push_back(kHex[(unit >> 4) & 15]);
    out.push_back(kHex[unit & 15]);
}

// Copies the string literal at text[i] (quote ' or ") as a JSON string and
// moves i past it. Script escapes become JSON ones; a lone surrogate escape,
// which the JSON parser refuses, becomes U+FFFD.
bool CopyString(std::string_view text, size_t& i, std::string& out) {
    const char quote = text[i++];
    out.push_back('"');
    while (i < text.size()) {
        const char c = text[i];
        if (c == quote) {
            ++i;
            out.push_back('"');
            return true;
        }
        if (c == '\n' || c == '\r') return false;  // unterminated
        if (c != '\\') {
            if (c == '"') {
                out += "\\\"";
            } else if (static_cast<unsigned char>(c) < 0x20) {
                AppendEscapedUnit(out, static_cast<unsigned char>(c));
            } else {
                out.push_back(c);
            }
            ++i;
            continue;
        }
        if (i + 1 >= text.size()) return false;
        const char e = text[i + 1];
        i += 2;
        switch (e) {
            case 'n':
            case 't':
            case 'r':
            case 'b':
            case 'f':
            case '\\':
            case '/':
            case '"':
                out.push_back('\\');
                out.push_back(e);
                break;
            case 'v':
                out += "\\u000b";
                break;
            case '0':
                out += "\\u0000";
                break;
            case '\r':
                if (i < text.size() && text[i] == '\n') ++i;  // line continuation
                break;
            case '\n':
                break;
            case 'x': {
                const long v = ReadHex(text, i, 2);
                if (v < 0) return false;
                AppendEscapedUnit(out, v);
                i += 2;
                break;
            }
            case 'u': {
                long v = ReadHex(text, i, 4);
                if (v < 0) return false;
                i += 4;
                if (v >= 0xD800 && v <= 0xDBFF) {
                    const long low = text.substr(i, 2) == "\\u" ? ReadHex(text, i + 2, 4) : -1;
                    if (low >= 0xDC00 && low <= 0xDFFF) {
                        AppendEscapedUnit(out, v);
                        v = low;
                        i += 6;
                    } else {
                        v = 0xFFFD;
                    }
                } else if (v >= 0xDC00 && v <= 0xDFFF) {
                    v = 0xFFFD;
                }
                AppendEscapedUnit(out, v);
                break;
            }
            default:
                // Any other escaped character stands for itself.
                if (static_cast<unsigned char>(e) < 0x20) {
                    AppendEscapedUnit(out, static_cast<unsigned char>(e));
                } else {
                    out.push_back(e);
                }
        }
    }
    return false;
}

// Skips a comment at text[i] if there is one; false for an unterminated one.
bool SkipComment(std::string_view text, size_t& i, bool& skipped) {
    skipped = false;
    if (text[i] != '/' || i + 1 >= text.size()) return true;
    if (text[i + 1] == '/') {
        const size_t end = text.find('\n', i + 2);
        i = end == std::string_view::npos ? text.size() : end + 1;
        skipped = true;
    } else if (text[i + 1] == '*') {
        const size_t end = text.find("*/", i + 2);
        if (end == std::string_view::npos) return false;
        i = end + 2;
        skipped = true;
    }
    return true;
}

}  // namespace

bool ToStrictJson(std::string_view text, std::string& out) {
    out.clear();
    out.reserve(text.size() + text.size() / 16);
    std::vector<char> open;  // '{' or '[' of every container not yet closed
    bool pendingComma = false;
    bool expectKey = false;
    size_t i = 0;
    if (text.starts_with("\xEF\xBB\xBF")) i = 3;  // byte order mark
    while (i < text.size()) {
        const char c = text[i];
        if (IsSpace(c)) {
            ++i;
            continue;
        }
        bool skipped;
        if (!SkipComment(text, i, skipped)) return false;
        if (skipped) continue;

        // A comma goes out only once something other than a closing bracket
        // follows it: that drops trailing commas.
        if (pendingComma) {
            if (c != '}' && c != ']') out.push_back(',');
            pendingComma = false;
        }
        switch (c) {
            case '{':
            case '[':
                if (open.size() >= kMaxDepth) return false;
                open.push_back(c);
                out.push_back(c);
                expectKey = c == '{';
                ++i;
                continue;
            case '}':
            case ']':
                if (open.empty() || open.back() != (c == '}' ? '{' : '[')) return false;
                open.pop_back();
                out.push_back(c);
                expectKey = false;
                ++i;
                continue;
            case ',':
                if (open.empty()) return false;
                pendingComma = true;
                expectKey = open.back() == '{';
                ++i;
                continue;
            case ':':
                out.push_back(':');
                expectKey = false;
                ++i;
                continue;
            case '"':
            case '\'':
                if (!CopyString(text, i, out)) return false;
                continue;
            default:
                break;
        }
        size_t end = i;
        if (IsIdentStart(c)) {
            while (end < text.size() && IsIdentPart(text[end])) ++end;
        } else if (IsNumberPart(c)) {
            while (end < text.size() && (IsNumberPart(text[end]) || IsIdentPart(text[end]))) ++end;
        } else {
            return false;
        }
        const std::string_view word = text.substr(i, end - i);
        if (expectKey) {
            // Member names are identifiers or numbers; neither holds a quote.
            out.push_back('"');
            out.append(word);
            out.push_back('"');
        } else if (IsIdentStart(c) && word != "true" && word != "false" && word != "null") {
            return false;  // a variable or a call: not data
        } else {
            out.append(word);
        }
        i = end;
    }
    return open.empty();
}

namespace {

// Whether the parser may take the text as it is: no container lies deeper
// than limit (brackets inside strings not counted), and no NUL byte, at
// which the parser would stop as if the text ended there.
bool FitForParser(std::string_view text, size_t limit) {
    size_t depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\0') return false;
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (++depth > limit) return false;
        } else if ((c == '}' || c == ']') && depth > 0) {
            --depth;
        }
    }
    return true;
}

}  // namespace

bool Parse(std::string_view text, nlohmann::ordered_json& value) {
    // Strict JSON in valid UTF-8, as the service's API answers are, means
    // the same to the parser as its strict form: it skips the two copies.
    if (FitForParser(text, kMaxDepth)) {
        auto parsed = nlohmann::ordered_json::parse(text, nullptr, false);
        if (!parsed.is_discarded()) {
            value = std::move(parsed);
            return true;
        }
    }
    const std::string valid = ToValidUtf8(text);
    std::string strict;
    if (!ToStrictJson(valid, strict)) return false;
    auto parsed = nlohmann::ordered_json::parse(strict, nullptr, false);
    if (parsed.is_discarded()) return false;
    value = std::move(parsed);
    return true;
}

}  // namespace corvane::json_literal
