/*
 * Tests how the local share tree is built: each listed file becomes a link file holding its
 * download link, placed below the share folder by LocalFolderPart. Duplicate paths, colliding safe
 * names, unsafe names and unwritable paths are counted and named in the status. StagedShareTree is
 * exercised in its Begin, Folder, Commit order: a tree written aside replaces the old one only on
 * Commit, together with the listed-sizes file kept beside the share folder. LinkFileWriter must
 * produce what OrganizeEntries produces for the same list, however the entries are fed to it.
 */
#include "app/share_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "app/link_file_writer.h"
#include "tests/common/temp_dir.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;

// The file name is the last path component; for a path without a slash rfind gives npos, and npos
// + 1 wraps to 0, so the whole path becomes the name.
ShareEntry File(const std::string& path, const std::string& dlink) {
    ShareEntry entry;
    entry.path = path;
    entry.server_filename = path.substr(path.rfind('/') + 1);
    entry.dlink = dlink;
    return entry;
}

// A folder entry has an empty link; folders alone produce no file.
ShareEntry Folder(const std::string& path) {
    ShareEntry entry = File(path, "");
    entry.isdir = true;
    return entry;
}

// Every regular file below root, as paths relative to it.
std::vector<std::string> FilesBelow(const fs::path& root) {
    std::vector<std::string> files;
    for (const auto& item : fs::recursive_directory_iterator(root))
        if (item.is_regular_file()) files.push_back(fs::relative(item.path(), root).string());
    // Sorted so that comparisons do not depend on directory iteration order.
    std::sort(files.begin(), files.end());
    return files;
}

// The sharer's first folder and the file name are dropped and the rest is kept with a trailing
// slash, so /A/B/C/f.txt gives B/C/. A file in the first folder, at the root or with no slash
// gives the empty string.
TEST(LocalFolderPart, DropsTheSharersFirstFolder) {
    const struct {
        const char* path;
        const char* expected;
    } cases[] = {
        {"/A/B/C/f.txt", "B/C/"},      {"/A/f.txt", ""}, {"/f.txt", ""}, {"f.txt", ""},
        {"/资料/视频/a.mp4", "视频/"},
    };
    for (const auto& c : cases) EXPECT_EQ(LocalFolderPart(c.path), c.expected) << c.path;
}

// The icon follows the text after the last dot, in any letter case. A name with no dot is taken
// whole as its type word, so zip is an archive. An empty type word (e.) and a compound one like
// tar.gz give Other.
TEST(FileIconFor, TypeWordChoosesTheImage) {
    const struct {
        const char* name;
        FileIcon icon;
    } cases[] = {
        {"a.zip", FileIcon::Archive},   {"zip", FileIcon::Archive},
        {"b.7Z", FileIcon::Archive},    {"c.JPG", FileIcon::Picture},
        {"d.tar.gz", FileIcon::Other},  {"e.", FileIcon::Other},
        {"readme.TXT", FileIcon::Text}, {"x.ini", FileIcon::Text},
        {"run.bat", FileIcon::Program}, {"setup.exe", FileIcon::Program},
        {"movie.mp4", FileIcon::Other}, {"jpg.", FileIcon::Other},
    };
    for (const auto& c : cases) EXPECT_EQ(FileIconFor(c.name), c.icon) << c.name;
}

// Only files count. Folders are not written, and a second listing of one path is dropped with the
// first link kept. A file with an empty link still gets an empty link file, and missing folders on
// the way, like C, are made.
TEST(OrganizeEntries, OneLinkFilePerDistinctPath) {
    TempDir temp;
    const AppFolders folders = MakeAppFolders(temp.path());
    ShareEntryList entries = {
        Folder("/A"),
        File("/A/top.txt", "http://h/file/1"),
        File("/A/top.txt", "http://h/file/1-again"),  // listed twice by the service
        Folder("/A/B"),
        File("/A/B/C/deep.bin", "http://h/file/2"),
        File("/A/B/empty-link", ""),
        Folder("/A/B/empty-folder"),
    };
    const OrganizeResult result = OrganizeEntries(entries, folders.shareFolder);

    // OrganizeEntries empties the list it is given.
    EXPECT_TRUE(entries.empty());
    EXPECT_EQ(result.taken, 3);
    EXPECT_EQ(result.written, 3);
    EXPECT_EQ(result.status, "整理完成.共解析3个文件");
    const fs::path root(folders.shareFolder);
    EXPECT_EQ(FilesBelow(root),
              (std::vector<std::string>{"B/C/deep.bin", "B/empty-link", "top.txt"}));
    EXPECT_EQ(ReadFile(root / "top.txt"), "http://h/file/1");
    EXPECT_EQ(ReadFile(root / "B/C/deep.bin"), "http://h/file/2");
    EXPECT_EQ(ReadFile(root / "B/empty-link"), "");
    EXPECT_FALSE(fs::exists(root / "B/empty-folder"));
}

