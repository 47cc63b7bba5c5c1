/*
 * Tests HttpClient against a LocalServer whose routes SetUp registers before starting it, so each
 * test gets a fresh server and client. The routes echo what the client sent (method, body,
 * headers, cookies) or play awkward servers: redirect chains, pages in other character sets,
 * embedded zero bytes, huge or cut-off bodies, slow, dripping or endless streams. Each test fills
 * an HttpRequestOptions, calls Request, and checks both the returned text and the strings the
 * options point to. The static pages_ map is shared with the /page route and must be filled before
 * that route is asked for a page.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>

#include "support/charset.h"
#include "support/http_request.h"
#include "tests/common/local_server.h"

namespace corvane {
namespace {

using corvane::testing::LocalServer;
using Clock = std::chrono::steady_clock;

// Test pages in other character sets come from UTF-8 text.
std::string ToCharset(const std::string& utf8, const char* charset) {
    // The converted bytes are what /page serves; the tests compare them against responseBytes
    // unchanged.
    return ConvertFromUtf8(utf8, charset).value();
}

// Request headers as the server saw them: "name: value\n" per line.
std::string EchoHeaders(const httplib::Request& req) {
    std::string out;
    for (const auto& [name, value] : req.headers) {
        // httplib stores the peer and local address and port among the request headers, so they
        // are dropped to leave only headers the client actually sent.
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
            name == "LOCAL_PORT")
            continue;
        // Lines end in "\n", not "\r\n", so the tests search for "Name: value\n".
        out += name + ": " + value + "\n";
    }
    return out;
}

class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& s = server_.server();
        // The pre-routing handler answers /method for any verb, including ones with no registered
        // route, by echoing the method name. Every other path returns Unhandled so normal routing
        // still runs.
        s.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
            if (req.path != "/method") return httplib::Server::HandlerResponse::Unhandled;
            res.set_content(req.method, "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        });
        // One generic lambda serves POST, PUT and DELETE. Its "METHOD|body" reply lets a test see
        // both the verb and that the body arrived.
        auto echoBody = [](const auto& req, auto& res) {
            res.set_content(req.method + "|" + req.body, "text/plain");
        };
        s.Post("/body", echoBody);
        s.Put("/body", echoBody);
        s.Delete("/body", echoBody);
        s.Get("/headers",
              [](const auto& req, auto& res) { res.set_content(EchoHeaders(req), "text/plain"); });
        s.Post("/headers",
               [](const auto& req, auto& res) { res.set_content(EchoHeaders(req), "text/plain"); });
        s.Get("/cookies", [](const auto& req, auto& res) {
            res.set_content(req.get_header_value("Cookie"), "text/plain");
            // Walks every "set" query value in the multimap. The first cookie goes out under a
            // lower-case header name and the rest under the usual spelling. CookiesAcrossCalls
            // expects all of them to be read, and responseHeaders to show no lower-case name.
            for (auto it = req.params.find("set"); it != req.params.end() && it->first == "set";
                 ++it)
                res.headers.emplace(it == req.params.find("set") ? "set-cookie" : "Set-Cookie",
                                    it->second + "; path=/; HttpOnly");
        });
        s.Get("/redirect", [](const auto&, auto& res) {
            // The 302 also carries a body, "moved", so the noRedirect case can see what the
            // redirect itself returned.
            res.status = 302;
            res.set_header("Location", "/final");
            res.set_content("moved", "text/plain");
        });
        s.Get("/final", [](const auto&, auto& res) { res.set_content("final", "text/plain"); });
        s.Get("/loop", [](const auto&, auto& res) {
            // Redirects to itself with no end, so the client has to give up; Redirects expects
            // status 712.
            res.status = 302;
            res.set_header("Location", "/loop");
        });
        s.Get("/page", [](const auto& req, auto& res) {
            // at() looks the page up by the name query; the page must already be in pages_ when
            // the request arrives.
            res.set_content(pages_.at(req.get_param_value("name")), "text/html");
        });
        s.Get("/zero", [](const auto&, auto& res) {
            // The explicit length keeps the embedded zero; built from the bare literal, the string
            // would stop at "abc".
            res.set_content(std::string("abc\0def", 7), "application/octet-stream");
        });
        s.Get("/slow", [this](const auto& req, auto& res) {
            // Holds the answer back for the number of milliseconds in the ms query.
            server_.Sleep(std::stoi(req.get_param_value("ms")));
            res.set_content("late", "text/plain");
        });
        s.Get("/big", [](const auto& req, auto& res) {
            res.set_content(std::string(std::stoul(req.get_param_value("n")), 'x'),
                            "application/octet-stream");
        });
        s.Get("/bigheader", [](const auto&, auto& res) {
            // A single header value of 100,000 bytes.
            res.set_header("X-Big", std::string(100 * 1000, 'h'));
            res.set_content("ok", "text/plain");
        });
        s.Get("/truncated", [](const auto&, auto& res) {
            // Declares 1000 bytes but writes only 100. Returning false at the next offset ends the
            // stream, so the client sees the connection close inside the body.
            res.set_content_provider(1000, "application/octet-stream",
                                     [](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset > 0) return false;  // drop the connection
                                         sink.write(std::string(100, 'p').data(), 100);
                                         return true;
                                     });
        });
        // Streams for as long as the client reads: a never-ending answer.
        s.Get("/endless", [this](const auto&, auto& res) {
            res.set_chunked_content_provider("text/html", [this](size_t, httplib::DataSink& sink) {
                // The static block is built once and reused for every 64 KiB chunk.
                static const std::string block(64 * 1024, 'z');
                // Once the server is stopping, or a write fails, false ends the stream; otherwise
                // it never ends.
                return !server_.stopping() && sink.write(block.data(), block.size());
            });
        });
        // One byte every 50 ms, for ever: never silent, never done.
        s.Get("/drip", [this](const auto&, auto& res) {
            res.set_chunked_content_provider("text/plain", [this](size_t, httplib::DataSink& sink) {
                // Sends one byte per 50 ms, so the client keeps receiving data but the answer
                // never finishes.
                server_.Sleep(50);
                return !server_.stopping() && sink.write("d", 1);
            });
        });
        // The regex route takes any path under /echo/. The reply joins the decoded path and the q
        // value, so a test can see how spaces and non-ASCII text were sent.
        s.Get(R"(/echo/(.*))", [](const auto& req, auto& res) {
            res.set_content(req.path + "?" + req.get_param_value("q"), "text/plain");
        });
        // Starts only after every route is registered; if the start fails, the ASSERT ends the
        // test.
        ASSERT_TRUE(server_.Start());
    }

    // Static so that the captureless /page lambda can reach it without capturing this.
    static inline std::map<std::string, std::string> pages_;
    LocalServer server_;
    // A fresh client for each test, so ConnectionsOpened counts only that test's connections.
    HttpClient client_;
};

TEST_F(HttpClientTest, MethodIndexSelectsMethod) {
    // Indices -1 and 8 lie outside the table and fall back to GET.
    const std::pair<int, const char*> cases[] = {
        {0, "GET"},    {1, "POST"},  {3, "PUT"},  {4, "OPTIONS"},
        {5, "DELETE"}, {6, "TRACE"}, {-1, "GET"}, {8, "GET"},
    };
    for (auto [method, name] : cases) {
        HttpRequestOptions o{.url = server_.Url("/method"), .method = method};
        EXPECT_EQ(client_.Request(o), name) << method;
    }
    // Indices 1, 3 and 5 must carry the body to the server.
    for (int method : {1, 3, 5}) {
        HttpRequestOptions o{.url = server_.Url("/body"), .method = method, .body = "b=1&c=2"};
        EXPECT_NE(client_.Request(o).find("|b=1&c=2"), std::string::npos) << method;
    }
    // bytes starts non-empty to prove that Request overwrites it with the empty body.
    std::string status, bytes = "unchanged";
    HttpRequestOptions head{.url = server_.Url("/method"), .method = 2};
    head.statusText = &status;
    head.responseBytes = &bytes;
    // Index 2 gets a 200 OK with no body, and the returned text is empty.
    EXPECT_EQ(client_.Request(head), "");
    EXPECT_EQ(status, "200 OK");
    EXPECT_EQ(bytes, "");
}

TEST_F(HttpClientTest, HeaderLinesSent) {
    HttpRequestOptions get{.url = server_.Url("/headers")};
    std::string seen = client_.Request(get);
    // The default request headers are checked word for word.
    EXPECT_NE(seen.find("User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; "
                        "Trident/5.0)\n"),
              std::string::npos)
        << seen;
    EXPECT_NE(seen.find("Accept: text/html, application/xhtml+xml, */*\n"), std::string::npos);
    EXPECT_NE(seen.find("Accept-Encoding: gbk, GB2312\n"), std::string::npos);
    EXPECT_NE(seen.find("Accept-Language: zh-cn\n"), std::string::npos);
    EXPECT_NE(seen.find("Cache-Control: no-cache\n"), std::string::npos);
    for (const char* absent : {"Content-Type", "Cookie", "Expect", "*/*\nAccept: */*"})
        EXPECT_EQ(seen.find(absent), std::string::npos) << absent;

    std::string cookies;  // given but empty: no Cookie header
    // The 4000-byte body checks that no Expect header is added even for a larger post.
    HttpRequestOptions post{.url = server_.Url("/headers"),
                            .method = 1,
                            .body = std::string(4000, 'a'),
                            .cookies = &cookies,
                            .extraHeaders = "Referer: https://example.test/\r\nX-Two: 2"};
    seen = client_.Request(post);
    EXPECT_NE(seen.find("Content-Type: application/x-www-form-urlencoded\n"), std::string::npos);
    EXPECT_NE(seen.find("Referer: https://example.test/\n"), std::string::npos);
    EXPECT_NE(seen.find("X-Two: 2\n"), std::string::npos);
    EXPECT_EQ(seen.find("Expect"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("Cookie"), std::string::npos);
}

