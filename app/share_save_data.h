#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace corvane {

// What the account route needs to save files of a resolved share later, when
// they are downloaded: the share's identity and credential, and each file of
// the tree. Kept beside the share tree (the credential and the password are
// secrets: the file is the owner's only).
struct ShareOrigin {
    std::string shareid;
    std::string shareUk;    // the sharer
    std::string bdclnd;     // the share's credential as the service set it; empty: open share
    std::string pageUrl;    // the share page: the Referer of a save
    std::string link;       // the link as resolved, to open the share again
    std::string password;   // the extraction code given at the resolution
    std::string jobFolder;  // the resolution's folder of copies (made at the first save)
};

struct SharedFile {
    std::uint64_t fsId = 0;
    std::string path;        // in the sharer's disk
    std::int64_t size = -1;  // as listed; -1: unknown
};

struct ShareSaveData {
    ShareOrigin origin;
    // By the link file's path relative to the tree ("B/C/name").
    std::unordered_map<std::string, SharedFile> files;
    bool Empty() const { return origin.shareid.empty(); }
};

// <data>/.<tree name>.save.json
std::string ShareSaveDataPath(const std::string& treeFolder);
// Empty when there is none or it cannot be read.
ShareSaveData LoadShareSaveData(const std::string& treeFolder);
bool StoreShareSaveData(const std::string& treeFolder, const ShareSaveData& data,
                        std::string& error);
// The origin alone (the share's credential renewed): the files stay.
bool UpdateShareOrigin(const std::string& treeFolder, const ShareOrigin& origin,
                       std::string& error);

}  // namespace corvane
