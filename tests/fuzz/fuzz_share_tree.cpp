// OrganizeEntries on hostile paths and names: whatever the service sends, no
// file or folder appears outside the share folder, and every item is either
// written, skipped, reported as not written, or dropped for a name another
// file took first.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/share_tree.h"
#include "tests/common/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// A folder of this process, removed when the fuzzer exits.
const fs::path& Sandbox() {
    static const corvane::testing::TempDir folder;
    static const fs::path path = [] {
        fs::create_directories(folder / "data");
        return fs::path(folder.path());
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Lines taken in pairs: the sharer's path, then the file name.
    std::string_view input(reinterpret_cast<const char*>(data), size);
    corvane::ShareEntryList entries;
    size_t start = 0;
    bool name = false;
    while (start <= input.size() && entries.size() < 64) {
        size_t end = input.find('\n', start);
        if (end == std::string_view::npos) end = input.size();
        const std::string line(input.substr(start, end - start));
        if (!name) {
            entries.emplace_back();
            entries.back().path = line;
            entries.back().dlink = "http://127.0.0.1/x";
        } else {
            entries.back().server_filename = line;
        }
        name = !name;
        start = end + 1;
    }
    const fs::path dataDir = Sandbox() / "data";
    const fs::path share = dataDir / corvane::kShareFolderName;
    const corvane::OrganizeResult result = corvane::OrganizeEntries(entries, share.string());
    if (result.written + result.skipped + static_cast<int>(result.failedWrites.size()) +
            result.collided !=
        result.taken)
        __builtin_trap();

    // The share folder and its listed sizes are all there is, in the data
    // folder and beside it.
    const fs::path sizes = corvane::ListedSizesPath(share.string());
    for (const auto& item : fs::directory_iterator(Sandbox()))
        if (item.path().filename() != "data") __builtin_trap();
    for (const auto& item : fs::directory_iterator(dataDir))
        if (item.path().filename() != corvane::kShareFolderName && item.path() != sizes)
            __builtin_trap();
    for (const auto& item : fs::recursive_directory_iterator(share))
        if (item.is_symlink()) __builtin_trap();
    fs::remove_all(share);
    fs::remove(sizes);
    return 0;
}
