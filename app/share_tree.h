#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/share_save_data.h"
#include "share/share_entry.h"

namespace corvane {

// The two folders below the data folder. Paths use "/" and carry no trailing slash.
struct AppFolders {
    std::string dataDir;
    std::string shareFolder;      // <dataDir>/分享目录: one link file per shared file
    std::string downloadsFolder;  // <dataDir>/下载目录: the downloads, mirroring the share tree
};

inline constexpr const char* kShareFolderName = "分享目录";
inline constexpr const char* kDownloadsFolderName = "下载目录";

AppFolders MakeAppFolders(const std::string& dataDir);

// Image numbers of the file list.
enum class FileIcon : int {
    Other = 1,
    Text = 2,
    Picture = 3,
    Program = 4,
    Folder = 5,
    Archive = 6
};

// The icon of a file by the part of its name after the last "." (lower-cased).
FileIcon FileIconFor(const std::string& fileName);

// One row of the file list: folders have value 0, files 1.
struct FileRow {
    std::string name;
    FileIcon icon = FileIcon::Other;
    int value = 1;
    bool IsFolder() const { return value == 0; }
};

// The rows of a local folder: sub-folders, then files, in the file system's
// order. A folder that does not exist gives no rows.
std::vector<FileRow> ListFileRows(const std::string& folder);

// What OrganizeEntries did.
struct OrganizeResult {
    int taken = 0;    // distinct files of the share
    int written = 0;  // link files written
    int skipped = 0;  // items whose names could not be placed safely
    std::vector<std::string>
        failedWrites;  // relative paths of link files that could not be written
    // Relative paths of files that share their local name with another file of
    // their folder (two files of one name, or names made alike by the safety
    // treatment): only the first one is kept.
    std::vector<std::string> sameName;
    // Of the taken files, those dropped because another file of the tree took
    // their local name first (each is also in sameName).
    int collided = 0;
    std::string status;  // the final status message (without "当前状态:")
};

// The link files of a share tree, written entry by entry in the list's order
// with the same result as OrganizeEntries over the whole list.
class LinkFileTree {
public:
    LinkFileTree(std::string shareFolder,
                 std::unordered_map<std::string, SharedFile>* files = nullptr);
    ~LinkFileTree();
    LinkFileTree(const LinkFileTree&) = delete;
    LinkFileTree& operator=(const LinkFileTree&) = delete;

    // The next entry of the list; a folder is passed over.
    void Add(const ShareEntry& entry);
    // Keeps the listed sizes beside the tree and says what was done.
    OrganizeResult Finish();

private:
    std::string shareFolder_;
    std::filesystem::path root_;
    std::unordered_map<std::string, SharedFile>* files_;
    OrganizeResult result_;
    std::unordered_map<std::string, std::uint64_t> seenPaths_;  // path -> fs_id
    std::vector<std::string> listedTwice_;                 // another file of a path already listed
    std::unordered_set<std::string> placed_;               // safe relative paths written so far
    std::unordered_set<std::string> madeFolders_;          // folders made so far
    std::unordered_map<std::string, std::int64_t> sizes_;  // as ListedSizes
};

// Writes one link file per distinct path of the entries below shareFolder,
// dropping the sharer's first folder, and empties entries. Untrusted names
// never lead outside shareFolder: unsafe items are skipped and counted.
// files, when given, receives each written file by its path relative to the
// tree, with what a later save of it needs.
OrganizeResult OrganizeEntries(ShareEntryList& entries, const std::string& shareFolder,
                               std::unordered_map<std::string, SharedFile>* files = nullptr);

// The folder part of a sharer's path as it lies below the share folder
// ("/A/B/C/f" -> "B/C/"), without any safety treatment.
std::string LocalFolderPart(const std::string& path);

// The size the share listed for each file of a tree, by the link file's path
// relative to the tree ("B/C/name"). Kept in a file beside the tree, not in
// it, so the tree holds link files only; a tree written before it has none.
using ListedSizes = std::unordered_map<std::string, std::int64_t>;
std::string ListedSizesPath(const std::string& treeFolder);
// Empty when there is no such file or it cannot be read.
ListedSizes LoadListedSizes(const std::string& treeFolder);

// Removes the local share tree; false when something could not be removed.
bool DeleteShareTree(const std::string& shareFolder);

// A new share tree written beside the current one and put in its place only
// by Commit, so a failed resolution leaves the previous tree as it was. The
// folder it writes into is hidden next to the share folder and removed when
// the object goes without a commit.
class StagedShareTree {
public:
    explicit StagedShareTree(std::string shareFolder);
    ~StagedShareTree();
    StagedShareTree(const StagedShareTree&) = delete;
    StagedShareTree& operator=(const StagedShareTree&) = delete;

    // Creates the data folder when missing and an empty folder to write the
    // new tree into; false with a message when the data folder cannot take it.
    bool Begin(std::string& error);
    // Where OrganizeEntries writes the new tree.
    const std::string& Folder() const { return staging_; }
    // Replaces the share tree by the new one; false with a message (the
    // previous tree then stays).
    bool Commit(std::string& error);

private:
    std::string shareFolder_;
    std::string staging_;   // <data>/.分享目录.new
    std::string previous_;  // <data>/.分享目录.old, only during Commit
    bool begun_ = false;
};

}  // namespace corvane
