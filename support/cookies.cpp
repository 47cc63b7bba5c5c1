/*
 * Merges cookie texts made of "name=value" entries. MergeCookies drives the other functions. It
 * strips spaces from both texts and splits them on ";". The new entries go first, followed by each
 * old entry whose name no new entry carries. Entries ending in "=deleted" are dropped, the rest
 * are joined with "; ", and exact duplicates are removed. CookieName and HasCookieNamed compare
 * names, and Split, RemoveSpaces and TrimSpaces do the text work.
 */
#include "support/cookies.h"

#include <unordered_set>

namespace corvane {
namespace {

constexpr std::string_view kIdeographicSpace = "\xE3\x80\x80";  // U+3000
constexpr std::string_view kDeletedMark = "=deleted";

// Removes ASCII and ideographic spaces anywhere in the text, not only at the ends: "a = 1" becomes
// "a=1".
std::string RemoveSpaces(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (text[i] == ' ') {
            ++i;
        } else if (text.substr(i, kIdeographicSpace.size()) == kIdeographicSpace) {
            i += kIdeographicSpace.size();
        } else {
            out.push_back(text[i++]);
        }
    }
    return out;
}

std::string_view TrimSpaces(std::string_view text) {
    // Strips either kind of space from either end, one at a time and in any mix, until neither end
    // holds one.
    for (;;) {
        if (text.starts_with(' ')) {
            text.remove_prefix(1);
        } else if (text.starts_with(kIdeographicSpace)) {
            text.remove_prefix(kIdeographicSpace.size());
        } else if (text.ends_with(' ')) {
            text.remove_suffix(1);
        } else if (text.ends_with(kIdeographicSpace)) {
            text.remove_suffix(kIdeographicSpace.size());
        } else {
            return text;
        }
    }
}

// Empty pieces between separators are entries; the empty piece after a final
// separator is not, so "a=1;" and "" hold one and no entries.
std::vector<std::string_view> Split(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> pieces;
    if (text.empty()) return pieces;
    if (separator.empty()) {
        pieces.push_back(text);
        return pieces;
    }
    // With separator "; ", "a=1; b=2" gives "a=1" and "b=2". "a=1; ; b=2" gives an empty middle
    // piece as well.
    size_t start = 0;
    for (;;) {
        size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            if (start < text.size()) pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
}

}  // namespace

std::string CookieName(std::string_view entry) {
    // With no "=", find returns npos and substr(0, npos) keeps the whole entry.
    return std::string(TrimSpaces(entry.substr(0, entry.find('='))));
}

bool HasCookieNamed(const std::vector<std::string>& entries, std::string_view name) {
    for (const std::string& entry : entries) {
        if (CookieName(entry) == name) return true;
    }
    return false;
}

int IndexOfEntry(const std::vector<std::string>& entries, std::string_view entry) {
    for (size_t i = 0; i < entries.size(); ++i) {
        // The position is returned plus one, so the first entry is 1 and -1 can never be a found
        // index.
        if (entries[i] == entry) return static_cast<int>(i) + 1;
    }
    return -1;
}

std::string RemoveDuplicateEntries(std::string_view text, std::string_view separator) {
    // A set instead of IndexOfEntry keeps this linear for long cookie texts.
    std::unordered_set<std::string_view> seen;
    std::string out;
    out.reserve(text.size());
    bool first = true;
    for (std::string_view entry : Split(text, separator)) {
        // insert reports false for an entry already seen. Only the first copy is written, so the
        // order of first appearances is kept. The views in seen point into text, which lives for
        // the whole call.
        if (!seen.insert(entry).second) continue;
        if (!first) out.append(separator);
        out.append(entry);
        first = false;
    }
    return out;
}

std::string MergeCookies(std::string& cookies, std::string_view newCookies) {
    // Spaces are removed before splitting, so ";" alone separates entries and names compare
    // without padding. Spaces inside values go too.
    const std::string oldText = RemoveSpaces(cookies);
    const std::string newText = RemoveSpaces(newCookies);

    // Empty entries (";;") are dropped: kept, a last one would leave the text
    // ending in its separator, and they name no cookie.
    std::vector<std::string> merged;
    for (std::string_view entry : Split(newText, ";")) {
        if (!entry.empty()) merged.emplace_back(entry);
    }
    for (std::string_view entry : Split(oldText, ";")) {
        // New entries win. An old entry stays only when no new entry has its name, so "a=1;b=2"
        // merged with "a=3" gives "a=3; b=2".
        if (!entry.empty() && !HasCookieNamed(merged, CookieName(entry)))
            merged.emplace_back(entry);
    }

    std::string text;
    bool first = true;
    for (const std::string& entry : merged) {
        // A new "a=deleted" has already shadowed the old "a=1" above, so skipping it here removes
        // cookie a completely.
        if (std::string_view(entry).ends_with(kDeletedMark)) continue;
        if (!first) text.append("; ");
        text.append(entry);
        first = false;
    }
    // Repeats within the new text pass the name check above, because that check only looks at old
    // entries. This pass drops those repeats that match byte for byte.
    cookies = RemoveDuplicateEntries(text, "; ");
    return cookies;
}

}  // namespace corvane