TEST_F(HttpClientTest, CookiesAcrossCalls) {
    std::string cookies = "old=0; b=1";
    std::string fresh, headers;
    HttpRequestOptions o{.url = server_.Url("/cookies?set=a%3D1&set=b%3D2"),
                         .cookies = &cookies,
                         .newCookies = &fresh,
                         .responseHeaders = &headers};
    // The server sees the caller's cookie text as given.
    EXPECT_EQ(client_.Request(o), "old=0; b=1");
    // Merge trace: a=1 is new, b=2 replaces b=1, and old=0 is kept, giving "a=1; b=2; old=0".
    EXPECT_EQ(cookies, "a=1; b=2; old=0");
    EXPECT_EQ(fresh, cookies);
    // responseHeaders keeps the raw CRLF lines and ends with the blank line.
    EXPECT_NE(headers.find("\r\nSet-Cookie: a=1; path=/; HttpOnly\r\n"), std::string::npos);
    EXPECT_EQ(headers.find("set-cookie"), std::string::npos);
    EXPECT_EQ(headers.substr(headers.size() - 4), "\r\n\r\n");

    o.url = server_.Url("/cookies?set=old%3Ddeleted");
    EXPECT_EQ(client_.Request(o), "a=1; b=2; old=0");
    // An answer that sets old to "deleted" removes old from the merged text.
    EXPECT_EQ(cookies, "a=1; b=2");

    // Without a merge the caller's text stays and newCookies holds the answer's own.
    o.url = server_.Url("/cookies?set=c%3D3");
    o.mergeCookies = false;
    // With mergeCookies off, the caller's text is sent and left unchanged, and newCookies holds
    // only c=3.
    EXPECT_EQ(client_.Request(o), "a=1; b=2");
    EXPECT_EQ(cookies, "a=1; b=2");
    EXPECT_EQ(fresh, "c=3");

    // Omitted cookies: nothing sent, the answer's cookies still reported.
    HttpRequestOptions omitted{.url = server_.Url("/cookies?set=d%3D4"), .newCookies = &fresh};
    // With no cookies pointer no Cookie header is sent, so the echo is empty.
    EXPECT_EQ(client_.Request(omitted), "");
    EXPECT_EQ(fresh, "d=4");
    omitted.url = server_.Url("/cookies");
    EXPECT_EQ(client_.Request(omitted), "");
    // An answer without Set-Cookie clears newCookies to empty.
    EXPECT_EQ(fresh, "");
}

