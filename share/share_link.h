#pragma once

#include <string>
#include <string_view>

namespace corvane {

// A share link as found in what a user pasted.
struct ShareLinkParts {
    // The link found: from its scheme to the end of its address (blanks, CR and
    // LF removed). The whole cleaned text when no address was recognised.
    std::string link;
    // The share's id without the leading "1" of "/s/1<id>" ("surl"); empty
    // when the link has neither "/s/1<id>" nor "share/init?surl=<id>".
    // "/e/1<id>" is read like "/s/1<id>".
    std::string surl;
    // "<scheme>://<host>/s/1<surl>": the share page; empty without a surl.
    std::string pageUrl;
    // "<scheme>://<host>/share/init?surl=<surl>": the address the service's
    // own page sends its verification from; empty without a surl.
    std::string initUrl;
    // From "?pwd=<code>" of the link, else from "提取码" after it; may be empty.
    std::string password;
    // From a "#list/path=" or "#dir/path=" fragment, percent-decoded: the
    // sub-folder the link points at; empty for the share's root.
    std::string subfolder;
};

// Finds the share link in pasted text: a bare link, a link with "?pwd=", a
// "/share/init?surl=" address, or the whole text the service's share button
// copies ("链接: https://…/s/1… 提取码: abcd …"). Blanks (ASCII and
// full-width), tabs, CR and LF anywhere in the text are dropped first.
ShareLinkParts ParseShareLink(std::string_view pastedText);

// Why a pasted link is refused before anything is sent.
enum class LinkProblem {
    kNone,
    kNoLink,            // no http(s) address in the text
    kForeignHost,       // the address is not the service's (scheme, host, port or user part)
    kNoId,              // the service's address, but no share id in it
    kControlCharacter,  // the text holds a control character (it would cut the link)
    kIdTooLong,
    kPasswordTooLong,
};

inline constexpr size_t kMaxShareIdLength = 64;   // today's are 22, old ones 7
inline constexpr size_t kMaxPasswordLength = 32;  // the service's codes are 4

// The host of an http(s) address, lower-cased, without port; empty when the
// address has a user part ("user@host") or no host.
std::string LinkHost(std::string_view address);

// True when link leads to the service that prefix names. The prefix is a
// scheme and a host, optionally a port and a path: the link's scheme must be
// the same, its host the same (a prefix without a port takes any port), its
// path start with the prefix's. A host part that stops inside a name
// ("https://pan.baidu") takes only hosts of the service's own domain that
// start with it (pan.baidu.com), never pan.baidu.com.example.
bool LinkMatchesPrefix(std::string_view link, std::string_view prefix);

// Checks what was pasted and what ParseShareLink found in it; password is
// the code that will be sent (typed or from the link).
LinkProblem CheckShareLink(std::string_view pastedText, const ShareLinkParts& parts,
                           std::string_view password, std::string_view prefix);

}  // namespace corvane
