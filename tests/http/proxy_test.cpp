/*
 * Checks that HttpClient sends proxy and server credentials, first against a local server that
 * plays the proxy and records the authorization headers, then through a tinyproxy that demands
 * Basic authentication, for plain HTTP and for HTTPS tunnelled with CONNECT. Each call fills an
 * HttpRequestOptions, whose statusText and transportError point at strings the client writes. The
 * tinyproxy tests skip when that program, or openssl for the tunnel, is not installed.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "support/http_request.h"
#include "tests/common/local_server.h"
#include "tests/common/temp_dir.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using corvane::testing::LocalServer;
using corvane::testing::TempDir;

// Searches only these four folders, not PATH, and returns an empty string when none holds an
// executable of that name.
std::string FindProgram(const char* name) {
    for (const char* dir : {"/usr/bin/", "/usr/sbin/", "/usr/local/bin/", "/usr/local/sbin/"})
        if (access((std::string(dir) + name).c_str(), X_OK) == 0) return std::string(dir) + name;
    return {};
}

TEST(ProxyAccount, CredentialsOnlyWhenBothPartsAreGiven) {
    // The server stands in for the proxy too: it records what each request carried.
    LocalServer server;
    std::mutex mutex;
    std::string seen;
    // The pre-routing handler answers every request before routing, including the absolute-form
    // request a proxy receives; it runs on the server's thread, hence the mutex around seen.
    server.server().set_pre_routing_handler([&](const auto& req, auto& res) {
        std::lock_guard lock(mutex);
        seen = req.get_header_value("Proxy-Authorization") + "|" +
               req.get_header_value("Authorization");
        res.set_content("ok", "text/plain");
        return httplib::Server::HandlerResponse::Handled;
    });
    ASSERT_TRUE(server.Start());
    struct Case {
        const char* name;
        bool viaProxy;
        const char* proxyUser;
        const char* proxyPassword;
        const char* serverUser;
        const char* serverPassword;
        const char* expected;
    };
    // A header is expected only when both its user and password are non-empty; the text is the
    // proxy header, '|', then the server header, and a missing header leaves its side empty.
    const Case cases[] = {
        {"BothProxy", true, "user", "password", "", "", "Basic dXNlcjpwYXNzd29yZA==|"},
        {"ProxyUserOnly", true, "user", "", "", "", "|"},
        {"ProxyPasswordOnly", true, "", "password", "", "", "|"},
        {"BothServer", false, "", "", "user", "password", "|Basic dXNlcjpwYXNzd29yZA=="},
        {"ServerUserOnly", false, "", "", "user", "", "|"},
        {"Both", true, "u", "p", "user", "password", "Basic dTpw|Basic dXNlcjpwYXNzd29yZA=="},
    };
    HttpClient client;
    for (const Case& c : cases) {
        HttpRequestOptions o;
        // A .invalid host never resolves, so these requests reach the server only through the
        // proxy address.
        o.url = c.viaProxy ? "http://proxied.invalid/x" : server.Url("/x");
        o.proxyAddress = c.viaProxy ? "127.0.0.1:" + std::to_string(server.port()) : "";
        o.proxyUser = c.proxyUser;
        o.proxyPassword = c.proxyPassword;
        o.serverUser = c.serverUser;
        o.serverPassword = c.serverPassword;
        EXPECT_EQ(client.Request(o), "ok") << c.name;
        std::lock_guard lock(mutex);
        EXPECT_EQ(seen, c.expected) << c.name;
    }
}

// Members are built in declaration order, so dir_ exists before proxy_ takes its path; client_ is
// optional so a test can close its connections early.
class TinyproxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::Tinyproxy::Installed()) GTEST_SKIP() << "tinyproxy is not installed";
        server_.server().Get("/hello", [](const auto& req, auto& res) {
            // The proxy removes its own credentials header, so a successful body is just hello and
            // a space.
            res.set_content("hello " + req.get_header_value("Proxy-Authorization"), "text/plain");
        });
        ASSERT_TRUE(server_.Start());
        ASSERT_TRUE(proxy_.Start());
    }

    TempDir dir_;
    LocalServer server_;
    testsupport::Tinyproxy proxy_{dir_.path(), "user", "password"};
    std::optional<HttpClient> client_{std::in_place};
};

TEST_F(TinyproxyTest, BasicAuthentication) {
    struct Case {
        const char* name;
        const char* user;
        const char* password;
        const char* status;
        const char* body;
    };
    const Case cases[] = {
        {"RightAccount", "user", "password", "200 OK", "hello "},  // the proxy strips its header
        {"WrongPassword", "user", "wrong", nullptr, nullptr},
        {"UserOnly", "user", "", "407 Proxy Authentication Required", nullptr},
        {"PasswordOnly", "", "password", "407 Proxy Authentication Required", nullptr},
    };
    for (const Case& c : cases) {
        // error starts as keep, so the later check proves the client cleared it when an HTTP
        // answer arrived.
        std::string status, error = "keep";
        HttpRequestOptions o;
        o.url = server_.Url("/hello");
        o.proxyAddress = proxy_.Address();
        o.proxyUser = c.user;
        o.proxyPassword = c.password;
        o.statusText = &status;
        o.transportError = &error;
        std::string body = client_->Request(o);
        // A null status accepts either refusal code, and a null body accepts any non-empty body.
        if (c.status)
            EXPECT_EQ(status, c.status) << c.name;
        else  // tinyproxy refuses a wrong account with 401, a missing one with 407
            EXPECT_TRUE(status.starts_with("401 ") || status.starts_with("407 ")) << status;
        EXPECT_EQ(error, "") << c.name;  // a 407 is an answer, not a transport failure
        if (c.body)
            EXPECT_EQ(body, c.body) << c.name;
        else
            EXPECT_NE(body, "") << c.name;  // the proxy's own error page
    }
}

TEST_F(TinyproxyTest, HttpsThroughTunnel) {
    std::string openssl = FindProgram("openssl");
    if (openssl.empty()) GTEST_SKIP() << "openssl is not installed";
    fs::path cert = dir_ / "cert.pem", key = dir_ / "key.pem";
    std::string command =
        openssl +
        " req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
        " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -days 2 -keyout " +
        key.string() + " -out " + cert.string() + " 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    testing::TlsLocalServer tls(cert.string(), key.string());
    tls.server().Get("/secure",
                     [](const auto&, auto& res) { res.set_content("secret", "text/plain"); });
    ASSERT_TRUE(tls.Start()) << "the TLS server did not start";
    const std::string url = tls.Url("/secure");

    std::string status, error;
    HttpRequestOptions o;
    o.url = url;
    o.proxyAddress = proxy_.Address();
    o.proxyUser = "user";
    o.proxyPassword = "password";
    o.statusText = &status;
    o.transportError = &error;
    // The certificate is checked: unknown until its CA is given.
    EXPECT_EQ(client_->Request(o), "");
    // On a failed request the client reports its own status text with code 711, and the transport
    // error says why.
    EXPECT_EQ(status, "711 发送请求失败!");
    EXPECT_NE(error, "");

    // The CA file stays set on the client for the later requests.
    client_->SetCaFile(cert.string());
    EXPECT_EQ(client_->Request(o), "secret");
    EXPECT_EQ(status, "200 OK");

    // A wrong password makes the proxy refuse the CONNECT, which the client reports as a transport
    // failure that names it.
    o.proxyPassword = "wrong";
    EXPECT_EQ(client_->Request(o), "");
    EXPECT_EQ(status, "711 发送请求失败!");
    EXPECT_NE(error.find("CONNECT"), std::string::npos) << error;

    // Closing the kept connection lets the server's worker end at once.
    client_ = std::nullopt;
    tls.Stop();
}

}  // namespace
}  // namespace corvane