TEST_F(HttpClientTest, Redirects) {
    std::string location = "unchanged", status;
    HttpRequestOptions follow{
        .url = server_.Url("/redirect"), .location = &location, .statusText = &status};
    EXPECT_EQ(client_.Request(follow), "final");
    EXPECT_EQ(status, "200 OK");
    // location is untouched when the redirect is followed.
    EXPECT_EQ(location, "unchanged");

    // The copy points at the same location and status strings.
    HttpRequestOptions stay = follow;
    stay.noRedirect = true;
    EXPECT_EQ(client_.Request(stay), "moved");
    EXPECT_EQ(status, "302 Found");
    // Location is reported exactly as the server sent it, still relative.
    EXPECT_EQ(location, "/final");

    std::string error;
    HttpRequestOptions loop{
        .url = server_.Url("/loop"), .statusText = &status, .transportError = &error};
    EXPECT_EQ(client_.Request(loop), "");
    // The endless redirect ends with an empty result, status 712 and a non-empty transport error.
    EXPECT_EQ(status, "712 服务器未响应!");
    EXPECT_NE(error, "");
}

TEST_F(HttpClientTest, CharsetOfHtmlPages) {
    const std::string text = "<html><meta charset=\"%s\"><body>百度網盤 分享</body></html>";
    auto page = [&](const char* declared) {
        std::string p = text;
        p.replace(p.find("%s"), 2, declared);
        return p;
    };
    struct Case {
        const char* name;
        std::string bytes;
        std::string expected;
    };
    // Each case pairs the served bytes with the text Request must return. Pages declared gbk, GBK,
    // gb2312 or big5 come back as UTF-8, and the charset name matches in either case. A gb2312
    // page encoded as GBK still decodes. Undeclared and unknown charsets come back byte for byte.
    const Case cases[] = {
        {"utf8", page("utf-8"), page("utf-8")},
        {"gbk", ToCharset(page("gbk"), "GBK"), page("gbk")},
        {"GBKcapitals", ToCharset(page("GBK"), "GBK"), page("GBK")},
        {"gb2312", ToCharset(page("gb2312"), "GBK"), page("gb2312")},
        {"big5", ToCharset(page("big5"), "BIG5"), page("big5")},
        // An undeclared page comes back as it is, even when it is not UTF-8.
        {"none", ToCharset("<p>百度</p>", "GBK"), ToCharset("<p>百度</p>", "GBK")},
        {"unknown", page("x-unknown"), page("x-unknown")},
    };
    // Every page is stored before the first request because the route reads pages_ when it
    // answers.
    for (const Case& c : cases) pages_[c.name] = c.bytes;
    for (const Case& c : cases) {
        std::string bytes;
        HttpRequestOptions o{.url = server_.Url(std::string("/page?name=") + c.name),
                             .responseBytes = &bytes};
        EXPECT_EQ(client_.Request(o), c.expected) << c.name;
        // responseBytes always holds the raw bytes as served, whatever the conversion did.
        EXPECT_EQ(bytes, c.bytes) << c.name;
    }
}