// Two different files that end up under one local name: the first is kept
// and the other is named in the status instead of vanishing.
TEST(OrganizeEntries, FilesOfOneNameInOneFolderAreReported) {
    TempDir temp;
    const AppFolders folders = MakeAppFolders(temp.path());
    ShareEntry first = File("/A/same.txt", "http://h/file/1");
    first.fs_id = 1;
    ShareEntry second = File("/A/same.txt", "http://h/file/2");
    second.fs_id = 2;
    ShareEntry again = first;  // the same file listed twice: not a loss
    ShareEntry slash = File("/A/x\\y.txt", "http://h/file/3");
    slash.fs_id = 3;
    ShareEntry underscore = File("/A/x_y.txt", "http://h/file/4");  // alike once made safe
    underscore.fs_id = 4;
    ShareEntryList entries = {first, second, again, slash, underscore};
    const OrganizeResult result = OrganizeEntries(entries, folders.shareFolder);

    // Two names are reported. same.txt is there for the second file with another fs_id at that
    // path. x_y.txt is there because the backslash of x\y.txt becomes an underscore, which meets
    // the real x_y.txt.
    EXPECT_EQ(result.sameName, (std::vector<std::string>{"same.txt", "x_y.txt"}));
    // Every taken file is accounted for: written, or dropped for its name.
    EXPECT_EQ(result.taken, 3);
    // Taken counts distinct listed paths, 3 here: 2 are written and 1 collided, and 2 + 1 = 3. The
    // other same.txt is named but not taken, and the repeat carrying the first file's fs_id is no
    // loss at all.
    EXPECT_EQ(result.written, 2);
    EXPECT_EQ(result.collided, 1);
    EXPECT_EQ(result.status, "整理完成.共解析3个文件,2个同名文件只保留了第一个:same.txt,x_y.txt");
    EXPECT_EQ(ReadFile(fs::path(folders.shareFolder) / "same.txt"), "http://h/file/1");
    // The first file to take a safe name keeps it, here the backslash one with link 3.
    EXPECT_EQ(ReadFile(fs::path(folders.shareFolder) / "x_y.txt"), "http://h/file/3");
}

// Five entries are skipped for their names: two with .. in the folder part, a file name containing
// .., a name that is .. itself, and an empty name. The file name comes from server_filename, not
// the path, which is why three of them are refused though their paths are plain. The other four
// are written with empty and . components dropped and backslashes and control characters turned
// into underscores.
TEST(OrganizeEntries, HostileNamesStayInsideTheShareFolder) {
    TempDir temp;
    const AppFolders folders = MakeAppFolders(temp.path());
    ShareEntry named = File("/A/x", "L-named");
    named.server_filename = "../../escaped";
    ShareEntry dotName = File("/A/x2", "L-dot");
    dotName.server_filename = "..";
    ShareEntry emptyName = File("/A/x3", "L-empty");
    emptyName.server_filename = "";
    ShareEntryList entries = {
        File("/A/../../../outside.txt", "L-up"),  // ".." in the folder part
        File("/A/B/../../up2.txt", "L-up2"),
        named,
        dotName,
        emptyName,
        File("/A//B/./c.txt", "L-empty-components"),  // empty and "." components
        File("/A/back\\slash/d\\e.txt", "L-backslash"),
        File("/A/ctl\x01/f\x1f.txt", "L-control"),
        File("/A/ok.txt", "L-ok"),
    };
    const OrganizeResult result = OrganizeEntries(entries, folders.shareFolder);

    EXPECT_EQ(result.taken, 9);
    EXPECT_EQ(result.skipped, 5);
    EXPECT_EQ(result.written, 4);
    EXPECT_EQ(result.status, "整理完成.共解析9个文件,跳过5个名称不安全的文件");
    // Nothing but the listed sizes was written next to the share folder, nothing
    // above the data folder.
    EXPECT_EQ(FilesBelow(temp.path()),
              (std::vector<std::string>{".分享目录.sizes.json", "分享目录/B/c.txt",
                                        "分享目录/back_slash/d_e.txt", "分享目录/ctl_/f_.txt",
                                        "分享目录/ok.txt"}));
    // The parent of the data folder is checked for the path that tried to climb out.
    EXPECT_FALSE(fs::exists(fs::path(temp.path()).parent_path() / "outside.txt"));
}

