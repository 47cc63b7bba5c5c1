// The extraction password and the proxy password never show up in what the
// command line prints or in any file of the data folder, whether the
// resolution works or fails.
#include <gtest/gtest.h>

#include <string>

#include "tests/faults/fault_util.h"
#include "tools/share_service.h"

namespace corvane::faults {
namespace {

// The same text as the scenario's password below; ExpectNowhere searches the output and files for
// these exact strings.
const char* const kSharePassword = "s3cr3tpwd";
const char* const kProxyPassword = "pr0xy-secret";

// A password-protected share with a download captcha and two files in folder d; the first test
// feeds the captcha answer "qwer" on standard input.
testing::Scenario ProtectedShare() {
    std::string error;
    auto scenario = testing::ParseScenario(
        R"({"password": "s3cr3tpwd",
            "download_captcha": {"at": 2, "answer": "qwer"},
            "items": [{"name": "d", "children": [{"name": "a.bin", "size": 1000},
                                                 {"name": "b.bin", "size": 2000}]}]})",
        &error);
    // EXPECT, not ASSERT, because gtest's ASSERT macros can only be used in functions returning
    // void.
    EXPECT_TRUE(scenario) << error;
    return *scenario;
}

// Every place a secret must not reach: the output and the data folder.
void ExpectNowhere(const CliHome& home, const ChildResult& result,
                   const std::vector<std::string>& secrets) {
    // For each secret it checks stdout, stderr, every path name under the data folder and every
    // regular file's contents there.
    for (const std::string& secret : secrets) {
        SCOPED_TRACE(secret);
        EXPECT_EQ(result.out.find(secret), std::string::npos) << result.out;
        EXPECT_EQ(result.err.find(secret), std::string::npos) << result.err;
        std::error_code ec;
        // The error_code overloads make an unreadable entry or a missing folder end the walk
        // instead of throwing.
        for (auto it = fs::recursive_directory_iterator(home.folders.dataDir, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            EXPECT_EQ(it->path().string().find(secret), std::string::npos);
            if (it->is_regular_file()) {
                EXPECT_EQ(ReadAll(it->path()).find(secret), std::string::npos) << it->path();
            }
        }
    }
}

class Secrets : public ::testing::Test {
protected:
    // Starts the share service and a proxy that wants user "corvane" with kProxyPassword. ASSERT
    // inside SetUp stops the test before its body if either one fails to start.
    void SetUp() override {
        service_ = std::make_unique<testing::LocalShareService>(ProtectedShare());
        ASSERT_TRUE(service_->Start());
        proxy_ = std::make_unique<Tinyproxy>(home_.box.path(), "corvane", kProxyPassword);
        ASSERT_TRUE(proxy_->Running());
    }

    CliHome home_;
    std::unique_ptr<testing::LocalShareService> service_;
    std::unique_ptr<Tinyproxy> proxy_;
};

TEST_F(Secrets, ResolvingAndDownloadingThroughTheProxyShowNeither) {
    home_.WriteSettings(service_->BaseUrl(), proxy_->Address(), "corvane", kProxyPassword);
    ChildOptions answers;
    // The piped line answers the captcha prompt during resolution.
    answers.input = "qwer\n";
    const ChildResult resolved = home_.Run(
        {"resolve", service_->ShareLink(), "--password", kSharePassword, "--proxy"}, answers);
    ASSERT_EQ(resolved.exitCode, 0) << resolved.out << resolved.err;
    const ChildResult got = home_.Run({"get"});
    ASSERT_EQ(got.exitCode, 0) << got.out << got.err;
    // Both runs are checked for both secrets, after the download has also touched the data folder.
    ExpectNowhere(home_, resolved, {kSharePassword, kProxyPassword});
    ExpectNowhere(home_, got, {kSharePassword, kProxyPassword});
}

TEST_F(Secrets, WrongPasswordsStayOutOfTheMessages) {
    home_.WriteSettings(service_->BaseUrl());
    ChildOptions answers;
    // The password given on the command line and a different one typed at the prompt are both
    // wrong, and neither may appear anywhere, nor may the real one.
    answers.input = "typed-wrong-pwd\n";  // the prompt's answer, then end of input
    const ChildResult result =
        home_.Run({"resolve", service_->ShareLink(), "--password", "given-wrong-pwd"}, answers);
    EXPECT_EQ(result.exitCode, 1);
    // The error names the cause without quoting any password.
    EXPECT_NE(result.err.find("解析错误,访问密码错误"), std::string::npos) << result.err;
    ExpectNowhere(home_, result, {"given-wrong-pwd", "typed-wrong-pwd", kSharePassword});
}

TEST_F(Secrets, RefusedProxyAccountStaysOutOfTheMessages) {
    // The proxy refuses this account, so resolution fails with HTTP 401 from the proxy.
    home_.WriteSettings(service_->BaseUrl(), proxy_->Address(), "corvane", "bad-pr0xy-pwd");
    const ChildResult result =
        home_.Run({"resolve", service_->ShareLink(), "--password", kSharePassword, "--proxy"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("解析错误,网络请求失败: HTTP 401"), std::string::npos) << result.err;
    ExpectNowhere(home_, result, {"bad-pr0xy-pwd", kSharePassword, kProxyPassword});
}

}  // namespace
}  // namespace corvane::faults
