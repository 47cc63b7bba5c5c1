/*
 * Cuts the account cookie out of pasted text. Each line is read either as a tab-separated
 * cookies.txt line or as a header of NAME=value items separated by ";", and every pair is
 * collected with a host rank. Only names in kKept with plain ASCII values survive, and the
 * best-ranked value for each name wins. The passport-only and net-disk-only name sets show when
 * the paste came from the wrong page. Checks for BDUSS, STOKEN and size then either refuse with a
 * message or join the kept pairs into one header value.
 */
#include "account/cookie_filter.h"

#include <algorithm>
#include <array>
#include <vector>

namespace corvane {
namespace {

// What the net-disk pages themselves send; everything else is tracking or
// belongs to other hosts and only makes the header large (or answers -6).
constexpr std::array<std::string_view, 9> kKept = {
    "BDUSS",  "BDUSS_BFESS", "STOKEN",   "BAIDUID",   "BAIDUID_BFESS",
    "PANPSC", "PANWEB",      "ndut_fmt", "csrfToken",
};

// Cookies that only the passport host sets: a header holding them and none of
// the net-disk host's own was copied on the wrong page.
constexpr std::array<std::string_view, 5> kPassportOnly = {"UBI", "HOSUPPORT", "pplogid",
                                                           "USERNAMETYPE", "SAVEUSERID"};
// Names that only the net-disk host sets; together with kPassportOnly they mark a paste copied
// from the passport page.
constexpr std::array<std::string_view, 4> kPanOnly = {"PANWEB", "PANPSC", "csrfToken", "ndut_fmt"};

// Only cookies.txt lines carry a domain; header items keep the default rank of 1.
struct Pair {
    std::string name, value;
    int rank = 1;  // 2 the net-disk host, 1 any other, 0 the passport host
};

// Also strips '\r', since lines are split on '\n' alone and Windows line ends leave it behind.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Only s is lowered, so prefix must be given in lower case: "Cookie:" in s matches the prefix
// "cookie:", but an upper-case prefix never matches.
bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    return true;
}

// Accepts printable ASCII with no space, ';', ',', '"' or '\\'. A value like "abc-123_=" passes;
// an empty value, or one with a space or a non-ASCII byte, does not.
bool PlainValue(std::string_view v) {
    if (v.empty()) return false;
    return std::all_of(v.begin(), v.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u > 0x20 && u < 0x7F && c != ';' && c != ',' && c != '"' && c != '\\';
    });
}