TEST(OrganizeEntries, UnwritableLinkFileIsCountedAndNamed) {
    TempDir temp;
    const AppFolders folders = MakeAppFolders(temp.path());
    // A file "B" takes the place the folder "B" of the next item needs.
    ShareEntryList entries = {File("/A/B", "L1"), File("/A/B/f.txt", "L2"), File("/A/g.txt", "L3")};
    // The first entry writes a file B, so the folder B the second entry needs cannot be made. That
    // write fails and is named by its local path, and the third entry is still written.
    const OrganizeResult result = OrganizeEntries(entries, folders.shareFolder);

    EXPECT_EQ(result.written, 2);
    EXPECT_EQ(result.failedWrites, std::vector<std::string>{"B/f.txt"});
    EXPECT_EQ(result.status, "整理完成.共解析3个文件,1个链接文件无法写入:B/f.txt");
}

// Folders come first, then files, each group sorted by name; value is 0 for a folder and 1 for a
// file, and a missing folder gives no rows.
TEST(ListFileRows, FoldersFirstThenFilesWithIcons) {
    TempDir temp;
    const fs::path root(temp.path());
    fs::create_directories(root / "zeta");
    fs::create_directories(root / "alpha");
    testing::WriteFile(root / "b.PNG", "");
    testing::WriteFile(root / "a.rar", "");
    testing::WriteFile(root / "notes", "");

    const std::vector<FileRow> rows = ListFileRows(temp.path());
    ASSERT_EQ(rows.size(), 5u);
    const struct {
        const char* name;
        FileIcon icon;
        int value;
    } expected[] = {{"alpha", FileIcon::Folder, 0},
                    {"zeta", FileIcon::Folder, 0},
                    {"a.rar", FileIcon::Archive, 1},
                    {"b.PNG", FileIcon::Picture, 1},
                    {"notes", FileIcon::Other, 1}};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].name, expected[i].name);
        EXPECT_EQ(rows[i].icon, expected[i].icon);
        EXPECT_EQ(rows[i].value, expected[i].value);
    }
    EXPECT_TRUE(ListFileRows(temp.path() + "/missing").empty());
}

TEST(DeleteShareTree, RemovesTheWholeTree) {
    TempDir temp;
    const AppFolders folders = MakeAppFolders(temp.path());
    testing::WriteFile(fs::path(folders.shareFolder) / "a/b/c.txt", "x");
    // The tree goes with everything it contains.
    EXPECT_TRUE(DeleteShareTree(folders.shareFolder));
    EXPECT_FALSE(fs::exists(folders.shareFolder));
    EXPECT_TRUE(DeleteShareTree(folders.shareFolder));  // nothing there is fine
}

// The names directly in a folder, sorted.
std::vector<std::string> NamesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(folder))
        names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Begin prepares a separate folder returned by Folder(), and Commit puts it in place of the share
// folder. An object destroyed without Commit removes what it staged. Here the data folder does not
// exist yet and is made by Begin.
TEST(StagedShareTree, CommitReplacesTheTreeAndAnythingElseKeepsIt) {
    TempDir temp;
    const AppFolders folders = MakeAppFolders(temp.path() + "/data");
    // No tree yet: the data folder is made, the commit puts the first tree in place.
    {
        StagedShareTree staged(folders.shareFolder);
        std::string error;
        ASSERT_TRUE(staged.Begin(error)) << error;
        testing::WriteFile(fs::path(staged.Folder()) / "old.txt", "1");
        ASSERT_TRUE(staged.Commit(error)) << error;
    }
    EXPECT_EQ(FilesBelow(folders.shareFolder), std::vector<std::string>{"old.txt"});
    // Without a commit the new tree goes and the old one stays.
    {
        StagedShareTree staged(folders.shareFolder);
        std::string error;
        ASSERT_TRUE(staged.Begin(error)) << error;
        testing::WriteFile(fs::path(staged.Folder()) / "new.txt", "2");
    }
    EXPECT_EQ(FilesBelow(folders.shareFolder), std::vector<std::string>{"old.txt"});
    // Only the share folder is left in the data folder: no staging folder outlives a dropped tree.
    EXPECT_EQ(NamesIn(folders.dataDir), std::vector<std::string>{kShareFolderName});
    // A commit replaces the old tree whole.
    {
        StagedShareTree staged(folders.shareFolder);
        std::string error;
        ASSERT_TRUE(staged.Begin(error)) << error;
        testing::WriteFile(fs::path(staged.Folder()) / "d/new.txt", "2");
        ASSERT_TRUE(staged.Commit(error)) << error;
    }
    // old.txt is gone, so a commit replaces the tree rather than merging into it.
    EXPECT_EQ(FilesBelow(folders.shareFolder), std::vector<std::string>{"d/new.txt"});
    EXPECT_EQ(NamesIn(folders.dataDir), std::vector<std::string>{kShareFolderName});
}

