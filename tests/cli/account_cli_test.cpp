// login, whoami and logout through corvane-cli against the local share
// service; the cookie never shows up in what the program prints or in any
// file but its own store.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/settings.h"
#include "tests/cli/cli_fixture.h"
#include "tools/share_service.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// Demo secrets. The end of the login test searches every output and file for them.
constexpr const char* kBduss = "corvane-demo-bduss-0123456789abcdef";
constexpr const char* kStoken = "corvane-demo-stoken-fedcba9876543210";

class AccountCli : public testing::CliFixture {
protected:
    // The scenario has an account and a one-file share. The settings point the program at the
    // service's address and at data_ as its data folder.
    void SetUp() override {
        std::string error;
        auto scenario = testing::ParseScenario(
            R"({"account": {}, "items": [{"name": "a.bin", "size": 10}]})", &error);
        ASSERT_TRUE(scenario) << error;
        service_ = std::make_unique<testing::LocalShareService>(std::move(*scenario));
        ASSERT_TRUE(service_->Start());
        testing::WriteFile(config_, "[service]\napi_base_url = \"" + service_->BaseUrl() +
                                        "\"\n[app]\ndata_dir = \"" + data_ + "\"\n");
        fs::create_directories(data_);
    }
    // The account store the program keeps inside the data folder.
    std::string Store() const { return data_ + "/.corvane-account"; }

    std::unique_ptr<testing::LocalShareService> service_;
};

TEST_F(AccountCli, SignsInChecksAndSignsOut) {
    // The whole header a browser shows, tracking cookies and a stale BDCLND included.
    const std::string header =
        std::string("Cookie: BAIDUID=0A1B2C:FG=1; Hm_lvt_123=1700000000; BDUSS=") + kBduss +
        "; BDCLND=stale%2Bvalue; STOKEN=" + kStoken + "; ab_sr=1.0.1_zz\n";
    // Before any login, whoami fails with exit 1 and says nobody is signed in.
    EXPECT_EQ(Cli({"whoami"}), 1);
    EXPECT_NE(lastErr_.find("尚未登录"), std::string::npos) << lastErr_;
    // The pasted header reaches login on stdin, not on the command line.
    ASSERT_EQ(Cli({"login"}, header), 0) << lastErr_;
    EXPECT_NE(lastOut_.find("已登录: corvane_demo"), std::string::npos) << lastOut_;
    struct stat st {};
    ASSERT_EQ(::stat(Store().c_str(), &st), 0);
    // Only the mode bits are compared, so 0600 means the owner alone can read or write the store.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string stored = testing::ReadFile(Store());
    // Only the needed cookies are kept. Tracking cookies and the stale BDCLND are dropped, and
    // STOKEN is stored.
    EXPECT_EQ(stored.find("Hm_lvt"), std::string::npos);
    EXPECT_EQ(stored.find("BDCLND"), std::string::npos);
    EXPECT_NE(stored.find(kStoken), std::string::npos);

    EXPECT_EQ(Cli({"whoami"}), 0);
    EXPECT_EQ(lastOut_, "corvane_demo\n");

    // Readable by others: refused, with what to do.
    ASSERT_EQ(::chmod(Store().c_str(), 0644), 0);
    // A store that others can read is refused with exit 1, and the message tells the user to run
    // chmod 600.
    EXPECT_EQ(Cli({"whoami"}), 1);
    EXPECT_NE(lastErr_.find("chmod 600"), std::string::npos) << lastErr_;
    ASSERT_EQ(::chmod(Store().c_str(), 0600), 0);

    // Logout deletes the store, so the following whoami is back to exit 1.
    EXPECT_EQ(Cli({"logout"}), 0);
    EXPECT_FALSE(fs::exists(Store()));
    EXPECT_EQ(Cli({"whoami"}), 1);

    // The cookie on the command line is refused without being used.
    EXPECT_EQ(Cli({"login", std::string("BDUSS=") + kBduss}), 2);

    // out_ and err_ hold every run of the test. Since logout removed the store, no file at all
    // under the temp folder may contain either secret.
    for (const char* secret : {kBduss, kStoken}) {
        EXPECT_EQ(out_.find(secret), std::string::npos);
        EXPECT_EQ(err_.find(secret), std::string::npos);
        for (const auto& entry : fs::recursive_directory_iterator(temp_.path())) {
            if (entry.is_regular_file()) {
                EXPECT_EQ(testing::ReadFile(entry.path()).find(secret), std::string::npos)
                    << entry.path();
            }
        }
    }
}

struct RefusedCase {
    const char* name;
    std::string pasted;
    const char* message;
};

TEST_F(AccountCli, RefusesWithAReason) {
    // Each case must fail with exit 1 and its own message. A missing STOKEN and an empty paste are
    // caught with their own messages, while a wrong STOKEN or an old BDUSS gets the
    // invalid-or-expired message.
    const RefusedCase cases[] = {
        {"without STOKEN", std::string("BDUSS=") + kBduss, "缺少 STOKEN"},
        {"wrong STOKEN", std::string("BDUSS=") + kBduss + "; STOKEN=other", "Cookie 无效或已过期"},
        {"expired BDUSS", std::string("BDUSS=old; STOKEN=") + kStoken, "Cookie 无效或已过期"},
        {"empty", "", "没有找到 Cookie"},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Cli({"login"}, c.pasted), 1);
        EXPECT_NE(lastErr_.find(c.message), std::string::npos) << lastErr_;
        // A refused login never leaves a store behind.
        EXPECT_FALSE(fs::exists(Store()));
    }
}

}  // namespace
}  // namespace corvane
