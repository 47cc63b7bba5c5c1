/*
 * Tests how LoadSettings finds and reads the TOML settings file. The explicit path comes first,
 * then CORVANE_CONFIG, then corvane.toml in the executable folder passed in, and defaults apply
 * when there is none. Errors and warnings name the file path and line. The fixture gives each test
 * its own temp folder, clears CORVANE_CONFIG before and after each test, and points
 * XDG_CONFIG_HOME into that folder so a user's own config is never read. ParseSettings is used
 * where only the text matters, with a label taking the place of the file name.
 */
#include "support/settings.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tests/common/temp_dir.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

class SettingsFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ::unsetenv("CORVANE_CONFIG");
        // dir_ looks like an installed bin/: keep the user's own settings out.
        ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    }
    void TearDown() override { ::unsetenv("CORVANE_CONFIG"); }
    // Overwrites name inside dir_ without checking the write. It returns the full path to pass to
    // LoadSettings or to match in error text.
    std::string Write(const std::string& name, const std::string& text) {
        fs::path p = dir_ / name;
        std::ofstream(p) << text;
        return p.string();
    }
    testing::TempDir temp_;
    // This is initialised from temp_, so temp_ must stay declared before dir_.
    fs::path dir_{temp_.path()};
};

TEST_F(SettingsFiles, MissingFileNextToExecutableGivesDefaults) {
    // No corvane.toml in dir_ and no explicit path gives ok with default values. The empty r.path
    // shows that no file was read.
    SettingsResult r = LoadSettings("", dir_.string());
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.settings.apiBaseUrl, "https://pan.baidu.com");
    EXPECT_EQ(r.settings.shareLinkPrefix, "https://pan.baidu");
    EXPECT_TRUE(r.settings.proxyAddress.empty());
    EXPECT_TRUE(r.path.empty());
}

TEST_F(SettingsFiles, LookupOrderExplicitThenEnvironmentThenExecutableFolder) {
    Write("corvane.toml", "[app]\nforum_name = \"beside\"\n");
    std::string env = Write("env.toml", "[app]\nforum_name = \"env\"\n");
    std::string explicitPath = Write("explicit.toml", "[app]\nforum_name = \"explicit\"\n");

    // Each step adds a higher-priority source: the file beside the executable, then the
    // environment variable, then the explicit path. The higher source wins even though the lower
    // files still exist.
    EXPECT_EQ(LoadSettings("", dir_.string()).settings.forumName, "beside");
    ::setenv("CORVANE_CONFIG", env.c_str(), 1);
    EXPECT_EQ(LoadSettings("", dir_.string()).settings.forumName, "env");
    EXPECT_EQ(LoadSettings(explicitPath, dir_.string()).settings.forumName, "explicit");
}

TEST_F(SettingsFiles, EveryKeyIsRead) {
    std::string p = Write("all.toml", R"([service]
api_base_url = "http://127.0.0.1:8080"
share_link_prefix = "http://127.0.0.1"
[proxy]
address = "127.0.0.1:3128"
user = "someone"
password = "secret"
[download]
rewrite_from = "http://a/file/"
rewrite_to = "https://b/file/"
[app]
data_dir = "/tmp/x"
forum_name = "论坛"
forum_url = "https://example.org"
)");
    SettingsResult r = LoadSettings(p, "");
    ASSERT_TRUE(r.ok) << r.error;
    const Settings& s = r.settings;
    EXPECT_EQ(s.apiBaseUrl, "http://127.0.0.1:8080");
    EXPECT_EQ(s.shareLinkPrefix, "http://127.0.0.1");
    EXPECT_EQ(s.proxyAddress, "127.0.0.1:3128");
    EXPECT_EQ(s.proxyUser, "someone");
    EXPECT_EQ(s.proxyPassword, "secret");
    EXPECT_EQ(s.rewriteFrom, "http://a/file/");
    EXPECT_EQ(s.rewriteTo, "https://b/file/");
    EXPECT_EQ(s.dataDir, "/tmp/x");
    EXPECT_EQ(s.forumName, "论坛");
    EXPECT_EQ(s.forumUrl, "https://example.org");
    // A data_dir that is set wins over the executable folder passed in.
    EXPECT_EQ(DataDir(s, "/exe"), "/tmp/x");
    // No data_dir: a portable copy's own folder (the other layouts:
    // tests/install/folder_rules_test.cpp).
    Write("corvane.toml", "");
    // With an empty corvane.toml beside dir_ and no data_dir, DataDir resolves to dir_ itself.
    EXPECT_EQ(DataDir(Settings{}, dir_.string()), dir_.string());
}

