// Answers the share service should not send, and the proxy account: canned
// servers on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "share/share_session.h"
#include "support/http_request.h"
#include "tests/common/outcome_print.h"
#include "tests/share/share_test_util.h"

namespace corvane {
namespace {

using testing::FormValue;
using testing::LocalServer;

// Wraps any text, valid JSON or not, in a setData call inside a page.
std::string Page(const std::string& data) {
    return "<html><head><meta charset=\"utf-8\"></head><body><script>yunData.setData(" + data +
           ");</script></body></html>";
}

// Members every usable page here carries; callers splice them into "{...}" with more members after
// a comma.
const std::string kTokens =
    R"("sign":"s1","timestamp":1700000000,"bdstoken":"b","uk":11,"shareid":22)";
// The link's slashes are JSON-escaped as "\/".
const std::string kLinkAnswer = R"({"errno":0,"list":[{"dlink":"http:\/\/h.example\/f\/1"}]})";

// A share whose page, listing and link answers are fixed texts.
struct CannedShare {
    std::string page;
    std::string listing = R"({"errno":0,"list":[]})";
    std::string link = kLinkAnswer;
    // Atomic because the handler runs on the server's threads while the test reads these counters.
    std::atomic<int> listRequests{0};
    std::atomic<int> linkRequests{0};
    // Guards linkBodies, which the handler appends to from server threads.
    std::mutex mutex;
    std::vector<std::string> linkBodies;

