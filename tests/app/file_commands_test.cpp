#include "app/file_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "tests/common/temp_dir.h"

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

// What a download command does with each target, by what is on disk.
TEST_F(FileCommandsTest, PlanSkipsFinishedFilesAndPlacesTheRestInPartialFolders) {
    const std::string downloads = folders_.downloadsFolder;
    WriteFile(fs::path(downloads) / "done.bin", "whole");
    fs::create_directories(fs::path(downloads) / "taken.bin");  // a folder in the way
    // Partial files of earlier runs: one in its folder's partial folder, one
    // in a partial folder of its own, as earlier versions kept them.
    const std::string shared = commands_.PartialFolderOfFolder(downloads);
    WriteFile(fs::path(shared) / "mid.bin", "mi");
    WriteFile(fs::path(shared) / "mid.bin.aria2", "control");
    const std::string partial = commands_.PartialFolderOfFile(downloads + "/half.bin");
    WriteFile(fs::path(partial) / "half.bin", "ha");
    WriteFile(fs::path(partial) / "half.bin.aria2", "control");
    EXPECT_TRUE(commands_.HasPartial(downloads + "/mid.bin"));
    EXPECT_TRUE(commands_.HasPartial(downloads + "/half.bin"));
    EXPECT_FALSE(commands_.HasPartial(downloads + "/fresh.bin"));
    auto request = [&](const std::string& folder, const std::string& name) {
        return DownloadRequest{"http://x/" + name, folder, name};
    };
    const std::vector<DownloadRequest> requests = {
        request(downloads, "done.bin"),  request(downloads, "taken.bin"),
        request(downloads, "half.bin"),  request(downloads + "/", "half.bin"),  // named twice
        request(downloads, "fresh.bin"), request(downloads, "mid.bin"),
    };

    const DownloadPlan plan = commands_.PlanDownloads(requests, false);
    EXPECT_EQ(plan.finished, std::vector<std::string>{downloads + "/done.bin"});
    ASSERT_EQ(plan.refused.size(), 1u);
    EXPECT_EQ(plan.refused[0].target, downloads + "/taken.bin");
    ASSERT_EQ(plan.queue.size(), 3u);
    EXPECT_EQ(plan.queue[0].saveFolder, partial);
    EXPECT_EQ(plan.queue[0].fileName, "half.bin");
    EXPECT_EQ(plan.queue[1].fileName, "fresh.bin");
    EXPECT_EQ(plan.queue[1].saveFolder, shared);
    EXPECT_EQ(plan.queue[2].saveFolder, shared);
    for (const DownloadRequest& queued : plan.queue)
        EXPECT_EQ(commands_.TargetOf(queued), downloads + "/" + queued.fileName);
    // The partial data stays for the resume; nothing sits at the targets yet.
    EXPECT_EQ(testing::ReadFile(fs::path(partial) / "half.bin"), "ha");
    EXPECT_EQ(testing::ReadFile(fs::path(shared) / "mid.bin"), "mi");
    EXPECT_FALSE(fs::exists(fs::path(downloads) / "fresh.bin"));

    // --force: the finished file is planned again, the partial data dropped;
    // the old copy stays in place until the new one is whole.
    const DownloadPlan forced = commands_.PlanDownloads(requests, true);
    EXPECT_TRUE(forced.finished.empty());
    EXPECT_EQ(forced.queue.size(), 4u);
    EXPECT_FALSE(fs::exists(fs::path(partial) / "half.bin"));
    EXPECT_FALSE(fs::exists(fs::path(shared) / "mid.bin"));
    EXPECT_FALSE(fs::exists(fs::path(shared) / "mid.bin.aria2"));
    EXPECT_EQ(testing::ReadFile(fs::path(downloads) / "done.bin"), "whole");
}

