#pragma once

#include <map>
#include <string>
#include <vector>

namespace corvane {

// The folders of copies in the user's own disk that the share trees of one
// data folder were linked to. Kept beside the share folder, so a restart
// still knows which copies its links lead to and which wait to be deleted.
struct SavedCopies {
    std::string current;  // the share tree's folder of copies; empty: links of the share itself
    // Its copies were deleted (the downloads ended); for a deferred tree: its
    // folder is not in the disk (not made yet, or deleted with its last copy).
    bool currentDeleted = false;
    // Folders of trees replaced by a newer resolution: deleted at the next
    // clean-up, once no download of theirs runs.
    std::vector<std::string> retired;
    // The current tree's files are saved when they are downloaded: current is
    // then the folder they go to, made at the first save.
    bool deferred = false;
    // Copies made for files of a deferred tree that are still in the disk, by
    // the file's path relative to the tree: each goes once its file is whole.
    std::map<std::string, std::string> copies;
};

class SavedCopiesFile {
public:
    // The file of the share folder's data folder: <data folder>/.网盘副本.
    explicit SavedCopiesFile(const std::string& shareFolder);

    // A missing or unreadable file reads as a tree of the share's own links.
    SavedCopies Load() const;
    bool Store(const SavedCopies& copies, std::string& error) const;
    // A new tree is in place: jobFolder (empty for the share's own links)
    // becomes the current folder; the previous one, unless deleted, retires.
    // deferred: the new tree's files are saved only when downloaded.
    bool Replace(const std::string& jobFolder, std::string& error, bool deferred = false) const;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

}  // namespace corvane
