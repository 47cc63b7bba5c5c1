#include "share/share_link.h"

#include "support/encoding.h"

namespace corvane {
namespace {

bool IsBlankAt(std::string_view text, size_t i, size_t& width) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f') {
        width = 1;
        return true;
    }
    // U+3000 (full-width space) and U+00A0 (no-break space).
    if (text.compare(i, 3, "\xE3\x80\x80") == 0) {
        width = 3;
        return true;
    }
    if (text.compare(i, 2, "\xC2\xA0") == 0) {
        width = 2;
        return true;
    }
    return false;
}

std::string WithoutBlanks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        size_t width = 0;
        if (IsBlankAt(text, i, width)) {
            i += width;
        } else {
            out += text[i++];
        }
    }
    return out;
}

bool IsAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsIdChar(char c) {
    return IsAlnum(c) || c == '-' || c == '_';
}

// Characters a pasted address may hold; the first other one ends it.
bool IsUrlChar(char c) {
    static constexpr std::string_view kMarks = "-._~:/?#[]@!$&'()*+,;=%";
    return IsAlnum(c) || kMarks.find(c) != std::string_view::npos;
}

std::string RunOf(std::string_view text, size_t from, bool (*accept)(char)) {
    size_t end = from;
    while (end < text.size() && accept(text[end])) ++end;
    return std::string(text.substr(from, end - from));
}

// The value of key in a query ("a=1&key=v"), up to the next "&"; false when absent.
bool QueryValue(std::string_view query, std::string_view key, std::string_view& value) {
    while (!query.empty()) {
        const size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        if (pair.size() > key.size() && pair.starts_with(key) && pair[key.size()] == '=') {
            value = pair.substr(key.size() + 1);
            return true;
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return false;
}

}  // namespace

ShareLinkParts ParseShareLink(std::string_view pastedText) {
    ShareLinkParts parts;
    const std::string text = WithoutBlanks(pastedText);
    size_t start = text.find("https://");
    const size_t plain = text.find("http://");
    if (start == std::string::npos || (plain != std::string::npos && plain < start)) start = plain;
    if (start == std::string::npos) {
        parts.link = text;
        return parts;
    }
    size_t end = start;
    while (end < text.size() && IsUrlChar(text[end])) ++end;
    parts.link = text.substr(start, end - start);
    const std::string_view link = parts.link;

    const size_t schemeEnd = link.find("://") + 3;
    const size_t hostEnd = std::min(link.find_first_of("/?#", schemeEnd), link.size());
    const std::string_view origin = link.substr(0, hostEnd);
    std::string_view rest = link.substr(hostEnd);
    std::string_view fragment;
    if (const size_t hash = rest.find('#'); hash != std::string_view::npos) {
        fragment = rest.substr(hash + 1);
        rest = rest.substr(0, hash);
    }
    std::string_view query;
    std::string_view path = rest;
    if (const size_t mark = rest.find('?'); mark != std::string_view::npos) {
        query = rest.substr(mark + 1);
        path = rest.substr(0, mark);
    }

    std::string_view value;
    if (path.starts_with("/s/1")) {
        parts.surl = RunOf(path, 4, IsIdChar);
    } else if ((path == "/share/init" || path == "/share/init/") &&
               QueryValue(query, "surl", value)) {
        parts.surl = RunOf(value, 0, IsIdChar);
    }
    if (!parts.surl.empty()) {
        parts.pageUrl = std::string(origin) + "/s/1" + parts.surl;
        parts.initUrl = std::string(origin) + "/share/init?surl=" + parts.surl;
    }

    if (QueryValue(query, "pwd", value)) parts.password = RunOf(value, 0, IsAlnum);
    if (parts.password.empty()) {
        // The share button's text: "提取码: abcd" (either colon) after the link.
        static constexpr std::string_view kCode = "提取码";
        size_t at = text.find(kCode, end);
        if (at == std::string::npos) at = text.find(kCode);
        if (at != std::string::npos) {
            at += kCode.size();
            if (text.compare(at, 1, ":") == 0) {
                at += 1;
            } else if (text.compare(at, 3, "\xEF\xBC\x9A") == 0) {  // "："
                at += 3;
            }
            parts.password = RunOf(text, at, IsAlnum);
        }
    }

    for (std::string_view key : {std::string_view("list/path="), std::string_view("dir/path=")}) {
        if (fragment.starts_with(key)) {
            std::string_view encoded = fragment.substr(key.size());
            encoded = encoded.substr(0, encoded.find('&'));
            parts.subfolder = UrlDecode(encoded, true);
            if (parts.subfolder == "/") parts.subfolder.clear();
            break;
        }
    }
    return parts;
}

}  // namespace corvane