    // Routes by path: the listing, the link request (whose body is recorded) and the page for any
    // other path. The lambda captures this, so the CannedShare must outlive the server using it.
    LocalServer::Handler Handler() {
        return [this](const httplib::Request& request, httplib::Response& response) {
            if (request.path == "/share/list") {
                ++listRequests;
                response.set_content(listing, "application/json");
            } else if (request.path == "/api/sharedownload") {
                ++linkRequests;
                std::lock_guard lock(mutex);
                linkBodies.push_back(request.body);
                response.set_content(link, "application/json");
            } else {
                response.set_content(page, "text/html");
            }
        };
    }
};

// A five-second timeout and a 5 ms retry pause keep the failing cases short.
ShareServiceConfig FastConfig(const std::string& base) {
    ShareServiceConfig config;
    config.apiBaseUrl = base;
    config.timeoutSeconds = 5;
    config.retryPause = std::chrono::milliseconds(5);
    return config;
}

TEST(ShareBadInput, AnswersAreHandledWithoutCrashOrHang) {
    // 10 << 20 is 10,485,760 bytes, used to make pages and listings far larger than normal.
    const std::string tenMegabytes(10 << 20, 'x');
    struct Case {
        std::string name, page, listing;
        OutcomeKind result;
        std::vector<std::string> paths;
        int linkRequests;
    };
    // One folder /d, so resolving it needs a /share/list request, which the listing cases answer
    // badly.
    const std::string oneFolder =
        Page("{" + kTokens + R"(,"file_list":{"list":[{"isdir":1,"path":"/d","fs_id":5}]}})");
    const Case cases[] = {
        {"no marker", "<html>nothing here</html>", "", OutcomeKind::kPageDataMissing, {}, 0},
        {"empty page", "", "", OutcomeKind::kPageDataMissing, {}, 0},
        {"data that is not JSON",
         Page("function(){return 1}()"),
         "",
         OutcomeKind::kPageDataMissing,
         {},
         0},
        {"ten megabytes without marker", tenMegabytes, "", OutcomeKind::kPageDataMissing, {}, 0},
        {"ten megabytes unterminated",
         "yunData.setData({" + tenMegabytes,
         "",
         OutcomeKind::kPageDataMissing,
         {},
         0},
        {"ten megabytes of padding",
         Page("{" + kTokens + R"(,"pad":")" + tenMegabytes +
              R"(","file_list":{"list":[{"isdir":0,"path":"/a","fs_id":1}]}})"),
         "",
         OutcomeKind::kDone,
         {"/a", "/a"},
         2},
        // Data without a file list is not an empty share.
        {"list is an object claiming a length",
         Page("{" + kTokens + R"(,"file_list":{"list":{"length":1000000000}}})"),
         "",
         OutcomeKind::kPageDataMissing,
         {},
         0},
        {"no file list", Page("{" + kTokens + "}"), "", OutcomeKind::kPageDataMissing, {}, 0},
        {"only another script's object",
         "<script>window.locals = {\"page\":\"share\",\"uk\":0};</script>",
         "",
         OutcomeKind::kPageDataMissing,
         {},
         0},
        {"members of the wrong type",
         Page("{" + kTokens +
              R"(,"file_list":{"list":[{"isdir":true,"path":"/b"},{"isdir":"0","path":["x"]},)"
              R"({"isdir":0,"path":"/ok","fs_id":7},5]}})"),
         "",
         OutcomeKind::kDone,
         {"/b", "", "/ok", "", "", "/ok"},
         4},
        {"script literal with a name holding the end marker",
         Page("{" + kTokens + R"(,file_list:{list:[{isdir:0,path:'/a);b',fs_id:3,}]}})"),
         "",
         OutcomeKind::kDone,
         {"/a);b", "/a);b"},
         2},
        {"listing that is not JSON", oneFolder, "<html>busy</html>", OutcomeKind::kDone, {"/d"}, 0},
        {"listing of ten megabytes",
         oneFolder,
         "{\"list\":[" + tenMegabytes,
         OutcomeKind::kDone,
         {"/d"},
         0},
        {"listing items of the wrong type",
         oneFolder,
         R"({"errno":0,"list":[1,"x",{"isdir":"yes","path":"/d/q"},{"isdir":0,"path":"/d/f"}]})",
         OutcomeKind::kDone,
         {"/d", "", "/d/q", "/d/f"},
         1},
        {"listing with an error", oneFolder, R"({"errno":-9})", OutcomeKind::kDone, {"/d"}, 0},
    };
    // A fresh share and server per case start the request counters at zero.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CannedShare share;
        share.page = c.page;
        // An empty listing field keeps the default empty list.
        if (!c.listing.empty()) share.listing = c.listing;
        LocalServer server(share.Handler());
        HttpClient http;
        ShareSession session(http, FastConfig(server.Url()));
        ShareEntryList entries;
        // Resolve moves this counter in place; the next test shows it go from 1 to 3 for a
        // one-file share.
        int resume = 1;
        // The last two arguments are the password and the typed code, both empty here.
        EXPECT_TRUE(HasOutcome(session.Resolve(server.Url() + "/s/1abc", entries, resume, "", ""),
                               c.result));
        std::vector<std::string> paths;
        for (const ShareEntry& entry : entries) paths.push_back(entry.path);
        EXPECT_EQ(paths, c.paths);
        // Counts link requests: a bad page or a bad listing gives files that never reach a link
        // request.
        EXPECT_EQ(share.linkRequests, c.linkRequests);
    }
}

TEST(ShareBadInput, LinkIsTakenFromItsJsonString) {
    struct Case {
        std::string answer, dlink;
    };
    const Case cases[] = {
        {kLinkAnswer, "http://h.example/f/1"},
        {R"({"errno":0,"list":[{"dlink":"http:\/\/h\/f?a=1\u0026b=%2F"}]})",
         "http://h/f?a=1&b=%2F"},
        {R"({"errno":0, "list":[{"dlink" : "http://h/plain"}]})", "http://h/plain"},
        {R"({"errno":0,"list":[{"dlink":"http:\/\/h\/cut)", ""},  // no closing quote
        {R"({"errno":0,"list":[]})", ""},
        {"", ""},  // an empty answer is a success without a link
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        CannedShare share;
        share.page = Page("{" + kTokens + R"(,"file_list":{"list":[{"isdir":0,"path":"/a"}]}})");
        share.link = c.answer;
        LocalServer server(share.Handler());
        HttpClient http;
        ShareSession session(http, FastConfig(server.Url()));
        ShareEntryList entries;
        int resume = 1;
        ASSERT_TRUE(HasOutcome(session.Resolve(server.Url() + "/s/1abc", entries, resume, "", ""),
                               OutcomeKind::kDone));
        // The one file yields two entries, and the link is checked on the first.
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0].dlink, c.dlink);
        // resume ends at 3 in every case, whether or not a link was found.
        EXPECT_EQ(resume, 3);
    }
}