// Each file's listed size is kept beside the tree it belongs to; a tree that
// is not committed leaves none behind, a committed one replaces the old sizes.
TEST(StagedShareTree, ListedSizesFollowTheTreeTheyDescribe) {
    TempDir temp;
    const AppFolders folders = MakeAppFolders(temp.path());
    // ReadShareSize turns the listed size text into the entry's size; text that is not a number
    // gives an unknown size.
    auto sized = [](const std::string& path, const std::string& size) {
        ShareEntry entry = File(path, "http://h/" + path);
        entry.size = ReadShareSize(size);
        return entry;
    };
    // Stages, organizes into the staged folder and commits only when asked; the ASSERTs inside the
    // lambda return from it alone.
    auto organize = [&](ShareEntryList entries, bool commit) {
        StagedShareTree staged(folders.shareFolder);
        std::string error;
        ASSERT_TRUE(staged.Begin(error)) << error;
        OrganizeEntries(entries, staged.Folder());
        if (commit) {
            ASSERT_TRUE(staged.Commit(error)) << error;
        }
    };
    organize({sized("/A/a.bin", "1000"), sized("/A/B/c.bin", "7"),
              sized("/A/odd.bin", "12abc"),  // not a size: unknown
              sized("/A/ctl\x01.bin", "3")},
             true);
    // Sizes are keyed by the local relative path, safe name included; odd.bin, whose size is
    // unknown, is left out.
    EXPECT_EQ(LoadListedSizes(folders.shareFolder),
              (ListedSizes{{"a.bin", 1000}, {"B/c.bin", 7}, {"ctl_.bin", 3}}));

    // Not committed, so the old size 1000 stays, and the data folder holds only the sizes file and
    // the share folder.
    organize({sized("/A/a.bin", "5000")}, false);
    EXPECT_EQ(LoadListedSizes(folders.shareFolder).at("a.bin"), 1000);
    EXPECT_EQ(NamesIn(folders.dataDir),
              (std::vector<std::string>{".分享目录.sizes.json", kShareFolderName}));

    organize({sized("/A/a.bin", "5000")}, true);
    EXPECT_EQ(LoadListedSizes(folders.shareFolder), (ListedSizes{{"a.bin", 5000}}));

    // A tree written before sizes were kept has none: nothing is checked.
    std::filesystem::remove(ListedSizesPath(folders.shareFolder));
    // Without the sizes file the map is empty; the tree can still be deleted, which leaves the
    // data folder empty.
    EXPECT_TRUE(LoadListedSizes(folders.shareFolder).empty());
    EXPECT_TRUE(DeleteShareTree(folders.shareFolder));
    EXPECT_TRUE(NamesIn(folders.dataDir).empty());
}

TEST(StagedShareTree, TreeLeftAsideByAnInterruptedCommitComesBack) {
    TempDir temp;
    const AppFolders folders = MakeAppFolders(temp.path());
    // The folder an interrupted commit leaves aside is named after the share folder, with a
    // leading dot and a .old suffix.
    const fs::path aside = fs::path(temp.path()) / (std::string(".") + kShareFolderName + ".old");
    testing::WriteFile(aside / "kept.txt", "x");
    StagedShareTree staged(folders.shareFolder);
    std::string error;
    // Begin moves it back as the share folder, so its file reappears and the aside folder is gone.
    ASSERT_TRUE(staged.Begin(error)) << error;
    EXPECT_EQ(FilesBelow(folders.shareFolder), std::vector<std::string>{"kept.txt"});
    EXPECT_FALSE(fs::exists(aside));
}

