// corvane-cli get against failing file servers and disks: the exit code and
// the lines the user reads, the finished files byte for byte, and that what
// was there before the fault is still there after it.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "app/data_folder_lock.h"
#include "app/file_commands.h"
#include "tests/common/local_server.h"
#include "tests/faults/fault_util.h"
#include "tests/faults/raw_file_server.h"
#include "tools/share_service.h"

namespace corvane::faults {
namespace {

// Byte i is the low byte of the generator's i-th output, so one seed always yields the same body;
// the tests give each body its own seed.
std::string Content(std::size_t size, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::string out(size, '\0');
    for (char& c : out) c = static_cast<char>(generator());
    return out;
}

constexpr std::size_t kMiB = 1024 * 1024;

TEST(DownloadFaults, TwentyDroppedConnectionsStillGiveTheWholeFile) {
    RawFileServer::Behaviour behaviour;
    behaviour.body = Content(4 * kMiB + 321, 7);
    std::mt19937 generator(20);
    // The set drops repeats, so the loop runs until twenty distinct offsets exist; 1 + x % (size -
    // 1) keeps each in 1..size-1, never at the very start.
    while (behaviour.dropAt.size() < 20)
        behaviour.dropAt.insert(1 + generator() % (behaviour.body.size() - 1));
    RawFileServer server(behaviour);
    CliHome home;
    home.AddLink("big.bin", server.Url());

    const ChildResult result = home.Run({"get"});
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    // The test expects one cut connection at each chosen offset and the file to still arrive byte
    // for byte.
    EXPECT_EQ(server.Drops(), 20);
    EXPECT_EQ(ReadAll(fs::path(home.folders.downloadsFolder) / "big.bin"), behaviour.body);
    EXPECT_NE(result.out.find("完成"), std::string::npos) << result.out;
}

TEST(DownloadFaults, ServerIgnoringRangeOnResumeLeavesNoCorruptFile) {
    RawFileServer::Behaviour behaviour;
    behaviour.body = Content(3 * kMiB, 8);
    behaviour.dropAt = {kMiB + 17};
    // After the drop at 1 MiB + 17, a resumed request asking for a range gets the whole body again
    // from byte zero.
    behaviour.ignoreRange = true;
    RawFileServer server(behaviour);
    CliHome home;
    home.AddLink("whole.bin", server.Url());

    const ChildResult result = home.Run({"get"});
    const fs::path target = fs::path(home.folders.downloadsFolder) / "whole.bin";
    // Either the file is whole, or the task failed and says so; never a
    // finished file that holds the wrong bytes.
    if (result.exitCode == 0) {
        EXPECT_EQ(ReadAll(target), behaviour.body);
    } else {
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.out.find("失败"), std::string::npos) << result.out;
    }
}

// A folder whose files must come out of a failed run unchanged.
struct Untouchable {
    // The constructor uses the parameter rather than home_; oldFile is already set here because
    // members are initialised before the body runs.
    explicit Untouchable(const CliHome& home) : home_(home) {
        WriteAll(fs::path(home.folders.downloadsFolder) / "earlier/old.bin", oldFile);
    }
    void Check() const {
        EXPECT_EQ(ReadAll(fs::path(home_.folders.downloadsFolder) / "earlier/old.bin"), oldFile);
    }
    // Seed 3 is used for no downloaded body in this file, so an overwrite by a download would show
    // as a mismatch.
    const std::string oldFile = Content(50000, 3);
    const CliHome& home_;
};

TEST(DownloadFaults, FullDiskFailsTheFileThatDoesNotFitAndNothingElse) {
    RawFileServer::Behaviour big, small;
    big.body = Content(3 * kMiB, 1);
    small.body = Content(64 * 1024, 2);
    RawFileServer bigServer(big), smallServer(small);
    CliHome home;
    home.AddLink("big.bin", bigServer.Url());
    home.AddLink("small.bin", smallServer.Url());
    const Untouchable earlier(home);

    ChildOptions options;
    // The child can write at most 1 MiB to any one file, so the 3 MiB file fails partway while the
    // 64 KiB file still fits.
    options.fileSizeLimit = kMiB;  // stands in for a disk with 1 MiB left
    const ChildResult result = home.Run({"get", "big.bin", "small.bin"}, options);
    EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
    EXPECT_NE(result.out.find("失败 " + home.folders.downloadsFolder + "/big.bin"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("完成 " + home.folders.downloadsFolder + "/small.bin"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.err.find("1 个完成, 1 个失败"), std::string::npos) << result.err;
    EXPECT_EQ(ReadAll(fs::path(home.folders.downloadsFolder) / "small.bin"), small.body);
    earlier.Check();
    // The failed file's link in the share folder still holds its address after the run.
    EXPECT_EQ(ReadAll(fs::path(home.folders.shareFolder) / "big.bin"), bigServer.Url());
}

TEST(DownloadFaults, UnwritableDownloadFolderFailsEveryFileAndDamagesNothing) {
    RawFileServer::Behaviour file;
    file.body = Content(100000, 4);
    RawFileServer server(file);
    CliHome home;
    home.AddLink("a/one.bin", server.Url());
    home.AddLink("two.bin", server.Url());
    // Root ignores permissions, so the folder is made impossible instead: a
    // regular file stands where the downloads folder would be.
    WriteAll(home.folders.downloadsFolder, "not a folder");

    const ChildResult result = home.Run({"get"});
    EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
    EXPECT_NE(result.err.find("0 个完成, 2 个失败"), std::string::npos) << result.err;
    // The folder is named, before anything was fetched.
    EXPECT_NE(result.err.find("无法创建下载目录 " + home.folders.downloadsFolder),
              std::string::npos)
        << result.err;
    EXPECT_EQ(result.err.find("错误码"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("所有文件下载完成"), std::string::npos) << result.err;
    // No request reaches the server: the run fails on the folder before any download starts.
    EXPECT_EQ(server.Requests().size(), 0u);
    // The blocking file itself is left as it was.
    EXPECT_EQ(ReadAll(home.folders.downloadsFolder), "not a folder");
    EXPECT_EQ(ReadAll(fs::path(home.folders.shareFolder) / "a/one.bin"), server.Url());
}

// The local share service with a resolved share in a sandboxed data folder.
struct ResolvedShare {
    explicit ResolvedShare(const std::string& scenarioName) {
        std::string error;
        auto scenario =
            testing::LoadScenarioFile(testing::BundledScenarioPath(scenarioName), &error);
        EXPECT_TRUE(scenario) << error;
        files = testing::ListFiles(*scenario);
        service = std::make_unique<testing::LocalShareService>(std::move(*scenario));
        EXPECT_TRUE(service->Start());
        home.WriteSettings(service->BaseUrl());
        const ChildResult resolved = home.Run({"resolve", service->ShareLink()});
        EXPECT_EQ(resolved.exitCode, 0) << resolved.err;
    }
    int FileRequests() const {
        int count = 0;
        // rfind with position 0 matches only at the start, so this counts requests whose path
        // begins with /file/.
        for (const auto& request : service->Requests())
            if (request.path.rfind("/file/", 0) == 0) ++count;
        return count;
    }
    void ExpectAllDownloaded() const {
        for (const auto& file : files)
            EXPECT_TRUE(ReadAll(fs::path(home.folders.downloadsFolder) / file.localPath) ==
                        testing::FileBytes(file.fs_id, 0, file.size))
                << file.localPath;
    }
    CliHome home;
    std::vector<testing::ScenarioFile> files;
    std::unique_ptr<testing::LocalShareService> service;
};

TEST(DownloadFaults, SecondGetOfAFinishedShareFetchesNothingAndForceFetchesAgain) {
    ResolvedShare share("plain.json");
    ChildResult result = share.home.Run({"get"});
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    share.ExpectAllDownloaded();
    // Nothing of the engine's is left beside the files.
    EXPECT_FALSE(fs::exists(fs::path(share.home.folders.dataDir) / kPartialFolderName));

    // Clearing the log makes the next count cover only the second run.
    share.service->ClearRequests();
    result = share.home.Run({"get"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // Zero file requests: the second run must take every file as already downloaded, as its output
    // then reports.
    EXPECT_EQ(share.FileRequests(), 0);
    EXPECT_NE(
        result.out.find("完成 " + share.home.folders.downloadsFolder + "/readme.txt (此前已下载"),
        std::string::npos)
        << result.out;
    EXPECT_NE(result.err.find("所有文件下载完成! 4 个完成, 0 个失败 (其中 4 个此前已下载)"),
              std::string::npos)
        << result.err;

    // A damaged copy is what --force is for.
    WriteAll(fs::path(share.home.folders.downloadsFolder) / "docs/a.txt", "damaged");
    result = share.home.Run({"get", "--force", "docs"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // Only the two files under docs are fetched again, the damaged one among them, and afterwards
    // every file matches.
    EXPECT_EQ(share.FileRequests(), 2);
    share.ExpectAllDownloaded();
}

TEST(DownloadFaults, UnfinishedDownloadNeverSitsUnderItsOwnName) {
    RawFileServer::Behaviour big, small;
    big.body = Content(3 * kMiB, 11);
    small.body = Content(1000, 12);
    RawFileServer bigServer(big), smallServer(small);
    CliHome home;
    home.AddLink("big.bin", bigServer.Url());
    home.AddLink("small.bin", smallServer.Url());

    ChildOptions options;
    options.fileSizeLimit = kMiB;  // the big one stops part-way, as a killed run would
    ChildResult result = home.Run({"get"}, options);
    EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
    // The unfinished big file must not sit under its final name, where a later run could take it
    // for a finished one.
    EXPECT_FALSE(fs::exists(fs::path(home.folders.downloadsFolder) / "big.bin"));
    EXPECT_EQ(ReadAll(fs::path(home.folders.downloadsFolder) / "small.bin"), small.body);

    // The next run takes the small file as done and finishes the big one.
    result = home.Run({"get"});
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(ReadAll(fs::path(home.folders.downloadsFolder) / "big.bin"), big.body);
    // One request in total: the second run treated the small file as done and did not fetch it
    // again.
    EXPECT_EQ(smallServer.Requests().size(), 1u);
}

// Run 1 leaves part of a file; then the file changes size on the service and
// the share is resolved again: run 2 starts it over and says why.
TEST(DownloadFaults, PartialFileOfAFileThatChangedSizeIsStartedOver) {
    RawFileServer::Behaviour before, after;
    before.body = Content(3 * kMiB, 21);
    after.body = Content(2 * kMiB + 99, 22);
    RawFileServer beforeServer(before), afterServer(after);
    CliHome home;
    home.AddLink("changing.bin", beforeServer.Url());
    ChildOptions options;
    options.fileSizeLimit = kMiB;
    // The first run must fail, leaving a partial file of the 3 MiB version.
    ASSERT_EQ(home.Run({"get"}, options).exitCode, 1);

    // The same name now points at a 2 MiB + 99 byte body, so the partial file no longer matches
    // the server's size.
    home.AddLink("changing.bin", afterServer.Url());
    const ChildResult result = home.Run({"get"});
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(ReadAll(fs::path(home.folders.downloadsFolder) / "changing.bin"), after.body);
    EXPECT_NE(result.err.find("重新下载 changing.bin: 上次未下载完的部分与服务器上的文件大小不同"),
              std::string::npos)
        << result.err;
}

TEST(DownloadFaults, SharedFilesNamedLikeTheEnginesFilesBothArrive) {
    RawFileServer::Behaviour one, two, three;
    one.body = Content(300000, 31);
    two.body = Content(200000, 32);
    three.body = Content(100000, 33);
    RawFileServer oneServer(one), twoServer(two), threeServer(three);
    CliHome home;
    // These names match the .aria2 control-file suffix and a doubled form of it; all three must
    // land with their own bytes.
    home.AddLink("X", oneServer.Url());
    home.AddLink("X.aria2", twoServer.Url());
    home.AddLink("X.aria2.aria2", threeServer.Url());
    const ChildResult result = home.Run({"get"});
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    const fs::path downloads(home.folders.downloadsFolder);
    EXPECT_EQ(ReadAll(downloads / "X"), one.body);
    EXPECT_EQ(ReadAll(downloads / "X.aria2"), two.body);
    EXPECT_EQ(ReadAll(downloads / "X.aria2.aria2"), three.body);
}

TEST(DownloadFaults, SecondRunOnOneDataFolderIsTurnedAway) {
    RawFileServer::Behaviour file;
    file.body = Content(1000, 41);
    RawFileServer server(file);
    CliHome home;
    home.AddLink("one.bin", server.Url());
    {
        // The test holds the data-folder lock itself with Wait::No, so every child run inside this
        // block finds it taken.
        const DataFolderLock held =
            DataFolderLock::Acquire(home.folders.dataDir, DataFolderLock::Wait::No);
        ASSERT_TRUE(held.Held()) << held.Error();
        for (const std::vector<std::string>& arguments :
             {std::vector<std::string>{"get"}, {"resolve", "http://127.0.0.1:1/s/1x"}}) {
            const ChildResult result = home.Run(arguments);
            // Both get and resolve must be refused with exit code 1 and a message naming the data
            // folder.
            EXPECT_EQ(result.exitCode, 1) << arguments[0] << result.err;
            EXPECT_NE(result.err.find("正在使用数据目录 " + home.folders.dataDir),
                      std::string::npos)
                << result.err;
        }
        // The refused get made no request.
        EXPECT_EQ(server.Requests().size(), 0u);
    }
    // The lock was released when the block above ended, so this run, told to wait, gets it and
    // finishes.
    const ChildResult result = home.Run({"get", "--wait"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
}

// A link that cannot be fetched says why, in words that tell the cases apart.
TEST(DownloadFaults, FailedFilesSayWhatHappened) {
    // Every request here gets 403 with a JSON error body, as an expired download address would.
    testing::LocalServer expired([](const httplib::Request&, httplib::Response& res) {
        res.status = 403;
        res.set_content(R"({"error_code":31360,"error_msg":"url expired"})", "application/json");
    });
    CliHome home;
    home.AddLink("expired.bin", expired.Url("/file/x"));
    // The test expects nothing to listen at this address, so this link should fail with a
    // connection message.
    home.AddLink("refused.bin", "http://127.0.0.1:1/file/y");

    const ChildResult result = home.Run({"get"});
    // The child has exited by now, so the server can stop before the checks.
    expired.Stop();
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("下载链接已过期或被拒绝 (HTTP 403): 请重新解析分享"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("无法连接文件服务器"), std::string::npos) << result.err;
    // Both links use plain http, so no certificate wording may appear.
    EXPECT_EQ(result.err.find("证书"), std::string::npos) << result.err;
    // Each failure is named above, and the summary still counts both.
    EXPECT_NE(result.err.find("下载失败: 0 个完成, 2 个失败"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace corvane::faults
