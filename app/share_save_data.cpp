/*
 * Reads and writes the JSON file that keeps a resolved share's origin and each file's identity
 * beside a share tree. Loading is lenient: an unreadable or oversized file, or a missing origin or
 * files object, yields empty data, and bad rows are dropped one by one. Storing writes the whole
 * document atomically, while UpdateShareOrigin rewrites only the origin and keeps every other key.
 */
#include "app/share_save_data.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "app/atomic_write.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// A share of 100,000 files stays well below this.
constexpr std::uintmax_t kMaxFileBytes = 256u << 20;

// A missing or non-string field reads as an empty string.
std::string Text(const nlohmann::json& object, const char* name) {
    const auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

nlohmann::json OriginJson(const ShareOrigin& origin) {
    return {{"shareid", origin.shareid},     {"share_uk", origin.shareUk},
            {"bdclnd", origin.bdclnd},       {"page_url", origin.pageUrl},
            {"link", origin.link},           {"password", origin.password},
            {"job_folder", origin.jobFolder}};
}

nlohmann::json ReadDocument(const std::string& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    // A stat failure or a file above 256 MiB gives a null value. Parsing without exceptions gives
    // a discarded value on bad text, and neither is an object.
    if (ec || size > kMaxFileBytes) return {};
    std::ifstream in(fs::path(path), std::ios::binary);
    return nlohmann::json::parse(in, nullptr, false);
}

bool Write(const std::string& path, const nlohmann::json& document, std::string& error) {
    return WriteAtomically(
        path, document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), error);
}

}  // namespace

std::string ShareSaveDataPath(const std::string& treeFolder) {
    const fs::path tree(treeFolder);
    // Example: "/data/share" gives "/data/.share.save.json".
    return (tree.parent_path() / ("." + tree.filename().string() + ".save.json")).string();
}

ShareSaveData LoadShareSaveData(const std::string& treeFolder) {
    ShareSaveData data;
    const nlohmann::json document = ReadDocument(ShareSaveDataPath(treeFolder));
    if (!document.is_object()) return data;
    const auto origin = document.find("origin");
    const auto files = document.find("files");
    if (origin == document.end() || !origin->is_object() || files == document.end() ||
        !files->is_object())
        return data;
    data.origin.shareid = Text(*origin, "shareid");
    data.origin.shareUk = Text(*origin, "share_uk");
    data.origin.bdclnd = Text(*origin, "bdclnd");
    data.origin.pageUrl = Text(*origin, "page_url");
    data.origin.link = Text(*origin, "link");
    data.origin.password = Text(*origin, "password");
    data.origin.jobFolder = Text(*origin, "job_folder");
    data.files.reserve(files->size());
    for (const auto& [treePath, file] : files->items()) {
        // A row must be [unsigned fs id, string path, integer size], where size may be -1.
        // Anything else drops just that file.
        if (!file.is_array() || file.size() != 3 || !file[0].is_number_unsigned() ||
            !file[1].is_string() || !file[2].is_number_integer())
            continue;
        data.files[treePath] = {file[0].get<std::uint64_t>(), file[1].get<std::string>(),
                                file[2].get<std::int64_t>()};
    }
    return data;
}

bool StoreShareSaveData(const std::string& treeFolder, const ShareSaveData& data,
                        std::string& error) {
    nlohmann::json files = nlohmann::json::object();
    // Compact rows: a share of thousands of files is read at every download.
    for (const auto& [treePath, file] : data.files)
        files[treePath] = nlohmann::json::array({file.fsId, file.path, file.size});
    // Field names match those LoadShareSaveData and OriginJson read back.
    return Write(ShareSaveDataPath(treeFolder),
                 {{"version", 1}, {"origin", OriginJson(data.origin)}, {"files", files}}, error);
}

bool UpdateShareOrigin(const std::string& treeFolder, const ShareOrigin& origin,
                       std::string& error) {
    const std::string path = ShareSaveDataPath(treeFolder);
    nlohmann::json document = ReadDocument(path);
    // Unlike loading, a missing or unreadable file is an error here: there would be no files to
    // keep.
    if (!document.is_object()) {
        error = path + ": 无法读取";
        return false;
    }
    // The version and files keys stay as they were read.
    document["origin"] = OriginJson(origin);
    return Write(path, document, error);
}

}  // namespace corvane
