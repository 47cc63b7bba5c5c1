#pragma once

#include <functional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/download_request.h"
#include "app/share_tree.h"
#include "download/failure_text.h"

namespace corvane {

// Appends the full path of every file below folder (given with a trailing
// "/"): the files of sub-folders come before the folder's own files.
void CollectFiles(const std::string& folder, std::vector<std::string>& list);

// The link with every occurrence of rewriteFrom (letter case ignored) replaced
// by rewriteTo; empty when the link does not contain rewriteFrom (letter case
// counts) or rewriteFrom is empty.
std::string RewriteDownloadHost(const std::string& link, const std::string& rewriteFrom,
                                const std::string& rewriteTo);

// The whole content of a link file; empty when it cannot be read.
std::string ReadLinkFile(const std::string& path);

// Unfinished downloads live in a folder of their own below the data folder,
// one sub-folder per target folder, and move to their place in the downloads
// folder only when complete: a file under its own name is always whole. A
// shared file named like the engine's control file of another gets a
// sub-folder to itself, so the two can never meet.
inline constexpr const char* kPartialFolderName = ".未完成下载";

// What one download command does with its requests.
struct DownloadPlan {
    // To download: each saveFolder is the file's partial folder.
    std::vector<DownloadRequest> queue;
    // Targets (full paths) already complete: skipped, reported as done.
    std::vector<std::string> finished;
    // Targets that were there but are not the share's file (another size):
    // queued again, each with what differs. The old file stays until the new
    // one is whole.
    struct Replaced {
        std::string target;
        std::string reason;
    };
    std::vector<Replaced> replaced;
    // Targets that cannot be downloaded, each with the reason.
    struct Refused {
        std::string target;
        std::string reason;
    };
    std::vector<Refused> refused;
};

// Asks the file server for the link's first byte and notes in failure the
// HTTP status, or the transport failure (a refused connection, a bad
// certificate), that the download library does not tell apart, and the error
// code of a refusal's JSON body. The request waits through waitHook when one
// is given.
void ProbeDownloadLink(const std::string& url, DownloadFailure& failure,
                       const std::function<void()>& waitHook = {},
                       const std::string& userAgent = {});

// Builds DownloadRequest records from the local share tree.
class FileCommands {
public:
    // daemonFolder: where download daemons with a disk of their own write
    // (see DaemonFolderFor); empty when downloads are written here.
    FileCommands(AppFolders folders, std::string rewriteFrom, std::string rewriteTo,
                 std::string daemonFolder = {});

    const AppFolders& Folders() const { return folders_; }

    // Daemons with their own disk write each file straight to its target
    // mirrored under daemonFolder: this program cannot move a file there, and
    // aria2's control file beside the partial file keeps it resumable; aria2
    // reports a file complete only when it is whole. Which files they finished
    // is kept in a list in the data folder, since they are not here to look at.
    bool OnDaemon() const { return !daemonFolder_.empty(); }
    // Where the downloaded files are: the downloads folder, or the daemons'.
    const std::string& FilesFolder() const {
        return OnDaemon() ? daemonFolder_ : folders_.downloadsFolder;
    }

    // The link a link file stands for, moved to the second download host
    // where it applies.
    std::string DownloadLinkOf(const std::string& linkFilePath) const;

    // The save folder of a folder below the share folder: the same place
    // below the downloads folder, every "分享目录" in the relative part
    // replaced by "下载目录". Empty when folder is not below the share folder.
    std::string SaveFolderFor(const std::string& shareSubFolder) const;

    // Every file below a folder of the share tree, in CollectFiles order; each
    // save folder ends with "/".
    std::vector<DownloadRequest> RequestsForFolder(const std::string& folder) const;
    // One file of the share tree; its save folder has no trailing "/".
    DownloadRequest RequestForFile(const std::string& folder, const std::string& name) const;

    // The partial folder of the files of a target folder (a full path below
    // the downloads folder), beside a note naming that folder.
    std::string PartialFolderOfFolder(const std::string& targetFolder) const;
    // The partial folder of one target alone, beside a note naming it: for a
    // name that NeedsOwnPartialFolder, and for downloads an earlier version
    // of this program began (one folder per target).
    std::string PartialFolderOfFile(const std::string& target) const;
    // Names the engine might give its own files beside another download
    // (its control file and that file's temporary copy).
    static bool NeedsOwnPartialFolder(const std::string& fileName);
    // Whether part of target's download lies in a partial folder.
    bool HasPartial(const std::string& target) const;

