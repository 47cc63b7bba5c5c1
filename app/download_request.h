#pragma once

#include <string>

namespace corvane {

// One file to download.
struct DownloadRequest {
    std::string downloadUrl;
    std::string saveFolder;
    std::string fileName;
};

}  // namespace corvane
