#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/download_request.h"

namespace corvane {

// How much of a download lies whole on disk in folder: what the engine's
// control file beside the file counts as written, or the file's size when
// there is no control file; -1 when neither can be read.
std::int64_t BytesOnDisk(const std::string& folder, const std::string& fileName);

// The download list's unfinished tasks kept across a restart of the desktop
// program: a small JSON file in the data folder, replaced atomically so a
// crash leaves the old list or the new one, never half of one.
class UnfinishedDownloads {
public:
    explicit UnfinishedDownloads(std::string path) : path_(std::move(path)) {}

    // <dataDir>/下载任务.json
    static std::string PathIn(const std::string& dataDir);

    const std::string& Path() const { return path_; }

    // Writes the list; an empty list removes the file. False with a message
    // when it could not be written (the previous file then stays).
    bool Save(const std::vector<DownloadRequest>& requests, std::string& error) const;
    // Reads the list: empty when there is no file. A file that cannot be read
    // or does not hold a list gives false with a message. Entries without a
    // link, with a name that is not a plain file name, or saving outside
    // downloadsFolder are left out.
    bool Load(const std::string& downloadsFolder, std::vector<DownloadRequest>& requests,
              std::string& error) const;

private:
    std::string path_;
};

}  // namespace corvane