template <std::size_t N>
bool In(const std::array<std::string_view, N>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Keeps empty parts. "a;;b" gives a, an empty part and b; "a;" gives a and an empty last part;
// empty text gives one empty part.
std::vector<std::string_view> Split(std::string_view text, std::string_view separators) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find_first_of(separators, start);
        if (end == std::string_view::npos) end = text.size();
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Browsers hand some values over in double quotes (RT="z=1&dm=..."); the
// quotes are not part of the value.
std::string Unquoted(std::string_view value) {
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    return std::string(value);
}

// Strips the "#HttpOnly_" marker that cookies.txt puts before HttpOnly domains, then any leading
// dots, so "#HttpOnly_.pan.baidu.com" ranks 2. The comparison after that is case-sensitive.
int DomainRank(std::string_view domain) {
    if (StartsWithNoCase(domain, "#httponly_")) domain.remove_prefix(10);
    while (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
    if (domain == "pan.baidu.com") return 2;
    if (domain == "passport.baidu.com") return 0;
    return 1;
}

// A cookies.txt line: domain, subdomains flag, path, secure, expiry, name, value.
bool ReadNetscapeLine(std::string_view line, Pair& pair) {
    auto fields = Split(line, "\t");
    // A line with a tab but not exactly seven fields is dropped whole, and is not read as a
    // header.
    if (fields.size() != 7) return false;
    pair.name = std::string(Trim(fields[5]));
    pair.value = Unquoted(Trim(fields[6]));
    pair.rank = DomainRank(Trim(fields[0]));
    return true;
}

AccountCookie Refuse(std::string message) {
    AccountCookie result;
    result.error = std::move(message);
    return result;
}

}  // namespace

AccountCookie FilterAccountCookie(std::string_view pasted) {
    std::vector<Pair> pairs;
    std::vector<std::string> allNames;
    for (std::string_view line : Split(pasted, "\n")) {
        if (line.find('\t') != std::string_view::npos) {
            Pair pair;
            if (ReadNetscapeLine(line, pair)) {
                allNames.push_back(pair.name);
                pairs.push_back(std::move(pair));
            }
            continue;
        }
        line = Trim(line);
        // Removes the seven characters of "Cookie:" in any letter case; the space after it is
        // removed by the Trim of each item.
        if (StartsWithNoCase(line, "cookie:")) line.remove_prefix(7);
        for (std::string_view entry : Split(line, ";")) {
            entry = Trim(entry);
            const std::size_t equals = entry.find('=');
            // "=value": an item without a name is no cookie of anyone's.
            if (equals == std::string_view::npos || Trim(entry.substr(0, equals)).empty()) continue;
            Pair pair;
            pair.name = std::string(Trim(entry.substr(0, equals)));
            pair.value = Unquoted(Trim(entry.substr(equals + 1)));
            allNames.push_back(pair.name);
            pairs.push_back(std::move(pair));
        }
    }
    if (pairs.empty())
        return Refuse(
            "没有找到 Cookie：请粘贴浏览器里 pan.baidu.com 的 Cookie（至少含 BDUSS 和 STOKEN）");

    // Asks whether any pasted name, kept or not, is in the given set.
    auto has = [&](auto& names) {
        return std::any_of(allNames.begin(), allNames.end(),
                           [&](const std::string& n) { return In(names, n); });
    };
    // A paste counts as a passport-page copy only if it holds passport-only names and none of the
    // net-disk-only names.
    const bool passportCopy = has(kPassportOnly) && !has(kPanOnly);

    // Best-ranked value per kept name; equal ranks keep the first, except
    // that two STOKEN values of the same rank cannot be told apart.
    std::vector<Pair> kept;
    bool stokenConflict = false, passportStoken = false;
    for (Pair& pair : pairs) {
        // Items that fail the name or value test are skipped before ranking, so a copy with a bad
        // value can neither displace a good one nor conflict with it.
        if (!In(kKept, pair.name) || !PlainValue(pair.value)) continue;
        // A passport STOKEN is never kept; it only changes the refusal message when no other
        // STOKEN is found.
        if (pair.name == "STOKEN" && pair.rank == 0) {
            passportStoken = true;
            continue;
        }
        auto it = std::find_if(kept.begin(), kept.end(),
                               [&](const Pair& k) { return k.name == pair.name; });
        // For example, BAIDUID from .baidu.com (rank 1) followed by BAIDUID from .pan.baidu.com
        // (rank 2) keeps the second. Two header STOKENs, both rank 1, with different values set
        // the conflict flag instead.
        if (it == kept.end()) {
            kept.push_back(std::move(pair));
        } else if (pair.rank > it->rank) {
            *it = std::move(pair);
        } else if (pair.rank == it->rank && pair.name == "STOKEN" && pair.value != it->value) {
            stokenConflict = true;
        }
    }
    auto find = [&](std::string_view name) {
        return std::find_if(kept.begin(), kept.end(),
                            [&](const Pair& k) { return k.name == name; });
    };
    // Either BDUSS form is enough. The refusals are checked in this order, so the first problem
    // found is the one reported.
    if (find("BDUSS") == kept.end() && find("BDUSS_BFESS") == kept.end())
        return Refuse("Cookie 缺少 BDUSS：请登录 pan.baidu.com 后重新复制 Cookie");
    if (find("STOKEN") == kept.end()) {
        if (passportStoken)
            return Refuse(
                "Cookie 里的 STOKEN 属于 passport.baidu.com，网盘不认：请在 pan.baidu.com "
                "页面复制 Cookie");
        return Refuse(
            "Cookie 缺少 STOKEN：请在 pan.baidu.com 页面复制完整的 Cookie（STOKEN 不是 bdstoken）");
    }
    if (stokenConflict)
        return Refuse("Cookie 含两个不同的 STOKEN：请只复制 pan.baidu.com 页面的 Cookie");
    if (passportCopy)
        return Refuse(
            "这是 passport.baidu.com 页面的 Cookie，其中的 STOKEN 对网盘无效：请在 pan.baidu.com "
            "页面复制 Cookie");

    AccountCookie result;
    // The output follows the order in which the kept names first appeared, since a better value
    // replaces its entry in place.
    for (const Pair& pair : kept) {
        if (!result.cookie.empty()) result.cookie += "; ";
        result.cookie += pair.name + "=" + pair.value;
    }
    // Measured on the joined text, separators included.
    if (result.cookie.size() > kMaxAccountCookieBytes)
        return Refuse("Cookie 太长：请只粘贴 pan.baidu.com 的 Cookie");
    result.ok = true;
    return result;
}

}  // namespace corvane
