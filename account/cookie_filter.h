#pragma once

#include <string>
#include <string_view>

namespace corvane {

// The account cookie as the service needs it, cut out of what a user pasted.
struct AccountCookie {
    bool ok = false;
    std::string cookie;  // "NAME=value; ..." holding only the names the service needs
    std::string error;   // why the text was refused; never quotes a cookie value
};

// Accepts a browser's whole "Cookie:" header text (with or without the
// "Cookie:" name), bare "NAME=value" pairs separated by ";" or line breaks, or
// the lines of a Netscape cookies.txt export. Keeps one value per name and only
// the names the service's own pages send (BDUSS, STOKEN, BAIDUID, ...); drops
// tracking cookies, a stale BDCLND and values that are not plain ASCII.
// Values in double quotes are taken without them; items without a name are
// ignored; STOKEN_BFESS is not the net-disk's STOKEN.
// Refused: no BDUSS, no STOKEN, a STOKEN of the passport domain instead of the
// net-disk one, two different STOKEN values, or a result still too large for a
// request header.
AccountCookie FilterAccountCookie(std::string_view pasted);

// Largest cookie text the filter lets through, in bytes.
inline constexpr std::size_t kMaxAccountCookieBytes = 3072;

}  // namespace corvane