// The page asks for the password first; /share/verify sets BDCLND, and the page after that is the
// share.
TEST(ShareBadInput, ExtraValueWhenTheCookieIsTheLastPair) {
    // The password page first, the share once BDCLND is set.
    std::atomic<int> pages{0};
    std::mutex mutex;
    std::string linkBody;
    LocalServer server([&](const httplib::Request& request, httplib::Response& response) {
        if (request.path == "/share/verify") {
            response.set_header("Set-Cookie", "BDCLND=ab%2Fcd%3D; path=/");
            response.set_content(R"({"errno":0})", "application/json");
        } else if (request.path == "/api/sharedownload") {
            std::lock_guard lock(mutex);
            linkBody = request.body;
            response.set_content(kLinkAnswer, "application/json");
        } else if (pages++ == 0) {
            response.set_content("<html>请输入提取密码</html>", "text/html");
        } else {
            response.set_content(
                Page("{" + kTokens + R"(,"file_list":{"list":[{"isdir":0,"path":"/a"}]}})"),
                "text/html");
        }
    });
    HttpClient http;
    ShareSession session(http, FastConfig(server.Url()));
    ShareEntryList entries;
    int resume = 1;
    // The password holds '&' and '=' so it cannot pass unencoded in a form body.
    ASSERT_TRUE(HasOutcome(session.Resolve(server.Url() + "/s/1abc", entries, resume, "pw&=x", ""),
                           OutcomeKind::kDone));
    // The cookie is kept exactly as the server set it, still percent-encoded.
    EXPECT_EQ(session.GetCookies(), "BDCLND=ab%2Fcd%3D");
    std::lock_guard lock(mutex);
    // The cookie stays as set; the sekey is its value decoded once.
    EXPECT_EQ(FormValue(linkBody, "extra"), R"({"sekey":"ab/cd="})");
    // In the raw body the JSON is itself percent-encoded and has '&' on both sides, so extra is
    // neither the first nor the last field.
    EXPECT_NE(linkBody.find("&extra=%7B%22sekey%22%3A%22ab%2Fcd%3D%22%7D&"), std::string::npos)
        << linkBody;
}

TEST(ShareBadInput, ValuesArePercentEncoded) {
    std::mutex mutex;
    std::vector<httplib::Request> seen;
    LocalServer server([&](const httplib::Request& request, httplib::Response& response) {
        {
            std::lock_guard lock(mutex);
            seen.push_back(request);
        }
        // verify answers errno -9 and the page keeps asking for the password, so the outcome is
        // kNeedsPassword carrying -9.
        if (request.path == "/share/verify")
            response.set_content(R"({"errno":-9})", "application/json");
        else
            response.set_content("<html>请输入提取密码</html>", "text/html");
    });
    HttpClient http;
    ShareSession session(http, FastConfig(server.Url()));
    ShareEntryList entries;
    int resume = 1;
    // The password holds each character that is special in a form body or URL: &, =, +, space, %
    // and #.
    const std::string password = "a&b=c+d %e#f";
    EXPECT_TRUE(
        HasOutcome(session.Resolve(server.Url() + "/s/1ab&c=d", entries, resume, password, "x y"),
                   OutcomeKind::kNeedsPassword, -9));
    std::lock_guard lock(mutex);
    // Exactly the page request and the verify request were made.
    ASSERT_EQ(seen.size(), 2u);
    const httplib::Request& verify = seen[1];
    EXPECT_EQ(FormValue(verify.body, "pwd"), password);
    EXPECT_EQ(FormValue(verify.body, "vcode"), "x y");
    // surl stops at the link's '&', so "&c=d" does not reach it.
    EXPECT_EQ(verify.get_param_value("surl"), "ab");  // the link's id, without its leading 1
}

