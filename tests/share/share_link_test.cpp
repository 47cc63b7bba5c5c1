// What users paste, and the link, id, code and folder taken from it.
#include <gtest/gtest.h>

#include "share/share_link.h"

namespace corvane {
namespace {

TEST(ShareLink, FormsUsersPaste) {
    const std::string id = "1WsmMhDHLyt6e2-oPNv7T_Q";  // with the leading 1
    const std::string page = "https://pan.baidu.com/s/" + id;
    const std::string surl = id.substr(1);
    const struct {
        std::string pasted;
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
        SCOPED_TRACE(c.pasted);
        const ShareLinkParts parts = ParseShareLink(c.pasted);
        EXPECT_EQ(parts.link, c.link);
        EXPECT_EQ(parts.surl, c.surl);
        EXPECT_EQ(parts.password, c.password);
        EXPECT_EQ(parts.subfolder, c.subfolder);
        if (!c.surl.empty()) {
            const std::string origin = c.link.substr(0, c.link.find('/', c.link.find("://") + 3));
            EXPECT_EQ(parts.pageUrl, origin + "/s/1" + c.surl);
            EXPECT_EQ(parts.initUrl, origin + "/share/init?surl=" + c.surl);
        } else {
            EXPECT_EQ(parts.pageUrl, "");
        }
    }
}

}  // namespace
}  // namespace corvane
