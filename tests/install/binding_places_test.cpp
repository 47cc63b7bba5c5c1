#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/cli/child_process.h"
#include "tests/common/temp_dir.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// A tree like an install root: bin/ with the probe program, lib/corvane/ (the
// engine's private place), and elsewhere/ standing for the system's library
// path.
class Tree {
public:
    Tree() {
        fs::create_directories(root_ / "bin");
        fs::copy_file(ENGINE_PROBE, Probe());
    }
    fs::path Probe() const { return root_ / "bin" / "engine_probe"; }
    fs::path PutEngine(const fs::path& folder) const {
        fs::create_directories(root_ / folder);
        const fs::path library = root_ / folder / "libxldl.so";
        fs::copy_file(FAKE_XLDL_FULL, library);
        return library;
    }
    const fs::path& root() const { return root_; }

private:
    testing::TempDir temp_;
    fs::path root_{temp_.path()};
};

struct PlaceCase {
    const char* label;
    bool nextToProgram;      // bin/libxldl.so: a build tree or a portable copy
    bool privateFolder;      // lib/corvane/libxldl.so: an installed tree
    bool onLibraryPath;      // elsewhere/libxldl.so, named by LD_LIBRARY_PATH
    const char* loadedFrom;  // the folder the engine must come from; nullptr: refused
};
void PrintTo(const PlaceCase& c, std::ostream* os) {
    *os << c.label;
}

class BindingPlaces : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(BindingPlaces, FindsTheEngineOnlyInItsTwoPlaces) {
    const PlaceCase& c = GetParam();
    Tree tree;
    if (c.nextToProgram) tree.PutEngine("bin");
    if (c.privateFolder) tree.PutEngine("lib/corvane");
    if (c.onLibraryPath) tree.PutEngine("elsewhere");

    testing::ChildProcess probe(
        {"/usr/bin/env", "LD_LIBRARY_PATH=" + (tree.root() / "elsewhere").string(),
         tree.Probe().string()},
        "");
    const int code = probe.Wait();
    if (c.loadedFrom) {
        ASSERT_EQ(code, 0) << probe.Out() << probe.Err();
        EXPECT_EQ(probe.Out(),
                  "loaded " + (tree.root() / c.loadedFrom / "libxldl.so").string() + "\n");
    } else {
        EXPECT_EQ(code, 3) << probe.Out() << probe.Err();
        // The message names both places it looked in, and nothing else.
        EXPECT_EQ(probe.Out(),
                  "DLL ERROR: 同目录下无法找到DLL文件:\"libxldl.so\".请与作者联系.\n"
                  "查找位置: " +
                      (tree.root() / "bin/libxldl.so").string() + " " +
                      (tree.root() / "lib/corvane/libxldl.so").string() + "\n");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BindingPlaces,
    ::testing::Values(PlaceCase{"portable", true, false, true, "bin"},
                    PlaceCase{"installed", false, true, true, "lib/corvane"},
                    PlaceCase{"next_to_program_first", true, true, false, "bin"},
                    PlaceCase{"only_on_library_path", false, false, true, nullptr}),
    [](const auto& p) { return std::string(p.param.label); });

}  // namespace
}  // namespace corvane