TEST_F(SettingsFiles, ErrorsNameTheFileAndLine) {
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"[service]\napi_base_url = \"x\"\nbroken line\n", ":3: 格式错误"},
        {"[proxy]\n\naddress = 3128\n", ":3: proxy.address 应为字符串"},
        // A quote left open is named as such, not as the line break it runs into.
        {"[service]\napi_base_url = \"https://x\n[app]\n", ":2: 引号未闭合"},
        {"[app]\nforum_name = 'x\n", ":2: 引号未闭合"},
        {"[app]\nforum_name = \"a \\\" b\n", ":2: 引号未闭合"},
        {"[app]\nforum_name = \"x", ":2: 引号未闭合"},
        {"[app]\nforum_name = \"x\" \"y\"\n", ":2: 格式错误"},
    };
    for (const Case& c : cases) {
        std::string p = Write("bad.toml", c.text);
        SettingsResult r = LoadSettings(p, "");
        EXPECT_FALSE(r.ok) << c.text;
        EXPECT_NE(r.error.find(p + c.expected), std::string::npos) << r.error;
    }
}

TEST_F(SettingsFiles, AccountRouteKeys) {
    Settings defaults;
    EXPECT_EQ(defaults.linkRoute, "auto");
    EXPECT_EQ(defaults.saveFolder, "/Corvane");
    EXPECT_FALSE(defaults.keepSavedCopies);
    EXPECT_EQ(defaults.connectionsPerFile, 0);
    EXPECT_EQ(defaults.userAgent, "pan.baidu.com");
    // ParseSettings takes the text and a label. The label takes the place of the path in any
    // message.
    SettingsResult r = ParseSettings(
        "[service]\nlink_route = \"save\"\nsave_folder = \"/下载/Corvane\"\n"
        "keep_saved_copies = true\n[download]\nconnections_per_file = 4\n"
        "user_agent = \"netdisk\"\n",
        "a.toml");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.settings.linkRoute, "save");
    EXPECT_EQ(r.settings.saveFolder, "/下载/Corvane");
    EXPECT_TRUE(r.settings.keepSavedCopies);
    EXPECT_EQ(r.settings.connectionsPerFile, 4);
    EXPECT_EQ(r.settings.userAgent, "netdisk");
    // Refused values: an unknown route, a save_folder that is not absolute, a save_folder
    // containing "..", a quoted boolean, and a connection count of 100. Each refusal must name the
    // label.
    for (const char* bad :
         {"[service]\nlink_route = \"fast\"\n", "[service]\nsave_folder = \"Corvane\"\n",
          "[service]\nsave_folder = \"/a/../b\"\n", "[service]\nkeep_saved_copies = \"yes\"\n",
          "[download]\nconnections_per_file = 100\n"}) {
        SettingsResult refused = ParseSettings(bad, "b.toml");
        EXPECT_FALSE(refused.ok) << bad;
        EXPECT_NE(refused.error.find("b.toml:"), std::string::npos) << refused.error;
    }
}

// A named file that is missing is an error, whether it comes from the argument or from
// CORVANE_CONFIG. Only a missing file in the executable folder falls back to defaults.
TEST_F(SettingsFiles, NamedFileThatDoesNotExistIsAnError) {
    std::string p = (dir_ / "absent.toml").string();
    SettingsResult r = LoadSettings(p, "");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find(p), std::string::npos);
    ::setenv("CORVANE_CONFIG", p.c_str(), 1);
    EXPECT_FALSE(LoadSettings("", dir_.string()).ok);
}

