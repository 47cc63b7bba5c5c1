// A server whose certificate nobody vouches for is refused, by the share
// session and by the download engine, with a message that says why.
#include <gtest/gtest.h>
#include <httplib.h>

#include <optional>
#include <string>

#include "tests/common/local_server.h"
#include "tests/faults/fault_util.h"

namespace corvane::faults {
namespace {

// An HTTPS server on 127.0.0.1 with a fresh self-signed certificate, serving
// a share page and a file at every path.
class SelfSignedServer {
public:
    explicit SelfSignedServer(const fs::path& folder)
        : cert_(folder / "cert.pem"), key_(folder / "key.pem") {
        const ChildResult made =
            RunChild({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days",
                      "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                      "-keyout", key_.string(), "-out", cert_.string()});
        if (made.exitCode != 0) return;
        server_.emplace(cert_.string(), key_.string());
        if (!server_->valid()) return;
        server_->server().Get(".*", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("yunData.setData({\"file_list\":{\"list\":[]}});", "text/html");
        });
        ok_ = server_->Start();
    }
    bool Ok() const { return ok_; }
    std::string Base() const { return server_->Url(); }
    const fs::path& Certificate() const { return cert_; }

private:
    fs::path cert_, key_;
    std::optional<testing::TlsLocalServer> server_;
    bool ok_ = false;
};

TEST(Certificates, SelfSignedShareServiceIsRefusedWithAClearMessage) {
    testing::TempDir box;
    SelfSignedServer server(box.path());
    ASSERT_TRUE(server.Ok());
    Resolver resolver(server.Base());
    const ParseOutcome outcome = resolver.Run(server.Base() + "/s/1abc");
    EXPECT_EQ(outcome.kind, ParseOutcome::Failed);
    EXPECT_NE(resolver.prompts.LastStatus().find("解析错误,网络请求失败: SSL certificate problem"),
              std::string::npos)
        << resolver.prompts.LastStatus();

    // The same server is fine once its certificate is trusted: the refusal
    // was about trust, not a broken server.
    Resolver trusting(server.Base());
    trusting.Http().SetCaFile(server.Certificate().string());
    EXPECT_EQ(trusting.Run(server.Base() + "/s/1abc").kind, ParseOutcome::Resolved);
}

TEST(Certificates, SelfSignedDownloadIsRefused) {
    CliHome home;
    SelfSignedServer server(home.box.path());
    ASSERT_TRUE(server.Ok());
    home.AddLink("f.bin", server.Base() + "/f.bin");
    const ChildResult result = home.Run({"get"});
    EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
    EXPECT_NE(result.out.find("失败 " + home.folders.downloadsFolder + "/f.bin"), std::string::npos)
        << result.out;
    EXPECT_FALSE(fs::exists(fs::path(home.folders.downloadsFolder) / "f.bin"));
    // The reason is named, and it is the certificate.
    EXPECT_NE(result.err.find("原因: 文件服务器的证书无效"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace corvane::faults