TEST_F(HttpClientTest, ZeroByteEndsText) {
    std::string bytes;
    HttpRequestOptions o{.url = server_.Url("/zero"), .responseBytes = &bytes};
    // The returned text stops at the first zero byte, while responseBytes keeps all 7 bytes.
    EXPECT_EQ(client_.Request(o), "abc");
    EXPECT_EQ(bytes, std::string("abc\0def", 7));
}

TEST_F(HttpClientTest, LargeBodyAndHeader) {
    // 50 << 20 is 52,428,800 bytes, which is below the client's 64 MiB default limit.
    const size_t size = 50u << 20;
    std::string bytes;
    HttpRequestOptions o{.url = server_.Url("/big?n=" + std::to_string(size)),
                         .responseBytes = &bytes};
    std::string text = client_.Request(o);
    EXPECT_EQ(text.size(), size);
    EXPECT_EQ(bytes.size(), size);
    EXPECT_EQ(bytes.find_first_not_of('x'), std::string::npos);

    std::string headers;
    HttpRequestOptions h{.url = server_.Url("/bigheader"), .responseHeaders = &headers};
    EXPECT_EQ(client_.Request(h), "ok");
    EXPECT_NE(headers.find("X-Big: " + std::string(100 * 1000, 'h') + "\r\n"), std::string::npos);
}