    // Sorts requests (as built above) into what to download and what is done.
    // On daemons (OnDaemon) each request keeps its target folder, a file
    // counts as done when a daemon finished it before, and nothing is made
    // here.
    // A target named twice is planned once. A file at its target counts as
    // complete when its size is the share's (any size for a tree that
    // recorded none) and is then skipped unless force is set; force also
    // drops a partial file, so the download starts over. The target's folder
    // is created here, so a folder that cannot be
    // made is refused by name before anything is fetched.
    DownloadPlan PlanDownloads(const std::vector<DownloadRequest>& requests, bool force) const;

    // Whether every file of the share tree lies complete at its target, by
    // the same measure as PlanDownloads.
    bool AllDownloaded() const;

    // The target a partial file (a queued request's saveFolder and
    // fileName) was planned for; empty when unknown.
    std::string TargetFor(const std::string& partialFolder, const std::string& fileName) const;
    // A planned request's file as the user knows it: its target, or its
    // place in the partial folder when the target is unknown.
    std::string TargetOf(const DownloadRequest& request) const;

    // Whether a download still listed keeps its partial file in a partial folder.
    using ListedIn = std::function<bool(const std::string& partialFolder)>;

    // Moves a finished download from its partial folder (a queued request's
    // saveFolder and fileName) to its target, replacing an older copy, and
    // removes the partial folder once no listed download uses it (listedIn).
    // Returns the target; empty with the reason in error when the move
    // failed (the finished file then stays where it is).
    // On daemons there is nothing to move: the file is noted as finished and
    // its path on the daemons returned, with the share's size of the file
    // (listedSize), so a file the sharer replaces later is not taken as done.
    // The folder of all partial folders goes too when emptied; listedIn is
    // empty when no other download is listed, and only then is that tried.
    std::string CompleteDownload(const std::string& partialFolder, const std::string& fileName,
                                 std::string& error, std::int64_t listedSize = -1,
                                 const ListedIn& listedIn = {}) const;

private:
    DownloadPlan PlanOnDaemon(const std::vector<DownloadRequest>& requests, bool force) const;
    // A target's path on the daemons; empty when it lies outside the downloads folder.
    std::string DaemonPathOf(const std::string& target) const;
    std::string DaemonListPath() const;

    AppFolders folders_;
    std::string rewriteFrom_;
    std::string rewriteTo_;
    std::string daemonFolder_;
};

// Plans a selection a batch at a time, each batch as PlanDownloads plans it
// after the batches before it: a target planned before is not planned again,
// and each folder is made once. The first files can so start while the rest
// of a large selection is planned. On daemons each batch stands alone (their
// list of finished files is read and written per batch): plan all at once
// there.
class DownloadPlanner {
public:
    DownloadPlanner(const FileCommands& commands, bool force)
        : commands_(commands), force_(force) {}
    DownloadPlan Plan(std::span<const DownloadRequest> requests);

private:
    const FileCommands& commands_;
    bool force_;
    std::unordered_set<std::string> seen_;
    // Folders made (or found) for earlier files: a share's files share a few
    // folders, and each check is a call to the file system.
    std::unordered_set<std::string> madeFolders_;
    // Partial folders of target folders made (or found) with their notes.
    std::unordered_set<std::string> madePartials_;
    bool rootMarked_ = false;  // an existing folder of partial folders marked to spread
};

// The file list's browsing state: the folder it shows, the share folder or
// one below it.
class FileBrowser {
public:
    explicit FileBrowser(std::string shareFolder);

    const std::string& CurrentFolder() const { return currentFolder_; }
    // The current folder relative to the share folder ("" at the root).
    std::string RelativeFolder() const;
    std::vector<FileRow> Rows() const { return ListFileRows(currentFolder_); }

    void OpenFolder(const std::string& name);  // a sub-folder of the current folder
    void BackToRoot();                         // also "上次解析"

private:
    std::string shareFolder_;
    std::string currentFolder_;
};

// Ids of the file menu.
enum FileMenuId : int {
    kFileMenuOpenFolder = 1,
    kFileMenuDownload = 2,
    kFileMenuBackToRoot = 3,
    kFileMenuCopyLink = 4,
};

}  // namespace corvane
