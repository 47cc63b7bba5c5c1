#include "share/share_link.h"

#include <algorithm>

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
    if (path.starts_with("/s/1") || path.starts_with("/e/1")) {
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

namespace {

// The domains the service's own hosts end in.
constexpr std::string_view kServiceDomains[] = {"baidu.com"};

struct Address {
    std::string scheme;
    std::string host;  // lower-case
    std::string port;  // empty when not given
    std::string path;  // from the first "/" up to "?" or "#"
    bool userPart = false;
};

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SplitAddress(std::string_view text, Address& out) {
    const size_t scheme = text.find("://");
    if (scheme == std::string_view::npos || scheme == 0) return false;
    out.scheme.clear();
    for (char c : text.substr(0, scheme)) out.scheme += Lower(c);
    const size_t hostAt = scheme + 3;
    const size_t hostEnd = std::min(text.find_first_of("/?#", hostAt), text.size());
    std::string_view authority = text.substr(hostAt, hostEnd - hostAt);
    out.userPart = authority.find('@') != std::string_view::npos;
    std::string_view host = authority;
    out.port.clear();
    // "[::1]:8080": the port follows the bracket.
    const size_t bracket = authority.rfind(']');
    const size_t colon = authority.rfind(':');
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
        host = authority.substr(0, colon);
        out.port = std::string(authority.substr(colon + 1));
    }
    out.host.clear();
    for (char c : host) out.host += Lower(c);
    std::string_view rest = text.substr(hostEnd);
    out.path = std::string(rest.substr(0, rest.find_first_of("?#")));
    return true;
}

// Letters, digits, dots and hyphens, or a bracketed IPv6 address: anything
// else (a "%2e" say) a URL parser may read as another host than ours.
bool IsPlainHost(std::string_view host) {
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        return host.find_first_not_of("0123456789abcdef:.", 1) == host.size() - 1;
    return !host.empty() &&
           host.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.-") == std::string::npos;
}

bool IsServiceHost(std::string_view host) {
    for (std::string_view domain : kServiceDomains) {
        if (host == domain) return true;
        if (host.size() > domain.size() && host.ends_with(domain) &&
            host[host.size() - domain.size() - 1] == '.')
            return true;
    }
    return false;
}

// True when host stops inside a name of the service's domain: "pan.baidu",
// "pan.bai". Such a host is a text prefix, never a host to ask.
bool CutInsideServiceName(std::string_view host) {
    for (std::string_view domain : kServiceDomains) {
        for (size_t n = 1; n < domain.size(); ++n) {
            const std::string_view part = domain.substr(0, n);
            if (host == part ||
                (host.size() > n && host.ends_with(part) && host[host.size() - n - 1] == '.'))
                return true;
        }
    }
    return false;
}

bool HasControlCharacter(std::string_view text) {
    for (unsigned char c : text) {
        // Tab, line breaks and form feeds are blanks a paste may carry; they are dropped.
        if (c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') continue;
        if (c < 0x20 || c == 0x7F) return true;
    }
    return false;
}

}  // namespace

std::string LinkHost(std::string_view address) {
    Address parts;
    if (!SplitAddress(address, parts) || parts.userPart) return {};
    return parts.host;
}

bool LinkMatchesPrefix(std::string_view link, std::string_view prefix) {
    Address want;
    if (!SplitAddress(prefix, want)) {
        // Not an address (an empty prefix, say): the old rule, a text prefix.
        return link.starts_with(prefix);
    }
    Address got;
    if (!SplitAddress(link, got) || got.userPart || !IsPlainHost(got.host)) return false;
    if (got.scheme != want.scheme) return false;
    if (!want.port.empty() && got.port != want.port) return false;
    if (!got.path.starts_with(want.path)) return false;
    // A host part cut inside a name names the service's hosts that start with it.
    if (CutInsideServiceName(want.host))
        return got.host.starts_with(want.host) && IsServiceHost(got.host);
    return got.host == want.host;
}

LinkProblem CheckShareLink(std::string_view pastedText, const ShareLinkParts& parts,
                           std::string_view password, std::string_view prefix) {
    if (HasControlCharacter(pastedText)) return LinkProblem::kControlCharacter;
    // What ParseShareLink found no address in comes back as the whole text.
    if (!parts.link.starts_with("https://") && !parts.link.starts_with("http://"))
        return LinkProblem::kNoLink;
    if (!LinkMatchesPrefix(parts.link, prefix)) return LinkProblem::kForeignHost;
    if (parts.surl.empty()) return LinkProblem::kNoId;
    if (parts.surl.size() > kMaxShareIdLength) return LinkProblem::kIdTooLong;
    if (password.size() > kMaxPasswordLength) return LinkProblem::kPasswordTooLong;
    return LinkProblem::kNone;
}

}  // namespace corvane