TEST_F(HttpClientTest, AddressWithSpacesAndNonAscii) {
    // The URL holds literal spaces and non-ASCII text. The echo shows the server decoding both
    // path and q back, and the handler ignores z=1.
    HttpRequestOptions o{.url = server_.Url("/echo/a b/分享?q=x y&z=1")};
    EXPECT_EQ(client_.Request(o), "/echo/a b/分享?x y");
}

TEST_F(HttpClientTest, FailuresLeaveOutputsAndReturnEmpty) {
    int closedPort = 0;
    {
        LocalServer gone;
        ASSERT_TRUE(gone.Start());
        closedPort = gone.port();
    }
    struct Case {
        std::string url;
        const char* message;
    };
    const Case cases[] = {
        {"http://127.0.0.1:" + std::to_string(closedPort) + "/", "711 发送请求失败!"},
        {"not a url", "701 解析URL地址失败!"},
        {"ftp://127.0.0.1/file", "701 解析URL地址失败!"},
        {"", "701 解析URL地址失败!"},
    };
    for (const Case& c : cases) {
        // The outputs start with known values so the test can prove a failure leaves them alone
        // while status and error are still set.
        std::string status, error, headers = "keep", bytes = "keep", cookies = "a=1",
                                   fresh = "keep";
        HttpRequestOptions o{.url = c.url,
                             .cookies = &cookies,
                             .newCookies = &fresh,
                             .responseHeaders = &headers,
                             .statusText = &status,
                             .responseBytes = &bytes,
                             .transportError = &error};
        EXPECT_EQ(client_.Request(o), "") << c.url;
        EXPECT_EQ(status, c.message) << c.url;
        EXPECT_NE(error, "") << c.url;
        // One comparison checks all four untouched outputs together.
        EXPECT_EQ(headers + bytes + fresh + cookies, "keepkeepkeepa=1") << c.url;
    }
}

// A silent server and a dripping one both end the request after the stall
// time-out, with a message that says which.
TEST_F(HttpClientTest, SilentAndDrippingServersEndAfterTheStallTimeOut) {
    const struct {
        const char* path;
        const char* status;
        const char* message;
    } cases[] = {
        {"/slow?ms=4000", "712 服务器未响应!", "服务器1秒没有回应"},
        {"/drip", "713 读取数据失败!", "服务器1秒内只送来"},
    };
    for (const auto& c : cases) {
        std::string status, error;
        HttpFailure failure = HttpFailure::None;
        HttpRequestOptions o{.url = server_.Url(c.path),
                             .timeoutSeconds = 1,
                             .statusText = &status,
                             .transportError = &error,
                             .failure = &failure};
        EXPECT_EQ(client_.Request(o), "") << c.path;
        EXPECT_EQ(status, c.status) << c.path;
        // rfind at position 0 tests only the prefix, since the message goes on with details.
        EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
        EXPECT_EQ(failure, HttpFailure::Stalled) << c.path;
    }
}

