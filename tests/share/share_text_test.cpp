// The session's small operations: markers, errno reading, messages, log ids.
#include <gtest/gtest.h>

#include <string>

#include "share/share_session.h"
#include "support/http_request.h"
#include "tests/share/share_test_util.h"

namespace corvane {
namespace {

TEST(TextBetween, Table) {
    struct Case {
        std::string text, start, end, expected;
    };
    const Case cases[] = {
        {"a[x]b", "[", "]", "x"},
        {"[]", "[", "]", ""},           // nothing between
        {"[a][b]", "[", "]", "a"},      // first start marker
        {"<<a>>b>>", "<<", ">>", "a"},  // next end marker after the start
        {"]a[b", "[", "]", ""},         // end only before the start
        {"abc", "x", "c", ""},          // no start
        {"a[bc", "[", "]", ""},         // no end
        {"", "[", "]", ""},             // empty text
        {"a[b]", "", "]", ""},          // empty markers count as missing
        {"a[b]", "[", "", ""},
        {"ab", "abc", "c", ""},                                    // marker longer than the text
        {"名称:文件名;", "名称:", ";", "文件名"},                  // UTF-8 markers and values
        {"\xE4\xB8\xAD\xE6\x96\x87", "\xB8\xAD", "\x96", "\xE6"},  // plain byte search
        {"dlink\":\"http:\\/\\/h\\/f\"}", "dlink\":\"", "\"", "http:\\/\\/h\\/f"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TextBetween(c.text, c.start, c.end), c.expected) << c.text;
}

TEST(ShareSessionErrno, Table) {
    struct Case {
        std::string answer;
        int expected;
    };
    const Case cases[] = {
        {R"({"errno":0,"list":[]})", 0},
        {R"({"errno":-20,"list":[]})", -20},
        {R"({"errno":-9})", -9},                         // the only member: still read
        {R"({"list":[],"errno":-62})", -62},             // the last member
        {R"({"a":{"errno":-3,"b":1},"errno":-9})", -3},  // the first errno wins
        {R"({"errno" : 112 , "x":1})", 112},             // blanks around the colon
        {R"({"errno":"-7"})", 0},                        // a string is no number
        {R"({"errno":-})", 0},
        {R"({"errno":99999999999999})", 2147483647},  // clamped, no overflow
        {R"({"errno":-99999999999999})", -2147483647 - 1},
        {R"({"msg":"errno","errno":-8})", -8},  // a value named errno is skipped
        {R"({"show_errno":5})", 0},             // only the member itself
        {"", 0},
        {"<html>502 Bad Gateway</html>", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ShareSession::ReadErrno(c.answer), c.expected) << c.answer;
}

TEST(ShareSessionErrorText, Table) {
    struct Case {
        int code;
        std::string expected;
    };
    const Case cases[] = {
        {0, "成功"},
        {-1, "由于您分享了违反相关法律法规的文件，分享功能已被禁用，之前分享出去的文件不受影响。"},
        {-2, "用户不存在,请刷新页面后重试"},
        {-3, "文件不存在,请刷新页面后重试"},
        {-4, "登录信息有误，请重新登录试试"},
        {-5, "host_key和user_key无效"},
        {-6, "请重新登录"},
        {-7, "该分享已删除或已取消"},
        {-8, "该分享已经过期"},
        {-9, "访问密码错误"},
        {-10, "分享外链已经达到最大上限100000条，不能再次分享"},
        {-11, "验证cookie无效"},
        {-12, "访问密码错误"},
        {-14, "对不起，短信分享每天限制20条，你今天已经分享完，请明天再来分享吧！"},
        {-15, "对不起，邮件分享每天限制20封，你今天已经分享完，请明天再来分享吧！"},
        {-16, "对不起，该文件已经限制分享！"},
        {-17, "文件分享超过限制"},
        {-20, "下载验证码错误"},
        {-30, "文件已存在"},
        {-31, "文件保存失败"},
        {-33, "一次最多支持操作999个,请重试"},
        {-62, "访问验证码错误"},
        {-70, "你分享的文件中包含病毒或疑似病毒，为了你和他人的数据安全，换个文件分享吧"},
        {2, "参数错误"},
        {3, "未登录或帐号无效"},
        {4, "存储好像出问题了，请稍候再试"},
        {108, "文件名有敏感词，优化一下吧"},
        {110, "分享次数超出限制，可以到[我的分享]中查看已分享的文件链接"},
        {112, "页面已过期，请刷新后重试"},
        {114, "当前任务不存在，保存失败"},
        {115, "该文件禁止分享"},
        {-13, "未知错误ID:-13"},
        {1, "未知错误ID:1"},
        {-18, "未知错误ID:-18"},
        {2147483647, "未知错误ID:2147483647"},
    };
    for (const Case& c : cases) EXPECT_EQ(OutcomeText(ShareOutcome(c.code)), c.expected) << c.code;

    // The program's own failures of a resolution, each with its text.
    const struct {
        OutcomeKind kind;
        std::string expected;
    } own[] = {
        {OutcomeKind::kTransportError, "网络请求失败"},
        {OutcomeKind::kLinkMissing, "该链接已失效"},
        {OutcomeKind::kPageDataMissing, "JSON解析失败"},
        {OutcomeKind::kUnknownCaptchaKind, "常量设置不正确"},
    };
    for (const auto& c : own)
        EXPECT_EQ(OutcomeText(Failure(ServiceApi::kShare, c.kind)), c.expected) << c.expected;
}

TEST(ShareSessionText, RandomDigitsAndLogId) {
    for (int count : {0, 1, 16, 19, 40}) {
        const std::string digits = ShareSession::RandomDigits(count);
        EXPECT_EQ(digits.size(), count == 0 ? 19u : static_cast<size_t>(count));
        EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << digits;
    }
    // Two 19-digit draws agreeing would mean the generator is not random at all.
    EXPECT_NE(ShareSession::RandomDigits(19), ShareSession::RandomDigits(19));

    for (int i = 0; i < 20; ++i) {
        const std::string logId = ShareSession::MakeLogId();
        EXPECT_TRUE(testing::IsLogId(logId)) << logId;
    }
}

TEST(ShareSessionText, RemoveBackslashes) {
    EXPECT_EQ(ShareSession::RemoveBackslashes("http:\\/\\/h.example\\/f?a=1"),
              "http://h.example/f?a=1");
    EXPECT_EQ(ShareSession::RemoveBackslashes("plain/link"), "plain/link");
    EXPECT_EQ(ShareSession::RemoveBackslashes("\\\\"), "");
}

}  // namespace
}  // namespace corvane
