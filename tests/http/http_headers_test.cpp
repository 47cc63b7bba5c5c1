/*
 * Pins down the header helpers: BuildHeaderText puts the caller's lines first, then each default
 * the caller has not given; RequestHeaderLines splits such text into one string per header;
 * AppendHeaderLine and ParseResponseHeaders handle the block a server returns.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/http_headers.h"

namespace corvane {
namespace {

// Each default ends in CRLF, so an expected text concatenates them in the builder's order, with
// Content-Type coming just before Cache-Control.
constexpr const char* kUserAgent =
    "User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)\r\n";
constexpr const char* kDefaults =
    "Accept: text/html, application/xhtml+xml, */*\r\n"
    "Accept-Encoding: gbk, GB2312\r\n"
    "Accept-Language: zh-cn\r\n";
constexpr const char* kForm = "Content-Type: application/x-www-form-urlencoded\r\n";
constexpr const char* kNoCache = "Cache-Control: no-cache\r\n";

TEST(HeaderText, DefaultLinesAndTheirKeys) {
    struct Case {
        const char* name;
        std::string extra;
        int method;
        std::string cookies;
        std::string expected;
    };
    const std::string ua = kUserAgent, defs = kDefaults, form = kForm, nc = kNoCache;
    // Method 1 adds the form type, and 0 and 3 do not. Content-Type is matched in exact case,
    // User-Agent and Cookie in any case, and a key counts only with a colon and a space, so
    // Accept:x keeps the default; the cookie line goes last.
    const Case cases[] = {
        {"Get", "", 0, "", ua + defs + nc},
        {"PostAddsForm", "", 1, "", ua + defs + form + nc},
        {"PutHasNoForm", "", 3, "", ua + defs + nc},
        {"CallerContentTypeExactCase", "Content-Type: text/plain", 1, "",
         "Content-Type: text/plain\r\n" + ua + defs + nc},
        {"LowerCaseContentTypeKeepsDefault", "content-type: text/plain", 1, "",
         "content-type: text/plain\r\n" + ua + defs + form + nc},
        {"UserAgentIgnoringCase", "user-agent: me", 0, "", "user-agent: me\r\n" + defs + nc},
        {"AcceptWithoutSpaceDoesNotCount", "Accept:x", 0, "", "Accept:x\r\n" + ua + defs + nc},
        {"Cookie", "", 0, "a=1; b=2", ua + defs + nc + "Cookie: a=1; b=2\r\n"},
        {"CallerCookieWins", "COOKIE: z=9", 0, "a=1", "COOKIE: z=9\r\n" + ua + defs + nc},
        {"AllDefaultsGiven",
         "User-Agent: u\r\nAccept: a\r\nAccept-Encoding: e\r\nAccept-Language: l\r\n"
         "Cache-Control: c",
         0, "",
         "User-Agent: u\r\nAccept: a\r\nAccept-Encoding: e\r\nAccept-Language: l\r\n"
         "Cache-Control: c\r\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BuildHeaderText(c.extra, c.method, c.cookies), c.expected) << c.name;
}

TEST(HeaderText, LibcurlDefaultsAreSuppressed) {
    auto has = [](const std::vector<std::string>& lines, const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    // The blank line is dropped, and Expect: is added while Accept: is not, since the caller set
    // Accept.
    std::vector<std::string> get = RequestHeaderLines("User-Agent: u\r\n\r\nAccept: a\r\n", false);
    EXPECT_EQ(get, (std::vector<std::string>{"User-Agent: u", "Accept: a", "Expect:"}));
    std::vector<std::string> post = RequestHeaderLines("X-A: 1\r\n", true);
    EXPECT_TRUE(has(post, "Accept:"));
    EXPECT_TRUE(has(post, "Expect:"));
    EXPECT_TRUE(has(post, "Content-Type:"));
    std::vector<std::string> typed =
        RequestHeaderLines("content-type: a/b\r\nAccept-Language: x", true);
    // Unlike in BuildHeaderText, a lower-case content-type counts here.
    EXPECT_FALSE(has(typed, "Content-Type:"));
    EXPECT_TRUE(has(typed, "Accept:"));  // Accept-Language is another header
}

// Only a name equal to set-cookie in any case becomes Set-Cookie, with a space before the colon
// kept; the empty line ends the block.
TEST(ResponseHeaders, SetCookieNameIsNormalised) {
    std::string block;
    for (const char* line : {"HTTP/1.1 200 OK", "set-cookie: a=1; path=/", "SET-COOKIE : b=2",
                             "X-Set-Cookie: c", "Set-Cookies: d", ""})
        AppendHeaderLine(block, line);
    EXPECT_EQ(block,
              "HTTP/1.1 200 OK\r\nSet-Cookie: a=1; path=/\r\nSet-Cookie : b=2\r\n"
              "X-Set-Cookie: c\r\nSet-Cookies: d\r\n\r\n");
}

TEST(ResponseHeaders, StatusLocationAndCookies) {
    // The last Location wins. Each cookie is cut at ';' and trimmed, the trailing three-byte
    // character included, skipped when blank, and joined with '; '. The X-Note value is not a
    // cookie.
    ParsedHeaders p = ParseResponseHeaders(
        "HTTP/1.1 302 Found\r\n"
        "Set-Cookie: a=1; path=/; HttpOnly\r\n"
        "Location: /first\r\n"
        "Set-Cookie:b=2\r\n"
        "Set-Cookie:   \r\n"
        "Set-Cookie:  c=\xE3\x80\x80x y \xE3\x80\x80; Secure\r\n"
        "LOCATION: /second\r\n"
        "X-Note: Set-Cookie: z=1\r\n"
        "\r\n");
    EXPECT_EQ(p.statusText, "302 Found");
    EXPECT_EQ(p.location, "/second");
    EXPECT_EQ(p.newCookies, "a=1; b=2; c=\xE3\x80\x80x y");

    ParsedHeaders none =
        ParseResponseHeaders("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(none.statusText, "404 Not Found");
    // Without a Location header the result holds no value, rather than an empty string.
    EXPECT_FALSE(none.location);
    EXPECT_EQ(none.newCookies, "");
}

}  // namespace
}  // namespace corvane
