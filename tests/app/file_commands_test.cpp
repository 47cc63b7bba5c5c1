#include "app/file_commands.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/app/temp_dir.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::WriteFile;

TEST(CollectFiles, SubFoldersFilesComeFirst) {
    TempDir temp;
    const fs::path root(temp.path());
    WriteFile(root / "top.txt", "");
    WriteFile(root / "a/a1.txt", "");
    WriteFile(root / "a/deep/d1.txt", "");
    WriteFile(root / "b/b1.txt", "");
    fs::create_directories(root / "empty");

    std::vector<std::string> files;
    CollectFiles(temp.path() + "/", files);
    const std::string base = temp.path() + "/";
    EXPECT_EQ(files, (std::vector<std::string>{base + "a/deep/d1.txt", base + "a/a1.txt",
                                               base + "b/b1.txt", base + "top.txt"}));
}

TEST(RewriteDownloadHost, MovesEveryOccurrenceOfTheFirstPrefix) {
    const std::string from = "http://d1.example/file/";
    const std::string to = "https://d2.example/file/";
    const struct {
        const char* link;
        const char* from;
        const char* expected;
    } cases[] = {
        {"http://d1.example/file/abc?x=1", from.c_str(), "https://d2.example/file/abc?x=1"},
        {"http://other/file/abc", from.c_str(), ""},
        // Letter case counts for the check, not for the replacement.
        {"HTTP://D1.EXAMPLE/FILE/abc", from.c_str(), ""},
        {"http://d1.example/file/a?u=HTTP://D1.EXAMPLE/FILE/b", from.c_str(),
         "https://d2.example/file/a?u=https://d2.example/file/b"},
        {"http://d1.example/file/a", "", ""},  // no prefix configured: links stay
    };
    for (const auto& c : cases)
        EXPECT_EQ(RewriteDownloadHost(c.link, c.from, to), c.expected) << c.link;
}

class FileCommandsTest : public ::testing::Test {
protected:
    // The data folder's own name holds the share folder's name: it must stay.
    FileCommandsTest()
        : folders_(MakeAppFolders(temp_.path() + "/data分享目录")),
          commands_(folders_, "http://d1/file/", "https://d2/file/") {
        const fs::path share(folders_.shareFolder);
        WriteFile(share / "docs/a.txt", "http://d1/file/a");
        WriteFile(share / "docs/old分享目录/b.txt", "http://elsewhere/b");
        WriteFile(share / "root.bin", "http://d1/file/root");
    }
    TempDir temp_;
    AppFolders folders_;
    FileCommands commands_;
};

TEST_F(FileCommandsTest, FolderRequestsMirrorTheTreeBelowTheDownloadsFolder) {
    const std::vector<DownloadRequest> requests =
        commands_.RequestsForFolder(folders_.shareFolder + "/docs");
    const std::string downloads = folders_.downloadsFolder;
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].fileName, "b.txt");
    EXPECT_EQ(requests[0].saveFolder, downloads + "/docs/old下载目录/");
    EXPECT_EQ(requests[0].downloadUrl, "http://elsewhere/b");
    EXPECT_EQ(requests[1].fileName, "a.txt");
    EXPECT_EQ(requests[1].saveFolder, downloads + "/docs/");
    EXPECT_EQ(requests[1].downloadUrl, "https://d2/file/a");
    EXPECT_NE(downloads.find("data分享目录/下载目录"), std::string::npos);
}

TEST_F(FileCommandsTest, SingleFileRequestHasNoTrailingSlash) {
    const DownloadRequest request = commands_.RequestForFile(folders_.shareFolder, "root.bin");
    EXPECT_EQ(request.fileName, "root.bin");
    EXPECT_EQ(request.saveFolder, folders_.downloadsFolder);
    EXPECT_EQ(request.downloadUrl, "https://d2/file/root");
    // A link file that cannot be read gives an empty link, queued as it is.
    EXPECT_EQ(commands_.RequestForFile(folders_.shareFolder, "missing").downloadUrl, "");
}

TEST_F(FileCommandsTest, EmptyFolderGivesNoRequests) {
    fs::create_directories(fs::path(folders_.shareFolder) / "nothing/below");
    EXPECT_TRUE(commands_.RequestsForFolder(folders_.shareFolder + "/nothing").empty());
}

TEST(FileBrowser, BackToRootForgetsTheSubFolder) {
    FileBrowser browser("/d/分享目录");
    browser.OpenFolder("a");
    browser.OpenFolder("b");
    EXPECT_EQ(browser.CurrentFolder(), "/d/分享目录/a/b");
    EXPECT_EQ(browser.RelativeFolder(), "a/b");
    browser.BackToRoot();
    browser.OpenFolder("c");
    EXPECT_EQ(browser.CurrentFolder(), "/d/分享目录/c");
}

}  // namespace
}  // namespace corvane