TEST(StagedShareTree, DataFolderThatIsAFileIsRefused) {
    TempDir temp;
    const std::string file = temp.path() + "/file";
    testing::WriteFile(file, "x");
    // A data folder that is a file and a path below a file both fail Begin. The message starts
    // with 数据目录 and names the file, which is left untouched.
    for (const std::string& dataDir : {file, file + "/below"}) {
        StagedShareTree staged(MakeAppFolders(dataDir).shareFolder);
        std::string error;
        EXPECT_FALSE(staged.Begin(error)) << dataDir;
        EXPECT_EQ(error.rfind("数据目录", 0), 0u) << error;
        EXPECT_NE(error.find(file), std::string::npos) << error;
    }
    EXPECT_EQ(ReadFile(file), "x");
}

// Written while the links come in, in steps of any size, the tree and
// what is said of it are those of the whole list at once: a path listed
// twice, names alike once made safe, unsafe names, folders and empty links.
TEST(LinkFileWriter, WritesTheTreeOrganizeEntriesWrites) {
    // The list has 157 entries: the folder, top.txt, 150 files in B and the five harder ones added
    // below.
    ShareEntryList list = {Folder("/A"), File("/A/top.txt", "http://h/file/1")};
    for (int i = 0; i < 150; ++i)
        list.push_back(File("/A/B/f" + std::to_string(i) + ".bin", "L" + std::to_string(i)));
    ShareEntry second = File("/A/top.txt", "http://h/file/2");  // another file of that path
    second.fs_id = 2;
    list.push_back(second);
    list.push_back(File("/A/x\\y.txt", "L-slash"));
    list.push_back(File("/A/x_y.txt", "L-underscore"));  // alike once made safe
    ShareEntry hostile = File("/A/h", "L-hostile");
    hostile.server_filename = "../../escaped";
    list.push_back(hostile);
    list.push_back(File("/A/B/empty-link", ""));

    TempDir temp;
    // A copy, because OrganizeEntries empties the list it gets; the original goes to each writer.
    ShareEntryList whole = list;
    const OrganizeResult expected = OrganizeEntries(whole, temp.path() + "/whole");
    for (const std::size_t step : {std::size_t{1}, std::size_t{70}, list.size()}) {
        SCOPED_TRACE(step);
        const std::string folder = temp.path() + "/steps-of-" + std::to_string(step);
        LinkFileWriter writer(folder);
        // TakeUpTo hands over the entries up to an index. With step 70 it is called at 70 and 140,
        // and Finish takes the last 17; with step list.size() the loop never runs and Finish takes
        // them all.
        for (std::size_t upTo = step; upTo < list.size(); upTo += step) writer.TakeUpTo(list, upTo);
        const OrganizeResult result = writer.Finish(list);
        EXPECT_EQ(result.taken, expected.taken);
        EXPECT_EQ(result.written, expected.written);
        EXPECT_EQ(result.skipped, expected.skipped);
        EXPECT_EQ(result.collided, expected.collided);
        EXPECT_EQ(result.sameName, expected.sameName);
        EXPECT_EQ(result.status, expected.status);
        const std::vector<std::string> files = FilesBelow(folder);
        // The same files with the same contents, and the same listed sizes, as the tree built from
        // the whole list.
        ASSERT_EQ(files, FilesBelow(temp.path() + "/whole"));
        for (const std::string& file : files)
            EXPECT_EQ(ReadFile(fs::path(folder) / file),
                      ReadFile(fs::path(temp.path()) / "whole" / file));
        EXPECT_EQ(LoadListedSizes(folder), LoadListedSizes(temp.path() + "/whole"));
    }
}

// A resolution that fails drops its writer without finishing it: the
// thread ends and writes nothing more into the staged tree being removed.
TEST(LinkFileWriter, DroppedUnfinishedItStopsWriting) {
    TempDir temp;
    const std::string folder = temp.path() + "/staged";
    ShareEntryList list;
    for (int i = 0; i < 2000; ++i)
        list.push_back(File("/A/f" + std::to_string(i), "L" + std::to_string(i)));
    {
        LinkFileWriter writer(folder);
        // Hands over all 2000 entries, then destroys the writer at once without Finish.
        writer.TakeUpTo(list, list.size());
    }
    // Nothing is written once it is gone.
    const std::size_t written = FilesBelow(folder).size();
    // The pause gives any writing left running time to show up in the second count.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(FilesBelow(folder).size(), written);
}

}  // namespace
}  // namespace corvane
