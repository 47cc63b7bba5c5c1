#pragma once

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
};

}  // namespace corvane
