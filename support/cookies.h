#pragma once

#include <string>
#include <string_view>
#include <vector>

// Cookie texts: entries "name=value" joined by "; ".
namespace corvane {

// The part of an entry before its first "=", trimmed of spaces; the whole entry
// when it has no "=".
std::string CookieName(std::string_view entry);

// True when some entry's CookieName equals name byte for byte.
bool HasCookieNamed(const std::vector<std::string>& entries, std::string_view name);

// 1-based position of the first entry equal to entry, -1 when absent.
int IndexOfEntry(const std::vector<std::string>& entries, std::string_view entry);

// Keeps the first of every group of identical entries, in their first order.
std::string RemoveDuplicateEntries(std::string_view text, std::string_view separator);

// Folds the cookies of one answer into the caller's cookie text: the answer's
// entries first, then the older ones it did not set; "=deleted" and empty
// entries go.
// cookies receives the merged text, which is also returned.
std::string MergeCookies(std::string& cookies, std::string_view newCookies);

}  // namespace corvane
