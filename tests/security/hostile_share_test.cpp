// A share whose names and paths try to leave the data folder, resolved and
// downloaded through corvane-cli: everything lands inside the share and
// downloads folders, and the final status counts what was skipped.
#include <gtest/gtest.h>

#include <string>

#include "tests/faults/fault_util.h"
#include "tools/share_service.h"

namespace corvane::faults {
namespace {

using testing::ScenarioItem;

std::uint64_t NextId() {
    static std::uint64_t id = 1000;
    return ++id;
}

ScenarioItem File(const std::string& name, const std::string& path = {}) {
    ScenarioItem item;
    item.fs_id = NextId();
    item.name = name;
    item.size = 10 + name.size();
    item.path = path;
    return item;
}

ScenarioItem Folder(const std::string& name, std::vector<ScenarioItem> children,
                    const std::string& path = {}) {
    ScenarioItem item;
    item.fs_id = NextId();
    item.name = name;
    item.isdir = true;
    item.path = path;
    item.children = std::move(children);
    return item;
}

testing::Scenario HostileShare() {
    testing::Scenario scenario;
    const std::string longName(300, 'n');
    scenario.items = {
        Folder("safe",
               {
                   File(".."),                                    // the file name is ".."
                   File("."),                                     // the file name is "."
                   File("x", "/share/safe/../../../escape.txt"),  // ".." in the path
                   File("abs", "/share/safe//../../tmp/abs.txt"),
                   File("/etc/cron.d/evil"),  // a name with slashes
                   File("back\\slash.txt"),   // backslashes are neutralised
                   File("..\\..\\win.txt"),
                   File(std::string("nul\0name.txt", 12)),  // NUL and control bytes too
                   File("\x1b[31mred\r\n.txt"),
                   File(longName),  // longer than a name may be
                   File("..."),     // only dots, but a plain name
                   File("ok.txt"),
               }),
        Folder("..", {File("under-dotdot.txt")}), Folder(longName, {File("under-long.txt")}),
        File("passwd", "/etc/passwd"),  // the sharer's first folder is dropped
    };
    return scenario;
}

TEST(HostileShare, NothingLeavesTheDataFolderAndSkippedItemsAreCounted) {
    testing::LocalShareService service(HostileShare());
    ASSERT_TRUE(service.Start());
    CliHome home;
    home.WriteSettings(service.BaseUrl());

    const ChildResult resolved = home.Run({"resolve", service.ShareLink()});
    ASSERT_EQ(resolved.exitCode, 0) << resolved.out << resolved.err;
    // 15 files, 8 of them with a name or path that has no safe place.
    EXPECT_NE(resolved.out.find("整理完成.共解析15个文件,跳过8个名称不安全的文件\n"),
              std::string::npos)
        << resolved.out;

    const ChildResult got = home.Run({"get"});
    EXPECT_EQ(got.exitCode, 0) << got.out << got.err;

    std::vector<std::string> expected;
    for (const char* top : {"data/分享目录", "data/下载目录"}) {
        expected.push_back(top);
        for (const char* below :
             {"/passwd", "/safe", "/safe/...", "/safe/.._.._win.txt", "/safe/_[31mred__.txt",
              "/safe/back_slash.txt", "/safe/nul_name.txt", "/safe/ok.txt"})
            expected.push_back(std::string(top) + below);
    }
    expected.push_back("corvane.toml");
    expected.push_back("data");
    expected.push_back("data/.corvane.lock");         // one run at a time on the data folder
    expected.push_back("data/.分享目录.sizes.json");  // what counts as downloaded
    std::sort(expected.begin(), expected.end());
    const std::vector<std::string> listing = home.box.Listing();
    // No control file or partial folder of the engine is left once all is done.
    EXPECT_EQ(listing, expected);
    EXPECT_EQ(ReadAll(fs::path(home.folders.downloadsFolder) / "safe/ok.txt").size(), 16u);
}

TEST(HostileShare, CommandLineItemsCannotNameAPathOutsideTheTree) {
    CliHome home;
    home.AddLink("a/f.bin", "http://127.0.0.1:1/f");
    WriteAll(home.box / "outside.bin", "http://127.0.0.1:1/o");
    for (const char* item : {"../outside.bin", "/etc/passwd", "a/../../outside.bin"}) {
        SCOPED_TRACE(item);
        for (const char* command : {"link", "get", "ls"}) {
            const ChildResult result = home.Run({command, item});
            EXPECT_EQ(result.exitCode, 1) << command << result.out << result.err;
            EXPECT_EQ(result.out.find("127.0.0.1:1/o"), std::string::npos);
        }
    }
    EXPECT_FALSE(fs::exists(home.folders.downloadsFolder));
}

}  // namespace
}  // namespace corvane::faults
