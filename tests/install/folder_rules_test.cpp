/*
 * Tests where settings and data live. A program folder holding corvane.toml or libxldl.so is read
 * as the portable layout and keeps both there, while an empty one is read as the installed layout,
 * which follows the XDG folders and the home folder. The parameterised cases pass an explicit
 * XdgEnvironment, while the last test sets the real environment variables and goes through
 * LoadSettings and DataDir.
 */
#include "support/folder_rules.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/settings.h"
#include "tests/common/temp_dir.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// A temporary tree whose bin folder stands for the program's folder; Write makes missing parent
// folders first, and / gives a path inside the tree as a string.
class TempFolder {
public:
    TempFolder() { fs::create_directories(path_ / "bin"); }
    std::string Bin() const { return (path_ / "bin").string(); }
    void Write(const std::string& relative, const std::string& text) const {
        fs::create_directories((path_ / relative).parent_path());
        std::ofstream(path_ / relative) << text;
    }
    std::string operator/(const std::string& relative) const { return (path_ / relative).string(); }

private:
    testing::TempDir temp_;
    fs::path path_{temp_.path()};
};

struct FolderCase {
    const char* label;
    const char* nextToProgram;  // a file put next to the executable; nullptr: none
    // Holds home, config home and data home, with @/ paths expanded into the temp tree.
    XdgEnvironment env;
    FolderLayout layout;
    const char* settingsFile;  // relative to the temp folder; "" for none
    const char* dataDir;
};
void PrintTo(const FolderCase& c, std::ostream* os) {
    *os << c.label;
}

class FolderRules : public ::testing::TestWithParam<FolderCase> {};

// The environment's absolute paths live in the temp folder; "@" stands for it.
std::string Expand(const std::string& text, const TempFolder& temp) {
    // @/home becomes the temp folder's home by dropping the two-character prefix. Empty and
    // relative values such as cfg pass through unchanged, which is how the relative XDG case
    // reaches the rules.
    if (text.empty() || text[0] != '@') return text;
    return temp / text.substr(2);
}

TEST_P(FolderRules, SettingsAndDataFollowTheLayout) {
    const FolderCase& c = GetParam();
    TempFolder temp;
    // An empty file is enough to mark the folder portable.
    if (c.nextToProgram) temp.Write(std::string("bin/") + c.nextToProgram, "");
    XdgEnvironment env{Expand(c.env.home, temp), Expand(c.env.configHome, temp),
                       Expand(c.env.dataHome, temp)};

    EXPECT_EQ(DetectFolderLayout(temp.Bin()), c.layout);
    EXPECT_EQ(DefaultSettingsFile(temp.Bin(), env), Expand(c.settingsFile, temp));
    EXPECT_EQ(DefaultDataDir(temp.Bin(), env), Expand(c.dataDir, temp));
}

// Relative XDG values are treated as unset. Without a home, the installed layout has no settings
// file and keeps its data in the program folder.
INSTANTIATE_TEST_SUITE_P(
    Cases, FolderRules,
    ::testing::Values(
        // A portable copy or a build tree keeps everything next to the program.
        FolderCase{"portable_settings",
                   "corvane.toml",
                   {"@/home", "@/cfg", "@/data"},
                   FolderLayout::Portable,
                   "@/bin/corvane.toml",
                   "@/bin"},
        FolderCase{"build_tree_engine",
                   "libxldl.so",
                   {"@/home", "@/cfg", "@/data"},
                   FolderLayout::Portable,
                   "@/bin/corvane.toml",
                   "@/bin"},
        // Installed: the XDG folders, else their defaults under the home.
        FolderCase{"installed_xdg",
                   nullptr,
                   {"@/home", "@/cfg", "@/data"},
                   FolderLayout::Installed,
                   "@/cfg/corvane/corvane.toml",
                   "@/data/corvane"},
        FolderCase{"installed_defaults",
                   nullptr,
                   {"@/home", "", ""},
                   FolderLayout::Installed,
                   "@/home/.config/corvane/corvane.toml",
                   "@/home/.local/share/corvane"},
        FolderCase{"installed_relative_xdg_ignored",
                   nullptr,
                   {"@/home", "cfg", "data"},
                   FolderLayout::Installed,
                   "@/home/.config/corvane/corvane.toml",
                   "@/home/.local/share/corvane"},
        FolderCase{
            "installed_without_home", nullptr, {"", "", ""}, FolderLayout::Installed, "", "@/bin"}),
    [](const auto& p) { return std::string(p.param.label); });

// The lookup order of an installed Corvane: --config, $CORVANE_CONFIG, then
// the XDG settings file; the data folder follows the XDG data folder unless
// the settings name one.
TEST(InstalledSettings, XdgFileComesAfterCommandLineAndEnvironment) {
    // The variables set here are process-wide, so each is cleared again before the test ends.
    TempFolder temp;
    temp.Write("cfg/corvane/corvane.toml", "[app]\nforum_name = \"xdg\"\n");
    // This file also names a data folder, which overrides the XDG one.
    temp.Write("named.toml", "[app]\nforum_name = \"named\"\ndata_dir = \"/srv/corvane\"\n");
    ::setenv("XDG_CONFIG_HOME", (temp / "cfg").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (temp / "data").c_str(), 1);
    ::unsetenv("CORVANE_CONFIG");

    // An empty first argument stands for no --config.
    SettingsResult xdg = LoadSettings("", temp.Bin());
    ASSERT_TRUE(xdg.ok) << xdg.error;
    EXPECT_EQ(xdg.settings.forumName, "xdg");
    EXPECT_EQ(xdg.path, temp / "cfg/corvane/corvane.toml");
    EXPECT_EQ(DataDir(xdg.settings, temp.Bin()), temp / "data/corvane");

    ::setenv("CORVANE_CONFIG", (temp / "named.toml").c_str(), 1);
    // CORVANE_CONFIG now takes precedence over the XDG file.
    SettingsResult environment = LoadSettings("", temp.Bin());
    ASSERT_TRUE(environment.ok) << environment.error;
    EXPECT_EQ(environment.settings.forumName, "named");
    EXPECT_EQ(DataDir(environment.settings, temp.Bin()), "/srv/corvane");
    ::unsetenv("CORVANE_CONFIG");

    // An explicit path is used while the variable is unset.
    SettingsResult named = LoadSettings(temp / "named.toml", temp.Bin());
    ASSERT_TRUE(named.ok) << named.error;
    EXPECT_EQ(named.settings.forumName, "named");

    // Without the XDG file an installed Corvane starts with the defaults.
    fs::remove(temp / "cfg/corvane/corvane.toml");
    // With no file to load, the result is still ok and its path is empty.
    SettingsResult none = LoadSettings("", temp.Bin());
    ASSERT_TRUE(none.ok) << none.error;
    EXPECT_TRUE(none.path.empty());
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace corvane