// Each share API request must reach the proxy as an absolute address, while the captcha picture is
// fetched straight from its own server.
TEST(ShareProxy, EveryApiRequestGoesThroughTheProxyButThePicture) {
    std::mutex mutex;
    std::vector<std::string> proxied;
    std::atomic<int> pictures{0};
    LocalServer pictureServer([&](const httplib::Request&, httplib::Response& response) {
        ++pictures;
        // The body holds NUL bytes, so its length of 10 is given explicitly to keep them.
        response.set_content(std::string("\x89PNG\r\n\x1a\n\0\0", 10), "image/png");
    });
    const std::string pictureUrl = pictureServer.Url() + "/genimage";
    // Stands in for the proxy: answers whatever absolute address it is asked for.
    LocalServer proxy([&](const httplib::Request& request, httplib::Response& response) {
        {
            std::lock_guard lock(mutex);
            proxied.push_back(request.target);
        }
        if (request.target.find("/api/getcaptcha") != std::string::npos) {
            std::string escaped;
            // Writes each '/' as "\/" as the service's JSON does, so the session must unescape the
            // address before fetching it.
            for (char c : pictureUrl) escaped += c == '/' ? std::string("\\/") : std::string(1, c);
            response.set_content(R"({"errno":0,"vcode_str":"id42","vcode_img":")" + escaped + "\"}",
                                 "application/json");
        } else if (request.target.find("/api/sharedownload") != std::string::npos) {
            // A link answer with errno -20 is followed by kNeedsCaptcha of the download kind
            // below.
            response.set_content(R"({"errno":-20})", "application/json");
        } else {
            response.set_content(
                Page("{" + kTokens + R"(,"file_list":{"list":[{"isdir":0,"path":"/a"}]}})"),
                "text/html");
        }
    });
    HttpClient http;
    // A host that does not resolve: only the proxy can answer for it.
    ShareSession session(http, FastConfig("http://share.invalid"));
    // Every later share request goes through this proxy with the given account.
    session.SetProxy("127.0.0.1:" + std::to_string(proxy.port()), "user", "secret");
    ShareEntryList entries;
    int resume = 1;
    const Outcome asked = session.Resolve("http://share.invalid/s/1abc", entries, resume, "", "");
    EXPECT_TRUE(asked.Is(OutcomeKind::kNeedsCaptcha)) << OutcomeText(asked);
    EXPECT_EQ(asked.captcha, CaptchaKind::kDownload);
    std::string image;
    // The picture comes back byte for byte, NUL bytes included.
    EXPECT_TRUE(session.GetCaptcha(image, CaptchaKind::kDownload).Done());
    EXPECT_EQ(image, std::string("\x89PNG\r\n\x1a\n\0\0", 10));
    // The picture server was hit exactly once, directly.
    EXPECT_EQ(pictures, 1);
    std::lock_guard lock(mutex);
    // The proxy saw three requests: the page, the link request and the captcha request, each as an
    // absolute URL; the picture is not among them.
    ASSERT_EQ(proxied.size(), 3u);
    EXPECT_TRUE(proxied[0].starts_with("http://share.invalid/s/1abc")) << proxied[0];
    EXPECT_TRUE(proxied[1].starts_with("http://share.invalid/api/sharedownload"));
    EXPECT_TRUE(proxied[2].starts_with("http://share.invalid/api/getcaptcha?prod=share&"));
}

}  // namespace
}  // namespace corvane
