/*
 * Tests the settings that choose and configure the aria2 engine, and where that engine's daemon
 * puts local paths. ParseSettings reads settings text and reports errors prefixed with the given
 * file name, the one-based line and the dotted key. LoadSettings reads a file from disk and also
 * checks its mode when the file holds a secret. DaemonFolderFor picks the daemon's folder from the
 * settings and an optional engine override. MirrorUnder rewrites a path under the local downloads
 * folder to the same place under that daemon folder, or refuses it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "download/aria2_rpc_task.h"
#include "download/engine_factory.h"
#include "support/settings.h"
#include "tests/common/temp_dir.h"

namespace corvane {
namespace {

TEST(Aria2Settings, KeysAndTheirErrors) {
    // The endpoint list mixes http and https and both are kept in order; an ftp endpoint in the
    // error cases below is refused.
    const SettingsResult plain = ParseSettings(
        "[download]\nengine = \"aria2\"\n[aria2]\nendpoints = [\"http://nas:6800/jsonrpc\", "
        "\"https://box/jsonrpc\"]\nsecret = \"t\"\ndir = \"/srv/dl\"\n",
        "c.toml");
    // ASSERT, not EXPECT: the field checks below read plain.settings, which say nothing once
    // parsing has failed.
    ASSERT_TRUE(plain.ok) << plain.error;
    EXPECT_EQ(plain.settings.downloadEngine, "aria2");
    EXPECT_EQ(plain.settings.aria2Endpoints,
              (std::vector<std::string>{"http://nas:6800/jsonrpc", "https://box/jsonrpc"}));
    EXPECT_EQ(plain.settings.aria2Secret, "t");
    EXPECT_EQ(plain.settings.aria2Dir, "/srv/dl");
    // Empty text gives the default engine "builtin".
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
        // rfind(prefix, 0) returns 0 only when the error begins with the prefix, so only file,
        // line and key are pinned and the wording after them may change.
        EXPECT_EQ(result.error.rfind(c.error, 0), 0u) << result.error;
    }
}

TEST(Aria2Settings, FileWithSecretMustBePrivate) {
    testing::TempDir temp;
    const std::string path = temp.path() + "/corvane.toml";
    // Modes 0640 (group can read) and 0604 (others can read) are refused, and 0600 passes. An
    // empty secret passes even at 0644, so the mode matters only when the secret is non-empty.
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
        // The same file is rewritten for each case, and chmod sets the exact mode whatever the
        // umask left.
        testing::WriteFile(path, c.text);
        ::chmod(path.c_str(), c.mode);
        const SettingsResult result = LoadSettings(path, temp.path());
        EXPECT_EQ(result.ok, c.ok) << c.mode;
        // The secret's text must never appear in the error, whether loading passes or fails.
        EXPECT_EQ(result.error.find("hunter2"), std::string::npos);
        if (!c.ok) {
            // A refusal must name the command that fixes it.
            EXPECT_NE(result.error.find("chmod 600"), std::string::npos) << result.error;
        }
    }
}

// Where a daemon writes a local folder: the part below the downloads folder
// goes below its dir; anything else has no place there.
TEST(Aria2Settings, DaemonFolderAndMirroredPaths) {
    const std::string local = "/data/下载目录";
    // With no override the settings' engine decides. aria2 with a dir gives that dir, and an empty
    // dir gives "". A dir that is the local folder itself, even written with a trailing slash or
    // "/./", also gives "". The builtin engine gives "" whatever its dir.
    const struct {
        const char *engine, *dir, *daemonFolder;
    } folders[] = {
        {"aria2", "/srv/dl", "/srv/dl"},   {"aria2", "", ""},  // no dir: local paths as they are
        {"aria2", "/data/下载目录/", ""},  // our own folder: a daemon on this disk
        {"aria2", "/data/./下载目录", ""}, {"builtin", "/srv/dl", ""},
    };
    for (const auto& c : folders) {
        Settings settings;
        settings.downloadEngine = c.engine;
        settings.aria2Dir = c.dir;
        EXPECT_EQ(DaemonFolderFor(settings, {}, local), c.daemonFolder) << c.engine << c.dir;
    }
    // A non-empty second argument overrides the engine in the settings: these settings name
    // builtin, yet passing "aria2" gives "/srv/dl".
    Settings builtin;
    builtin.aria2Dir = "/srv/dl";
    EXPECT_EQ(DaemonFolderFor(builtin, "aria2", local), "/srv/dl") << "--engine aria2";

    // Trailing slashes are dropped ("/srv/dl/" with ".../a/" gives "/srv/dl/a"), and the folder
    // itself maps to dir. ".." is resolved before the check, so "a/../b" becomes "/srv/dl/b" and a
    // path climbing out is refused. "下载目录2" is refused, so the match is by whole path component.
    // An empty dir returns the path unchanged.
    const struct {
        const char *dir, *path, *mirrored;  // mirrored nullptr: refused
    } paths[] = {
        {"/srv/dl", "/data/下载目录/a/b/f.bin", "/srv/dl/a/b/f.bin"},
        {"/srv/dl/", "/data/下载目录/a/", "/srv/dl/a"},
        {"/srv/dl", "/data/下载目录", "/srv/dl"},
        {"/srv/dl", "/data/下载目录/a/../b", "/srv/dl/b"},
        {"/srv/dl", "/data/.未完成下载/0123", nullptr},
        {"/srv/dl", "/data/下载目录2/f", nullptr},
        {"/srv/dl", "/data/下载目录/../../etc", nullptr},
        {"", "/data/.未完成下载/0123", "/data/.未完成下载/0123"},
    };
    for (const auto& c : paths) {
        std::string mirrored;
        const bool placed = MirrorUnder(c.dir, local, c.path, mirrored);
        EXPECT_EQ(placed, c.mirrored != nullptr) << c.path;
        // The output is compared only when the call placed the path; after a refusal its content
        // is not checked.
        if (placed && c.mirrored) {
            EXPECT_EQ(mirrored, c.mirrored) << c.path;
        }
    }
}

}  // namespace
}  // namespace corvane
