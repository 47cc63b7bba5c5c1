#pragma once

#include <cstdint>
#include <string>

namespace corvane {

// One file to download.
struct DownloadRequest {
    std::string downloadUrl;
    std::string saveFolder;
    std::string fileName;
    // How the task presents itself: a host that wants a given client gets its
    // User-Agent; connections 0 leaves the engine's own number.
    std::string userAgent{};
    int connections = 0;
    // The file's size as the share lists it; -1 when unknown.
    std::int64_t size = -1;
    // The file's link file relative to the share tree ("B/C/name"): what a
    // copy of the file is known by on the account route. Empty when unknown.
    std::string treePath{};
};

}  // namespace corvane
