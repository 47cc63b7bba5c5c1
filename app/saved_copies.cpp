/*
 * Keeps SavedCopies as a small JSON file in the data folder beside the share folder. Load
 * tolerates a missing, oversized or malformed file by returning defaults, and skips fields of the
 * wrong type. Store writes the file atomically, or removes it when nothing is recorded. Replace is
 * the read-modify-write a new share tree goes through.
 */
#include "app/saved_copies.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "app/atomic_write.h"

namespace corvane {
namespace {

// The copies of a whole share of many thousand files fit.
constexpr std::uintmax_t kMaxFileBytes = 64u << 20;

}  // namespace

// For share folder "/data/share" the file is "/data/.网盘副本".
SavedCopiesFile::SavedCopiesFile(const std::string& shareFolder)
    : path_((std::filesystem::path(shareFolder).parent_path() / ".网盘副本").string()) {}

SavedCopies SavedCopiesFile::Load() const {
    SavedCopies copies;
    std::error_code ec;
    const auto size = std::filesystem::file_size(path_, ec);
    // Any stat error, a missing file included, or a size above 64 MiB reads as defaults: no
    // current folder and nothing retired.
    if (ec || size > kMaxFileBytes) return copies;
    std::ifstream in(path_, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Parsing without exceptions turns malformed text into a discarded value, which is not an
    // object.
    const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (!doc.is_object()) return copies;
    if (const auto it = doc.find("current"); it != doc.end() && it->is_string())
        copies.current = it->get<std::string>();
    if (const auto it = doc.find("current_deleted"); it != doc.end() && it->is_boolean())
        copies.currentDeleted = it->get<bool>();
    // Empty strings and non-strings are skipped, here and in the copies map below.
    if (const auto it = doc.find("retired"); it != doc.end() && it->is_array())
        for (const auto& folder : *it)
            if (folder.is_string() && !folder.get<std::string>().empty())
                copies.retired.push_back(folder.get<std::string>());
    if (const auto it = doc.find("deferred"); it != doc.end() && it->is_boolean())
        copies.deferred = it->get<bool>();
    if (const auto it = doc.find("copies"); it != doc.end() && it->is_object())
        for (const auto& [treePath, copy] : it->items())
            if (copy.is_string() && !copy.get<std::string>().empty())
                copies.copies[treePath] = copy.get<std::string>();
    return copies;
}

bool SavedCopiesFile::Store(const SavedCopies& copies, std::string& error) const {
    // With no current and no retired folder there is nothing to remember, so the file goes.
    // Removing an absent file is not an error.
    if (copies.current.empty() && copies.retired.empty()) {
        std::error_code ec;
        std::filesystem::remove(path_, ec);
        if (ec) error = "无法删除 " + path_ + ": " + ec.message();
        return !ec;
    }
    nlohmann::json doc = {{"current", copies.current},
                          {"current_deleted", copies.currentDeleted},
                          {"retired", copies.retired}};
    // The copies map is written only for a deferred tree.
    if (copies.deferred) {
        doc["deferred"] = true;
        doc["copies"] = copies.copies;
    }
    // Invalid UTF-8 in folder names is replaced rather than making dump throw.
    return WriteAtomically(
        path_, doc.dump(1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n", error);
}

bool SavedCopiesFile::Replace(const std::string& jobFolder, std::string& error,
                              bool deferred) const {
    SavedCopies copies = Load();
    // The old folder retires only when its copies still exist and it differs from jobFolder.
    // Resolving again into the same folder does not retire it, and an empty current never retires.
    if (!copies.current.empty() && !copies.currentDeleted && copies.current != jobFolder)
        copies.retired.push_back(copies.current);
    copies.current = jobFolder;
    // A deferred tree's folder is made by its first save: none is there yet.
    copies.currentDeleted = deferred;
    copies.deferred = deferred;
    // Copies recorded for the previous tree do not carry over to the new one.
    copies.copies.clear();
    return Store(copies, error);
}

}  // namespace corvane