// A file at its target counts as downloaded only with the share's size; a
// tree without recorded sizes takes any file, as before.
TEST_F(FileCommandsTest, AFileOfAnotherSizeThanTheSharesIsFetchedAgain) {
    const std::string downloads = folders_.downloadsFolder;
    WriteFile(fs::path(downloads) / "root.bin", std::string(1000, 'x'));
    const auto plan = [&] {
        return commands_.PlanDownloads({commands_.RequestForFile(folders_.shareFolder, "root.bin")},
                                       false);
    };
    EXPECT_EQ(plan().finished.size(), 1u);    // no sizes recorded
    EXPECT_FALSE(commands_.AllDownloaded());  // the docs are missing

    const struct {
        std::int64_t listed;
        std::int64_t onDisk;
        bool done;
    } cases[] = {
        {1000, 1000, true},
        {5000, 1000, false},  // the sharer replaced the file
        {1000, 400, false},   // truncated
        {0, 0, true},
    };
    for (const auto& c : cases) {
        WriteFile(ListedSizesPath(folders_.shareFolder),
                  R"({"version":1,"files":{"root.bin":)" + std::to_string(c.listed) + "}}");
        WriteFile(fs::path(downloads) / "root.bin",
                  std::string(static_cast<std::size_t>(c.onDisk), 'x'));
        const DownloadPlan planned = plan();
        EXPECT_EQ(planned.finished.size(), c.done ? 1u : 0u) << c.listed << "/" << c.onDisk;
        ASSERT_EQ(planned.replaced.size(), c.done ? 0u : 1u) << c.listed << "/" << c.onDisk;
        ASSERT_EQ(planned.queue.size(), c.done ? 0u : 1u);
        if (c.done) continue;
        EXPECT_EQ(planned.queue[0].size, c.listed);
        EXPECT_NE(planned.replaced[0].reason.find(std::to_string(c.onDisk) + " 字节"),
                  std::string::npos)
            << planned.replaced[0].reason;
        // The old file stays until the new one is whole.
        EXPECT_EQ(fs::file_size(fs::path(downloads) / "root.bin"),
                  static_cast<std::uintmax_t>(c.onDisk));
    }

    // The account route's clean-up asks the same question.
    WriteFile(ListedSizesPath(folders_.shareFolder),
              R"({"version":1,"files":{"root.bin":3,"docs/a.txt":1,"docs/old分享目录/b.txt":1}})");
    WriteFile(fs::path(downloads) / "docs/a.txt", "a");
    WriteFile(fs::path(downloads) / "docs/old下载目录/b.txt", "b");
    WriteFile(fs::path(downloads) / "root.bin", "xyz");
    EXPECT_TRUE(commands_.AllDownloaded());
    WriteFile(fs::path(downloads) / "root.bin", "xy");
    EXPECT_FALSE(commands_.AllDownloaded());
}

TEST_F(FileCommandsTest, CompletedDownloadTakesItsPlaceAndLeavesNothingBehind) {
    const std::string downloads = folders_.downloadsFolder;
    WriteFile(fs::path(downloads) / "sub/f.bin", "old copy");
    const DownloadPlan plan =
        commands_.PlanDownloads({{"http://x/f", downloads + "/sub/", "f.bin"}}, true);
    ASSERT_EQ(plan.queue.size(), 1u);
    const std::string partial = plan.queue[0].saveFolder;
    WriteFile(fs::path(partial) / "f.bin", "new copy");

    std::string error;
    EXPECT_EQ(commands_.CompleteDownload(partial, "f.bin", error), downloads + "/sub/f.bin");
    EXPECT_EQ(error, "");
    EXPECT_EQ(testing::ReadFile(fs::path(downloads) / "sub/f.bin"), "new copy");
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_FALSE(fs::exists(fs::path(folders_.dataDir) / kPartialFolderName));

    // A partial folder nobody planned has no target: nothing moves.
    EXPECT_EQ(commands_.CompleteDownload(partial, "f.bin", error), "");
    EXPECT_NE(error, "");

    // The target's folder, made by the plan, removed while the file came in:
    // made again.
    const DownloadPlan again =
        commands_.PlanDownloads({{"http://x/g", downloads + "/gone/deep/", "g.bin"}}, false);
    ASSERT_EQ(again.queue.size(), 1u);
    WriteFile(fs::path(again.queue[0].saveFolder) / "g.bin", "g");
    fs::remove_all(fs::path(downloads) / "gone");
    EXPECT_EQ(commands_.CompleteDownload(again.queue[0].saveFolder, "g.bin", error),
              downloads + "/gone/deep/g.bin");
    EXPECT_EQ(error, "");
    EXPECT_EQ(testing::ReadFile(fs::path(downloads) / "gone/deep/g.bin"), "g");
}

