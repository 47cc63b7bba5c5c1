// corvane-cli get against failing file servers and disks: the exit code and
// the lines the user reads, the finished files byte for byte, and that what
// was there before the fault is still there after it.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/faults/fault_util.h"
#include "tests/faults/raw_file_server.h"

namespace corvane::faults {
namespace {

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
    while (behaviour.dropAt.size() < 20)
        behaviour.dropAt.insert(1 + generator() % (behaviour.body.size() - 1));
    RawFileServer server(behaviour);
    CliHome home;
    home.AddLink("big.bin", server.Url());

    const ChildResult result = home.Run({"get"});
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(server.Drops(), 20);
    EXPECT_EQ(ReadAll(fs::path(home.folders.downloadsFolder) / "big.bin"), behaviour.body);
    EXPECT_NE(result.out.find("完成"), std::string::npos) << result.out;
}

TEST(DownloadFaults, ServerIgnoringRangeOnResumeLeavesNoCorruptFile) {
    RawFileServer::Behaviour behaviour;
    behaviour.body = Content(3 * kMiB, 8);
    behaviour.dropAt = {kMiB + 17};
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
    explicit Untouchable(const CliHome& home) : home_(home) {
        WriteAll(fs::path(home.folders.downloadsFolder) / "earlier/old.bin", oldFile);
    }
    void Check() const {
        EXPECT_EQ(ReadAll(fs::path(home_.folders.downloadsFolder) / "earlier/old.bin"), oldFile);
    }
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
    EXPECT_EQ(ReadAll(home.folders.downloadsFolder), "not a folder");
    EXPECT_EQ(ReadAll(fs::path(home.folders.shareFolder) / "a/one.bin"), server.Url());
}

}  // namespace
}  // namespace corvane::faults