// Unknown keys and tables only warn, and ok stays true. A suggestion is added when a known name is
// close, and for a misplaced data_dir it points to the [app] table. The zz/aa/share_prefix case
// shows that warnings come in line order and that far names get no suggestion.
TEST_F(SettingsFiles, UnknownKeysAndTablesAreWarnedWithTheirLine) {
    struct Case {
        const char* text;
        std::vector<std::string> warnings;
    } cases[] = {
        {"[service]\napi_base_url = \"x\"\n", {}},
        {"[service]\napi_base_uri = \"x\"\n",
         {":2: 未知的键 service.api_base_uri,已忽略 (是否想写 service.api_base_url?)"}},
        {"[app]\ndata_dir = \"/d\"\n\n[aap]\nforum_url = \"u\"\n",
         {":4: 未知的表 [aap],已忽略 (是否想写 app?)"}},
        {"data_dir = \"/d\"\n[proxy]\nuser = \"u\"\npasword = \"p\"\n",
         {":1: 未知的键 data_dir,已忽略 (是否想写 [app] 下的 data_dir?)",
          ":4: 未知的键 proxy.pasword,已忽略 (是否想写 proxy.password?)"}},
        {"[download]\ndata_dir = \"/d\"\n",
         {":2: 未知的键 download.data_dir,已忽略 (是否想写 [app] 下的 data_dir?)"}},
        // Warnings in line order, whatever the names' order; no guess for a far name.
        {"[service]\nzz_key = 1\naa_key = 2\nshare_prefix = \"p\"\n",
         {":2: 未知的键 service.zz_key,已忽略", ":3: 未知的键 service.aa_key,已忽略",
          ":4: 未知的键 service.share_prefix,已忽略"}},
    };
    for (const Case& c : cases) {
        std::string p = Write("typo.toml", c.text);
        SettingsResult r = LoadSettings(p, "");
        ASSERT_TRUE(r.ok) << r.error;
        ASSERT_EQ(r.warnings.size(), c.warnings.size()) << c.text;
        for (std::size_t i = 0; i < c.warnings.size(); ++i)
            EXPECT_EQ(r.warnings[i], p + c.warnings[i]);
    }
    // The known keys beside a typo still apply.
    EXPECT_EQ(LoadSettings(Write("typo.toml", cases[3].text), "").settings.proxyUser, "u");
}

// Passing a folder as the path must fail with the folder message, not parse as an empty file.
TEST_F(SettingsFiles, AFolderIsNotASettingsFile) {
    SettingsResult r = LoadSettings(dir_.string(), "");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("是文件夹"), std::string::npos) << r.error;
}

// A file that is there but cannot be opened says why.
TEST_F(SettingsFiles, UnreadableFileSaysWhy) {
    // A bound Unix socket exists as a file but cannot be opened, which gives ENXIO. The socket is
    // closed only after LoadSettings so that it stays bound during the read. The length check
    // keeps the path and its NUL inside sun_path.
    const std::string socketPath = (dir_ / "socket.toml").string();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    SettingsResult r = LoadSettings(socketPath, "");
    ::close(fd);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, socketPath + ": 无法读取 (" + std::strerror(ENXIO) + ")");

    // With all permissions removed, the message is its own text rather than the strerror form. The
    // check is skipped when running as root.
    if (::geteuid() != 0) {  // root reads whatever the mode says
        const std::string p = Write("private.toml", "[app]\n");
        fs::permissions(p, fs::perms::none);
        EXPECT_EQ(LoadSettings(p, "").error, p + ": 无法读取 (没有读取权限)");
    }
}

TEST_F(SettingsFiles, StallTimeOutIsAWholeNumberInRange) {
    EXPECT_EQ(Settings{}.stallTimeoutSeconds, 30);
    struct Case {
        const char* value;
        bool ok;
        int seconds;
    } cases[] = {
        {"5", true, 5},     {"3600", true, 3600}, {"0", false, 0},   {"-1", false, 0},
        {"3601", false, 0}, {"\"30\"", false, 0}, {"1.5", false, 0},
    };
    for (const Case& c : cases) {
        std::string p = Write("stall.toml",
                              std::string("[service]\nstall_timeout_seconds = ") + c.value + "\n");
        SettingsResult r = LoadSettings(p, "");
        EXPECT_EQ(r.ok, c.ok) << c.value << ": " << r.error;
        if (c.ok) {
            EXPECT_EQ(r.settings.stallTimeoutSeconds, c.seconds);
        } else {
            EXPECT_NE(r.error.find(p + ":2: service.stall_timeout_seconds"), std::string::npos)
                << r.error;
        }
    }
}

// A file that never ends (or is far too long for settings) is refused
// without reading it whole.
TEST_F(SettingsFiles, EndlessOrHugeFileIsAnError) {
    // The huge file is kMaxSettingsFileBytes of x plus "# " and a newline, which is 3 bytes over
    // the limit. /dev/zero never ends, so both must fail with the size message before being read
    // whole.
    const std::string huge =
        Write("huge.toml", "# " + std::string(kMaxSettingsFileBytes, 'x') + "\n");
    for (const std::string& p : {std::string("/dev/zero"), huge}) {
        SettingsResult r = LoadSettings(p, "");
        EXPECT_FALSE(r.ok) << p;
        EXPECT_NE(r.error.find(p + ": 超过 1 MiB"), std::string::npos) << r.error;
    }
    // Just under the limit is read.
    const std::string large = Write("large.toml", "[app]\nforum_name = \"x\"\n# " +
                                                      std::string(kMaxSettingsFileBytes - 40, 'x'));
    SettingsResult r = LoadSettings(large, "");
    EXPECT_TRUE(r.ok) << r.error;
}

}  // namespace
}  // namespace corvane