// Answers kept in memory have a limit: a never-ending one fails at it, and
// one that fits is read whole.
TEST_F(HttpClientTest, AnswerPastItsLimitFails) {
    const struct {
        std::string path;
        std::size_t limit;
        const char* message;
    } cases[] = {
        {"/endless", std::size_t{1} << 20, "回答超过1 MiB的上限,已中止"},
        {"/endless", 0, "回答超过64 MiB的上限,已中止"},  // the client's own limit
        {"/big?n=1000", 999, "回答超过999 字节的上限,已中止"},
    };
    for (const auto& c : cases) {
        std::string status, error, bytes;
        HttpFailure failure = HttpFailure::None;
        HttpRequestOptions o{.url = server_.Url(c.path),
                             .statusText = &status,
                             .responseBytes = &bytes,
                             .transportError = &error,
                             .maxBodyBytes = c.limit,
                             .failure = &failure};
        EXPECT_EQ(client_.Request(o), "") << c.path;
        EXPECT_EQ(status, "713 读取数据失败!");
        EXPECT_EQ(error, c.message);
        EXPECT_EQ(failure, HttpFailure::TooLarge);
        // Whatever was kept before the abort never exceeds the limit that applied.
        EXPECT_LE(bytes.size(), c.limit == 0 ? kDefaultMaxBodyBytes : c.limit);
    }
    std::string bytes;
    // failure starts as Transport to prove that a success resets it to None.
    HttpFailure failure = HttpFailure::Transport;
    HttpRequestOptions fits{.url = server_.Url("/big?n=1000"),
                            .responseBytes = &bytes,
                            .maxBodyBytes = 1000,
                            .failure = &failure};
    EXPECT_EQ(client_.Request(fits), std::string(1000, 'x'));
    EXPECT_EQ(failure, HttpFailure::None);
}

TEST_F(HttpClientTest, ConnectionClosedInsideBody) {
    std::string status, error, bytes;
    HttpRequestOptions o{.url = server_.Url("/truncated"),
                         .statusText = &status,
                         .responseBytes = &bytes,
                         .transportError = &error};
    EXPECT_EQ(client_.Request(o), "");
    EXPECT_EQ(status, "713 读取数据失败!");
    // The 100 bytes received before the close are kept even though the result is empty.
    EXPECT_EQ(bytes, std::string(100, 'p'));
    EXPECT_NE(error, "");
    // The client recovers for the next call.
    HttpRequestOptions next{
        .url = server_.Url("/final"), .statusText = &status, .transportError = &error};
    EXPECT_EQ(client_.Request(next), "final");
    EXPECT_EQ(status, "200 OK");
    // A successful call clears the previous transport error.
    EXPECT_EQ(error, "");
}

TEST_F(HttpClientTest, WaitHookRunsWhileWaiting) {
    std::vector<Clock::time_point> calls;
    client_.SetWaitHook([&] { calls.push_back(Clock::now()); });
    HttpRequestOptions o{.url = server_.Url("/slow?ms=400")};
    EXPECT_EQ(client_.Request(o), "late");
    // During a 400 ms wait the hook must run at least 5 times; the spacing between calls is not
    // checked.
    ASSERT_GE(calls.size(), 5u);
}

TEST_F(HttpClientTest, HookMayStartAnotherRequest) {
    std::string inner;
    bool once = true;
    client_.SetWaitHook([&] {
        // The once flag stops the inner Request's own waits from starting yet another request.
        if (!once) return;
        once = false;
        HttpRequestOptions o{.url = server_.Url("/final")};
        inner = client_.Request(o);
    });
    HttpRequestOptions o{.url = server_.Url("/slow?ms=100")};
    // The outer request still completes after the hook runs a nested request on the same client.
    EXPECT_EQ(client_.Request(o), "late");
    EXPECT_EQ(inner, "final");
}

TEST_F(HttpClientTest, ConnectionIsReused) {
    for (int i = 0; i < 50; ++i) {
        // 50 calls alternating indices 0 and 1 on one client must open only one connection.
        HttpRequestOptions o{.url = server_.Url("/method"), .method = i % 2};
        ASSERT_NE(client_.Request(o), "");
    }
    EXPECT_EQ(client_.ConnectionsOpened(), 1);
}

}  // namespace
}  // namespace corvane
