#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// One file or folder of a share. Texts are UTF-8 as the service gives them;
// the id, size and kind are read once, where the answer is parsed.
struct ShareEntry {
    std::uint64_t fs_id = 0;          // file id; 0 when none or not a plain number
    std::string app_id;               // "250528" for items found by folder listing
    std::string parent_path;          // percent-encoded, from the share page only
    std::string parent_path_decoded;  // UrlDecode(parent_path, true)
    std::string server_filename;
    std::int64_t size = -1;  // bytes; -1 when none or not a plain number
    bool isdir = false;
    // An isdir neither 0 nor 1: the item is kept and taken as a file, but
    // neither listed nor sent for a link.
    bool unknown_kind = false;
    std::string path;   // full "/"-separated path in the sharer's disk
    std::string dlink;  // download link; empty until resolved, always for folders
};

// Indexed from 1 by the resume position of ShareSession::Resolve.
using ShareEntryList = std::vector<ShareEntry>;

// The service's texts, read into the typed members: plain decimal digits
// only, anything else is "none".
std::uint64_t ReadShareFsId(std::string_view text);
std::int64_t ReadShareSize(std::string_view text);
// "1" a folder, "0" a file, anything else a file of unknown kind.
void ReadShareKind(std::string_view isdir, ShareEntry& entry);

// The id as the service writes it; empty for none.
std::string FsIdText(const ShareEntry& entry);

}  // namespace corvane
