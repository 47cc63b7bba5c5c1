// Loads a share page's script data block (10,000 items, about 2 MB) into a
// JsonDocument and reads six members of every item by path, against the same
// reads done directly on nlohmann::ordered_json.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/json_document.h"

namespace {

using Clock = std::chrono::steady_clock;

// Ten thousand items, each read through the six members below, make 60,000 path reads per timed
// round.
constexpr int kItems = 10000;
constexpr const char* kMembers[] = {"fs_id", "server_filename", "size", "isdir",
                                    "path",  "parent_path"};

// The outer keys are bare and the sign value is single-quoted, while every list item is strict
// JSON. Item 1234, for example, gets fs_id 900000000009772046, folder12 and a size of 1048576 ×
// (1234 % 977) = 269484032.
std::string PageScript() {
    std::string s = "<script>yunData.setData({shareid:4106512345,uk:1098765432109876,";
    s += "sign:'9f3c1e0a7b',timestamp:1700000000,file_list:{errno:0,list:[";
    for (int i = 0; i < kItems; ++i) {
        const std::string n = std::to_string(i);
        if (i > 0) s += ',';
        s += "{\"category\":6,\"fs_id\":" + std::to_string(900000000000000000LL + i * 7919LL);
        s += ",\"isdir\":" + std::to_string(i % 10 == 0 ? 1 : 0);
        s += ",\"path\":\"/share/\\u6587\\u4ef6/folder" + std::to_string(i / 100) + "/file-" + n +
             ".bin\"";
        s += ",\"parent_path\":\"%2Fshare%2F%E6%96%87%E4%BB%B6%2Ffolder" + std::to_string(i / 100) +
             "\"";
        s += ",\"server_filename\":\"file-" + n + ".bin\"";
        s += ",\"server_mtime\":1699990003,\"size\":" + std::to_string(1048576LL * (i % 977));
        s += "}";
    }
    s += "]},self:false});</script>";
    return s;
}

// The page data as the share session cuts it out of the page.
std::string_view DataBlock(const std::string& page) {
    const std::string_view open = "yunData.setData(";
    // The block starts just past the opening parenthesis and ends before the last ");", so it
    // spans the object literal alone, from "{" to the "}" before "});</script>".
    const size_t from = page.find(open) + open.size();
    const size_t to = page.rfind(");");
    return std::string_view(page).substr(from, to - from);
}

template <class F>
double BestOf(int rounds, F&& f) {
    // Returns the fastest of rounds runs in nanoseconds; the huge start value is always replaced
    // by the first round.
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        const auto t0 = Clock::now();
        f();
        best = std::min(best, std::chrono::duration<double, std::nano>(Clock::now() - t0).count());
    }
    return best;
}

std::string PeerText(const nlohmann::ordered_json& v) {
    if (v.is_string()) return v.get<std::string>();
    // Unsigned is tested before signed because nlohmann also reports unsigned numbers as integers;
    // fs_id, isdir and size all parse as unsigned. Anything that is neither a string nor an
    // integer yields an empty string.
    if (v.is_number_unsigned()) return std::to_string(v.get<uint64_t>());
    if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
    return {};
}

}  // namespace

int main() {
    const std::string page = PageScript();
    const std::string_view block = DataBlock(page);
    std::printf("data block: %zu bytes, %d items\n", block.size(), kItems);

    corvane::JsonDocument doc;
    const double loadNs = BestOf(5, [&] {
        if (!doc.Load(block)) std::fprintf(stderr, "load failed\n");
    });
    if (doc.GetCount("file_list.list") != kItems) {
        std::fprintf(stderr, "unexpected item count %d\n", doc.GetCount("file_list.list"));
        return 1;
    }

    // The 60,000 path strings are built before timing, so the timed loop measures lookups rather
    // than string building.
    std::vector<std::string> paths;
    paths.reserve(kItems * std::size(kMembers));
    for (int i = 0; i < kItems; ++i) {
        for (const char* m : kMembers) {
            paths.push_back("file_list.list[" + std::to_string(i) + "]." + m);
        }
    }

    // Summing text lengths into sink and printing it keeps the reads from being optimised away.
    size_t sink = 0;
    const double oursNs = BestOf(5, [&] {
        for (const std::string& p : paths) sink += doc.GetText(p).size();
    });

    // The peer reads the very tree the document loaded, so both sides walk the same data.
    const nlohmann::ordered_json& root = doc.Root();
    const double peerNs = BestOf(5, [&] {
        for (int i = 0; i < kItems; ++i) {
            for (const char* m : kMembers) {
                sink += PeerText(root["file_list"]["list"][static_cast<size_t>(i)][m]).size();
            }
        }
    });

    const double reads = static_cast<double>(paths.size());
    std::printf("reads: %zu (checksum %zu)\n", paths.size(), sink);
    std::printf("RESULT json_load_ms %.2f ms\n", loadNs / 1e6);
    std::printf("RESULT json_gettext_ns %.1f ns\n", oursNs / reads);
    // A ratio above 1 means the path reads are slower than direct indexing.
    std::printf("RESULT json_gettext_vs_nlohmann %.2f ratio\n", oursNs / peerNs);
    return 0;
}
