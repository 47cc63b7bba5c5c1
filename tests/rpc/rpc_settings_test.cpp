#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/settings.h"
#include "tests/app/temp_dir.h"

namespace corvane {
namespace {

TEST(Aria2Settings, KeysAndTheirErrors) {
    const SettingsResult plain = ParseSettings(
        "[download]\nengine = \"aria2\"\n[aria2]\nendpoints = [\"http://nas:6800/jsonrpc\", "
        "\"https://box/jsonrpc\"]\nsecret = \"t\"\ndir = \"/srv/dl\"\n",
        "c.toml");
    ASSERT_TRUE(plain.ok) << plain.error;
    EXPECT_EQ(plain.settings.downloadEngine, "aria2");
    EXPECT_EQ(plain.settings.aria2Endpoints,
              (std::vector<std::string>{"http://nas:6800/jsonrpc", "https://box/jsonrpc"}));
    EXPECT_EQ(plain.settings.aria2Secret, "t");
    EXPECT_EQ(plain.settings.aria2Dir, "/srv/dl");
    EXPECT_EQ(ParseSettings("", "c.toml").settings.downloadEngine, "builtin");

    const struct {
        const char* text;
        const char* error;
    } bad[] = {
        {"[download]\nengine = \"wget\"\n", "c.toml:2: download.engine"},
        {"[aria2]\n\nendpoints = \"http://nas\"\n", "c.toml:3: aria2.endpoints"},
        {"[aria2]\nendpoints = [\"ftp://nas\"]\n", "c.toml:2: aria2.endpoints"},
        {"[aria2]\nendpoints = [1]\n", "c.toml:2: aria2.endpoints"},
        {"[aria2]\nsecret = 5\n", "c.toml:2: aria2.secret"},
    };
    for (const auto& c : bad) {
        const SettingsResult result = ParseSettings(c.text, "c.toml");
        EXPECT_FALSE(result.ok) << c.text;
        EXPECT_EQ(result.error.rfind(c.error, 0), 0u) << result.error;
    }
}

TEST(Aria2Settings, FileWithSecretMustBePrivate) {
    testing::TempDir temp;
    const std::string path = temp.path() + "/corvane.toml";
    const struct {
        const char* text;
        mode_t mode;
        bool ok;
    } cases[] = {
        {"[aria2]\nsecret = \"hunter2\"\n", 0600, true},
        {"[aria2]\nsecret = \"hunter2\"\n", 0640, false},
        {"[aria2]\nsecret = \"hunter2\"\n", 0604, false},
        {"[aria2]\nsecret = \"\"\n", 0644, true},
    };
    for (const auto& c : cases) {
        testing::WriteFile(path, c.text);
        ::chmod(path.c_str(), c.mode);
        const SettingsResult result = LoadSettings(path, temp.path());
        EXPECT_EQ(result.ok, c.ok) << c.mode;
        EXPECT_EQ(result.error.find("hunter2"), std::string::npos);
        if (!c.ok) {
            EXPECT_NE(result.error.find("chmod 600"), std::string::npos) << result.error;
        }
    }
}

}  // namespace
}  // namespace corvane
