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

}  // namespace corvane
