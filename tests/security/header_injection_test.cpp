// Outside text that travels into request headers: a cookie set by a server,
// the share link the user pastes and a download link from the service. None
// of them may start a header line of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/http_request.h"
#include "tests/faults/fault_util.h"
#include "tests/faults/raw_file_server.h"
#include "tools/share_service.h"

namespace corvane::faults {
namespace {

// Lower-cases the whole request so any casing of the header name is caught. It looks for the name
// after a bare CR or a bare LF; a CRLF ending is covered by its LF.
bool Injected(const std::string& rawRequest) {
    std::string lower = rawRequest;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    return lower.find("\rx-evil") != std::string::npos ||
           lower.find("\nx-evil") != std::string::npos;
}

TEST(HeaderInjection, CookieWithABareCarriageReturnIsNotSentOn) {
    RawFileServer::Behaviour answer;
    answer.body = "ok";
    // The first Set-Cookie holds a bare CR followed by header-like text; the second cookie is well
    // formed.
    answer.extraHeaders = "Set-Cookie: a=1\rX-Evil: 1; path=/\r\nSet-Cookie: b=2\r\n";
    RawFileServer server(answer);
    HttpClient http;
    std::string cookies;
    // The first request collects the cookies and the second sends them, so the second request is
    // the one inspected.
    for (int i = 0; i < 2; ++i) {
        HttpRequestOptions options;
        options.url = server.Url();
        options.cookies = &cookies;
        http.Request(options);
    }
    // The cookie that held the bare CR is dropped whole, leaving only b=2.
    EXPECT_EQ(cookies, "b=2");
    const std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(Injected(requests[1])) << requests[1];
    EXPECT_NE(requests[1].find("\r\nCookie: b=2\r\n"), std::string::npos) << requests[1];
}

TEST(HeaderInjection, LineBreaksInThePastedLinkStayOutOfTheHeaders) {
    std::string error;
    testing::LocalShareService service(
        *testing::ParseScenario(R"({"items": [{"name": "a.bin", "size": 10}]})", &error));
    ASSERT_TRUE(service.Start());
    Resolver resolver(service.BaseUrl());
    // The share link gets CRLF, LF alone or CR alone followed by a forged header.
    for (const char* tail : {"\r\nX-Evil: 1", "\nX-Evil: 1", "\rX-Evil: 1"}) {
        SCOPED_TRACE(::testing::PrintToString(std::string(tail)));
        service.ClearRequests();
        resolver.Run(service.ShareLink() + tail);
        const auto requests = service.Requests();
        EXPECT_FALSE(requests.empty());
        for (const testing::LoggedRequest& request : requests) {
            EXPECT_EQ(request.headers.count("x-evil"), 0u) << request.path;
            // No header value of any request may hold a CR or LF, not only a header named x-evil.
            for (const auto& [name, value] : request.headers)
                EXPECT_EQ(value.find_first_of("\r\n"), std::string::npos) << name;
        }
    }
}

TEST(HeaderInjection, DownloadLinkWithALineBreakIsRefused) {
    RawFileServer::Behaviour file;
    file.body = std::string(5000, 'x');
    RawFileServer server(file);
    CliHome home;
    home.AddLink("f.bin", server.Url() + "\r\nX-Evil: 1");
    const ChildResult result = home.Run({"get"});
    // Whatever requests reached the file server are checked, and the run must still end with exit
    // code 1 and a failure line on stdout.
    for (const std::string& request : server.Requests()) EXPECT_FALSE(Injected(request)) << request;
    EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
    EXPECT_NE(result.out.find("失败"), std::string::npos) << result.out;
}

}  // namespace
}  // namespace corvane::faults