// Shared files named like the engine's own files ("X" and "X.aria2", the
// control file's temporary copy, another letter case) download where neither
// can overwrite or delete the other: no partial file is another's control
// file or its copy.
TEST_F(FileCommandsTest, NamesLikeTheEnginesFilesNeverMeetTheirControlFiles) {
    const std::string d = folders_.downloadsFolder;
    const DownloadPlan plan = commands_.PlanDownloads({{"u1", d, "X"},
                                                       {"u2", d, "X.aria2"},
                                                       {"u3", d, "X.aria2__temp"},
                                                       {"u4", d, "X.ARIA2"},
                                                       {"u5", d, "X.part"},
                                                       {"u6", d + "/sub", "X"}},
                                                      false);
    ASSERT_EQ(plan.queue.size(), 6u);
    std::set<std::string> engineFiles;
    for (const DownloadRequest& queued : plan.queue) {
        const std::string file = queued.saveFolder + "/" + queued.fileName;
        for (const std::string& own : {file, file + ".aria2", file + ".aria2__temp"})
            EXPECT_TRUE(engineFiles.insert(own).second) << own;
    }
    // The others share their folder's partial folder.
    EXPECT_EQ(plan.queue[0].saveFolder, plan.queue[4].saveFolder);
    EXPECT_NE(plan.queue[0].saveFolder, plan.queue[5].saveFolder);
}

// The files of one folder download side by side in one partial folder. A
// finished file leaves the folder and its note to the downloads still listed
// in it, also to one that has not started; the last one takes them away, and
// a later plan (the command line plans a large selection in batches) makes
// them again.
TEST_F(FileCommandsTest, APartialFolderStaysWhileADownloadListedInItRemains) {
    const std::string d = folders_.downloadsFolder + "/docs";
    DownloadPlanner planner(commands_, false);
    const std::vector<DownloadRequest> first = {{"u1", d, "a.txt"}, {"u2", d, "b.txt"}};
    const DownloadPlan plan = planner.Plan(first);
    ASSERT_EQ(plan.queue.size(), 2u);
    const std::string partial = plan.queue[0].saveFolder;
    ASSERT_EQ(plan.queue[1].saveFolder, partial);
    EXPECT_EQ(commands_.TargetFor(partial, "b.txt"), d + "/b.txt");

    std::string error;
    WriteFile(fs::path(partial) / "a.txt", "a");  // b.txt not started yet
    const auto bListed = [&partial](const std::string& folder) { return folder == partial; };
    EXPECT_EQ(commands_.CompleteDownload(partial, "a.txt", error, -1, bListed), d + "/a.txt");
    EXPECT_TRUE(fs::is_directory(partial));
    EXPECT_EQ(commands_.TargetOf(plan.queue[1]), d + "/b.txt");

    WriteFile(fs::path(partial) / "b.txt", "b");
    EXPECT_EQ(commands_.CompleteDownload(partial, "b.txt", error), d + "/b.txt");
    EXPECT_EQ(error, "");
    EXPECT_FALSE(fs::exists(fs::path(folders_.dataDir) / kPartialFolderName));

    const DownloadPlan later = planner.Plan(std::vector<DownloadRequest>{{"u3", d, "c.txt"}});
    ASSERT_EQ(later.queue.size(), 1u) << (later.refused.empty() ? "" : later.refused[0].reason);
    WriteFile(fs::path(later.queue[0].saveFolder) / "c.txt", "c");
    EXPECT_EQ(commands_.CompleteDownload(later.queue[0].saveFolder, "c.txt", error), d + "/c.txt");
    EXPECT_EQ(testing::ReadFile(fs::path(d) / "c.txt"), "c");
}

