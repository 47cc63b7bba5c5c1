/*
 * Converts the service's text id, size and isdir values into ShareEntry's typed members and writes
 * the id back as text, with 0 and -1 as the "none" values.
 */
#include "share/share_entry.h"

#include <charconv>

namespace corvane {

std::uint64_t ReadShareFsId(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must parse: "", "12a", "-1" and values past 2^64-1 all give 0.
    if (ec != std::errc() || end != text.data() + text.size()) return 0;
    return value;
}

std::int64_t ReadShareSize(std::string_view text) {
    std::int64_t value = -1;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // "-5" parses but is refused, so -1 stays the only "none" value.
    if (ec != std::errc() || end != text.data() + text.size() || value < 0) return -1;
    return value;
}

void ReadShareKind(std::string_view isdir, ShareEntry& entry) {
    entry.isdir = isdir == "1";
    entry.unknown_kind = isdir != "0" && isdir != "1";
}

std::string FsIdText(const ShareEntry& entry) {
    return entry.fs_id == 0 ? std::string() : std::to_string(entry.fs_id);
}

}  // namespace corvane
