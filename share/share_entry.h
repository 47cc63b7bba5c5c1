#pragma once

#include <string>
#include <vector>

namespace corvane {

// One file or folder of a share. Every value is a UTF-8 text as the service
// gives it.
struct ShareEntry {
    std::string fs_id;                // file id in decimal digits
    std::string app_id;               // "250528" for items found by folder listing
    std::string parent_path;          // percent-encoded, from the share page only
    std::string parent_path_decoded;  // UrlDecode(parent_path, true)
    std::string server_filename;
    std::string size;   // bytes, decimal
    std::string isdir;  // "0" file, "1" folder
    std::string path;   // full "/"-separated path in the sharer's disk
    std::string dlink;  // download link; empty until resolved, always for folders
};

// Indexed from 1 by the resume position of ShareSession::Resolve.
using ShareEntryList = std::vector<ShareEntry>;

}  // namespace corvane