// Daemons with a disk of their own: the file is planned at its target (the
// engine puts it under their folder), nothing is made or moved here, and only
// a file a daemon finished counts as done, by its path on their disk.
TEST_F(FileCommandsTest, OnDaemonsFilesGoStraightToTheirPlaceThere) {
    const FileCommands onDaemon(folders_, {}, {}, "/nas/dl");
    EXPECT_EQ(onDaemon.FilesFolder(), "/nas/dl");
    const std::string d = folders_.downloadsFolder;
    const std::vector<DownloadRequest> requests = {{"u1", d + "/docs/", "a.txt"},
                                                   {"u2", d + "/docs/old下载目录", "b.txt"},
                                                   {"u3", d, "root.bin"}};
    const DownloadPlan plan = onDaemon.PlanDownloads(requests, false);
    ASSERT_EQ(plan.queue.size(), 3u);
    EXPECT_EQ(plan.queue[0].saveFolder, d + "/docs/");
    EXPECT_FALSE(fs::exists(d));
    EXPECT_FALSE(fs::exists(fs::path(folders_.dataDir) / kPartialFolderName));
    EXPECT_FALSE(onDaemon.AllDownloaded());

    std::string error;
    EXPECT_EQ(onDaemon.CompleteDownload(d + "/docs/", "a.txt", error), "/nas/dl/docs/a.txt");
    EXPECT_EQ(error, "");
    EXPECT_EQ(onDaemon.PlanDownloads(requests, false).finished,
              std::vector<std::string>{"/nas/dl/docs/a.txt"});
    EXPECT_FALSE(onDaemon.AllDownloaded());
    EXPECT_EQ(onDaemon.CompleteDownload(d + "/docs/old下载目录", "b.txt", error),
              "/nas/dl/docs/old下载目录/b.txt");
    EXPECT_EQ(onDaemon.CompleteDownload(d, "root.bin", error), "/nas/dl/root.bin");
    EXPECT_TRUE(onDaemon.AllDownloaded());

    // --force plans every file again, and until then none counts as done.
    EXPECT_EQ(onDaemon.PlanDownloads(requests, true).queue.size(), 3u);
    EXPECT_EQ(onDaemon.PlanDownloads(requests, false).queue.size(), 3u);

    // A line cut short by a crash names no file: "/nas/dl/docs/a" is not done.
    WriteFile(fs::path(folders_.dataDir) / ".aria2已下载", "/nas/dl/docs/a.txt\n/nas/dl/docs/a");
    const DownloadPlan cut = onDaemon.PlanDownloads({{"u", d + "/docs", "a"}}, false);
    EXPECT_EQ(cut.queue.size(), 1u);
}

// A daemon finished the file as the share listed it then; after the sharer
// replaced it (another listed size) it is fetched again, and a tree that lists
// no size takes what was finished.
TEST_F(FileCommandsTest, OnDaemonsAFileOfAnotherListedSizeIsFetchedAgain) {
    const FileCommands onDaemon(folders_, {}, {}, "/nas/dl");
    const std::string d = folders_.downloadsFolder;
    DownloadRequest request{"u", d + "/docs/", "a.txt"};
    request.size = 1000;
    std::string error;
    ASSERT_EQ(onDaemon.CompleteDownload(d + "/docs/", "a.txt", error, 1000), "/nas/dl/docs/a.txt");

    struct Case {
        std::int64_t listed;
        bool done;
    };
    for (const Case& c : {Case{1000, true}, Case{-1, true}, Case{5000, false}}) {
        request.size = c.listed;
        const DownloadPlan plan = onDaemon.PlanDownloads({request}, false);
        EXPECT_EQ(plan.finished.size(), c.done ? 1u : 0u) << c.listed;
        EXPECT_EQ(plan.queue.size(), c.done ? 0u : 1u) << c.listed;
    }
    // The stale line went with the plan that queued the file again.
    request.size = 1000;
    EXPECT_EQ(onDaemon.PlanDownloads({request}, false).queue.size(), 1u);
}

TEST_F(FileCommandsTest, DownloadFolderThatCannotBeMadeIsRefusedByName) {
    WriteFile(folders_.downloadsFolder, "a file where the folder goes");
    const DownloadPlan plan =
        commands_.PlanDownloads({{"u", folders_.downloadsFolder + "/a/", "one.bin"}}, false);
    EXPECT_TRUE(plan.queue.empty());
    ASSERT_EQ(plan.refused.size(), 1u);
    EXPECT_NE(plan.refused[0].reason.find("无法创建下载目录 " + folders_.downloadsFolder + "/a/"),
              std::string::npos)
        << plan.refused[0].reason;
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
