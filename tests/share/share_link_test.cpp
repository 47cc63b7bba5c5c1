// What users paste, and the link, id, code and folder taken from it.
#include <gtest/gtest.h>

#include "share/share_link.h"

namespace corvane {
namespace {

// Each row is a paste and the parts ParseShareLink should take from it. The link is the URL alone:
// blanks and line breaks around it or inside it are dropped, and so is the share button's
// surrounding text, while any query or fragment in the URL is kept. Every recognised form of the
// one share gives the same surl.
TEST(ShareLink, FormsUsersPaste) {
    const std::string id = "1WsmMhDHLyt6e2-oPNv7T_Q";  // with the leading 1
    const std::string page = "https://pan.baidu.com/s/" + id;
    // The surl is the id without its first character, so "1WsmMhDHLyt6e2-oPNv7T_Q" becomes
    // "WsmMhDHLyt6e2-oPNv7T_Q"; the "init?surl=" form already carries this shorter value.
    const std::string surl = id.substr(1);
    // Each row holds the raw paste, then the link, surl, password and subfolder expected from it.
    const struct {
        std::string pasted;
        // The subfolder is the fragment's path with its percent-escapes decoded, so "%2F" reads as
        // "/"; a path of just "/" gives an empty subfolder.
        std::string link, surl, password, subfolder;
    } cases[] = {
        {page, page, surl, "", ""},
        {"  " + page + "\r\n", page, surl, "", ""},
        {page.substr(0, 20) + "\r\n" + page.substr(20), page, surl, "", ""},
        {"\xE3\x80\x80" + page + "\xE3\x80\x80", page, surl, "", ""},
        {page + "?pwd=ab12", page + "?pwd=ab12", surl, "ab12", ""},
        {page + "?pwd=ab12#list/path=%2F", page + "?pwd=ab12#list/path=%2F", surl, "ab12", ""},
        {page + "#list/path=%2Fsharelink1-2%2F%E8%B5%84%E6%96%99",
         page + "#list/path=%2Fsharelink1-2%2F%E8%B5%84%E6%96%99", surl, "", "/sharelink1-2/资料"},
        {page + "#dir/path=%2Fa", page + "#dir/path=%2Fa", surl, "", "/a"},
        {"https://pan.baidu.com/share/init?surl=" + surl,
         "https://pan.baidu.com/share/init?surl=" + surl, surl, "", ""},
        // The "/e/1" form is the same share as "/s/1".
        {"https://pan.baidu.com/e/" + id + "?pwd=ab12",
         "https://pan.baidu.com/e/" + id + "?pwd=ab12", surl, "ab12", ""},
        // Old eight-character links.
        {"https://pan.baidu.com/s/1qWsJVJ2", "https://pan.baidu.com/s/1qWsJVJ2", "qWsJVJ2", "", ""},
        // The share button's text, with either colon, and with the code also in the link.
        {"链接: " + page + " 提取码: x7k2 复制这段内容后打开百度网盘手机App，操作更方便哦", page,
         surl, "x7k2", ""},
        {"链接：" + page + "\n提取码：x7k2\n--来自百度网盘超级会员v5的分享", page, surl, "x7k2",
         ""},
        {"链接:" + page + "?pwd=q9w8 提取码:q9w8", page + "?pwd=q9w8", surl, "q9w8", ""},
        // Plain http, a local address and a port.
        {"http://127.0.0.1:8080/s/1abc_-9", "http://127.0.0.1:8080/s/1abc_-9", "abc_-9", "", ""},
        // No recognised form: the text as it is, no id.
        {"https://pan.baidu.com/disk/home", "https://pan.baidu.com/disk/home", "", "", ""},
        {"pan.baidu.com/s/1abc", "pan.baidu.com/s/1abc", "", "", ""},
        {"  \r\n ", "", "", "", ""},
    };
    for (const auto& c : cases) {
        // A failing expectation is tagged with the paste that caused it.
        SCOPED_TRACE(c.pasted);
        const ShareLinkParts parts = ParseShareLink(c.pasted);
        EXPECT_EQ(parts.link, c.link);
        EXPECT_EQ(parts.surl, c.surl);
        EXPECT_EQ(parts.password, c.password);
        EXPECT_EQ(parts.subfolder, c.subfolder);
        // Only a recognised share yields derived URLs, so they are checked only when a surl is
        // expected.
        if (!c.surl.empty()) {
            const std::string origin = c.link.substr(0, c.link.find('/', c.link.find("://") + 3));
            // The page URL is rebuilt as "/s/1" plus the surl with no query or fragment, so an
            // "/e/" paste, an "init?surl=" paste and a "/s/" paste all lead to the same page.
            EXPECT_EQ(parts.pageUrl, origin + "/s/1" + c.surl);
            // The init URL is built from the same origin and surl.
            EXPECT_EQ(parts.initUrl, origin + "/share/init?surl=" + c.surl);
        } else {
            // Unrecognised text yields no page URL; the init URL is not checked in this case.
            EXPECT_EQ(parts.pageUrl, "");
        }
    }
}

// CheckShareLink screens a parsed link against an allowed origin prefix and a password. The rows
// show that the scheme must match exactly, while host case and an explicit default port 443 do not
// matter. A host that only begins with the prefix's text, or that hides another host behind "@" or
// escapes, is refused.
TEST(ShareLink, OnlyTheServicesLinksAreTakenBeforeAnyRequest) {
    const std::string id = "1WsmMhDHLyt6e2-oPNv7T_Q";
    const std::string baidu = "https://pan.baidu";
    const std::string local = "http://127.0.0.1";
    // One character over the limit. The link puts "1" before it, so the limit counts the id
    // without that character, and the row with exactly kMaxShareIdLength characters passes: the
    // bound is inclusive.
    const std::string longId(kMaxShareIdLength + 1, 'a');
    const struct {
        // A port written in the prefix must equal the link's port; without one, the link may use
        // any port.
        std::string pasted, prefix, password;
        LinkProblem problem;
    } cases[] = {
        {"https://pan.baidu.com/s/" + id, baidu, "", LinkProblem::kNone},
        {"https://PAN.Baidu.COM/s/" + id, baidu, "", LinkProblem::kNone},
        {"https://pan.baidu.com/e/" + id, baidu, "", LinkProblem::kNone},
        {"https://pan.baidu.com:443/s/" + id, baidu, "", LinkProblem::kNone},
        {"https://pan.baidu.com/share/init?surl=" + id.substr(1), baidu, "", LinkProblem::kNone},
        // Hosts that merely start with the prefix's text.
        {"https://pan.baidu.com.evil.example/s/" + id, baidu, "", LinkProblem::kForeignHost},
        {"https://pan.baidu.evil.example/s/" + id, baidu, "", LinkProblem::kForeignHost},
        {"https://pan.baiduu.com/s/" + id, baidu, "", LinkProblem::kForeignHost},
        {"https://pan.baidu.com@evil.example/s/" + id, baidu, "", LinkProblem::kForeignHost},
        {"https://pan.baidu/s/" + id, baidu, "", LinkProblem::kForeignHost},
        {"https://pan.baidu%2eevil.example%2f.baidu.com/s/" + id, baidu, "",
         LinkProblem::kForeignHost},
        {"http://[::1]:8080/s/1abc", "http://[::1]", "", LinkProblem::kNone},
        {"https://pan.baidu.com/s/" + id, "https://pan.bai", "", LinkProblem::kNone},
        {"https://yun.baidu.com/s/" + id, baidu, "", LinkProblem::kForeignHost},
        {"http://pan.baidu.com/s/" + id, baidu, "", LinkProblem::kForeignHost},
        // A full host in the prefix is matched whole; a port in it must be the link's.
        {"https://yun.baidu.com/s/" + id, "https://yun.baidu.com", "", LinkProblem::kNone},
        {"https://pan.baidu.com/s/" + id, "https://yun.baidu.com", "", LinkProblem::kForeignHost},
        {"http://127.0.0.1:8080/s/1abc", local, "", LinkProblem::kNone},
        {"http://127.0.0.1:8080/s/1abc", local + ":8080", "", LinkProblem::kNone},
        {"http://127.0.0.1:8081/s/1abc", local + ":8080", "", LinkProblem::kForeignHost},
        {"http://127.0.0.12:8080/s/1abc", local, "", LinkProblem::kForeignHost},
        {"http://127.0.0.1.example/s/1abc", local, "", LinkProblem::kForeignHost},
        {"http://localhost/s/1abc", local, "", LinkProblem::kForeignHost},
        // What the service would only answer with "link gone" or a parse failure.
        {"", baidu, "", LinkProblem::kNoLink},
        {"提取码: abcd", baidu, "", LinkProblem::kNoLink},
        {"pan.baidu.com/s/" + id, baidu, "", LinkProblem::kNoLink},
        {"HTTPS://pan.baidu.com/s/" + id, baidu, "", LinkProblem::kNoLink},
        {"https://pan.baidu.com/disk/home", baidu, "", LinkProblem::kNoId},
        {"https://pan.baidu.com/s/", baidu, "", LinkProblem::kNoId},
        {"https://pan.baidu.com/share/init?surl=", baidu, "", LinkProblem::kNoId},
        {"https://pan.baidu.com/s/1abc\x1b[31mdef", baidu, "", LinkProblem::kControlCharacter},
        {std::string("https://pan.baidu.com/s/1abc") + '\0' + "def", baidu, "",
         LinkProblem::kControlCharacter},
        {"https://pan.baidu.com/s/1" + longId, baidu, "", LinkProblem::kIdTooLong},
        {"https://pan.baidu.com/s/1" + std::string(kMaxShareIdLength, 'a'), baidu, "",
         LinkProblem::kNone},
        {"https://pan.baidu.com/s/" + id, baidu, std::string(kMaxPasswordLength + 1, 'p'),
         LinkProblem::kPasswordTooLong},
        // Line breaks and tabs in a paste are blanks, not control characters.
        {"\thttps://pan.baidu.com/s/" + id + "\r\n", baidu, "abcd", LinkProblem::kNone},
    };
    // Each row is parsed first and then checked.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pasted + " with " + c.prefix);
        const ShareLinkParts parts = ParseShareLink(c.pasted);
        // The check gets the raw paste as well as its parse. The rows expect tabs and line breaks
        // around the link to pass, and an escape or NUL byte inside it to fail, even where the
        // parse would drop them.
        EXPECT_EQ(CheckShareLink(c.pasted, parts, c.password, c.prefix), c.problem);
    }
}

}  // namespace
}  // namespace corvane
