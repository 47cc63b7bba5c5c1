#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "account/account_api.h"
#include "share/share_entry.h"
#include "support/outcome.h"

namespace corvane {

// Limits and pacing of the save route; the defaults follow what the service
// allows a free account.
struct SaveRouteConfig {
    std::string saveFolder =
        "/Corvane";                     // [service] save_folder: one folder per resolution below it
    int idsPerTransfer = 100;           // items named in one transfer request
    int filesPerTransfer = 500;         // files counted inside folders, per request
    int idsPerLinkRequest = 200;        // fs_ids or paths per filemetas request (ids: ~4 KB of URL)
    std::size_t linkQueryBytes = 6000;  // encoded paths per filemetas request (URLs stay < 8 KB)
    int busyRetries = 4;                // 111/1504: retries, 5 s × n apart
    std::chrono::milliseconds busyPause{5000};
    std::chrono::milliseconds transferGap{800};  // between two transfer requests
    std::chrono::milliseconds pollPause{2000};   // between two task queries
    int maxPolls = 150;                          // task queries per task
    int loginRetries = 3;                        // a host's 31045 is sometimes transient
    std::chrono::milliseconds loginRetryPause{1000};
};

struct SaveResult {
    Outcome outcome;        // the disk's errno beside the kind
    std::string message;    // for the user; empty on success
    std::string jobFolder;  // the resolution's folder of copies (set once created)
    int files = 0;          // file records of the share
    int linked = 0;         // of them, those that got a link of their copy
    int transfers = 0;      // transfer requests sent
};

struct CleanupResult {
    bool ok = false;
    std::string message;  // why the copies stayed, and what to do
};

// One file of a share to save on its own (when it is downloaded).
struct FileToSave {
    std::string treePath;  // its place in the share tree ("B/C/name"): the copy's too
    std::uint64_t fsId = 0;
    std::string sharePath;  // in the sharer's disk
};

// Files saved into a resolution's folder.
struct SavedFiles {
    Outcome outcome;
    std::string message;                        // for the user; empty on success
    std::map<std::string, std::string> copies;  // tree path -> its copy's path
    // Copy path -> its fs_id where the answer named it: links by id are the
    // shorter request.
    std::map<std::string, std::uint64_t> copyIds;
    int transfers = 0;  // transfer requests sent
};

// A download link of a copy, turned into the file server's address.
struct PreparedDownload {
    Outcome outcome;
    std::string url;
    std::string dlink;  // the link used (a refreshed one when the first was refused)
    bool refreshed = false;
};

// Saves a share into the user's own disk and links each file to its copy:
// a fresh folder below saveFolder, /share/transfer in batches within the
// limits (folder by folder when one is too big), both answer shapes, then the
// copies' links from /api/filemetas. Every loop is bounded; every stop comes
// back as an outcome with a message, and what was collected stays in the entries.
class SaveRoute {
public:
    SaveRoute(DiskApi& api, SaveRouteConfig config);

    // Checks the account before it is used: signed in (the bdstoken is then
    // known), and neither downloads nor saves restricted (kAccountRestricted,
    // with until when and why).
    SaveResult CheckAccount();
    // The whole route for a resolved share: entries are the share's records
    // (page items and listings); each file's dlink becomes its copy's link.
    // jobName names the folder below saveFolder (see JobFolderName).
    SaveResult Save(const ShareKey& share, ShareEntryList& entries, const std::string& jobName);
    // Saves files of a share side by side into jobFolder (jobMade: it
    // exists), a name already taken there (takenCopies, or earlier in files)
    // one level down; as few transfers as the per-request limit allows,
    // adapting to a lower limit the service names. What was saved before a
    // stop is in copies as well.
    // madeFolders: the levels below jobFolder made so far (kept by the
    // caller across saves).
    SavedFiles SaveFiles(const ShareKey& share, const std::vector<FileToSave>& files,
                         const std::string& jobFolder, bool jobMade,
                         const std::vector<std::string>& takenCopies,
                         std::set<std::string>& madeFolders);
    // The download links of copies: copy path -> link (a copy the disk does
    // not know is missing). By fs_id where ids names it, else by path, in
    // batches within the URL limit.
    Outcome LinksOf(const std::vector<std::string>& copyPaths,
                    std::map<std::string, std::string>& links,
                    const std::map<std::string, std::uint64_t>& ids = {});
    // Deletes copies (files or folders), 200 to a request; each must lie
    // below saveFolder. Paths already gone count as deleted. Without wait a
    // deletion the service took as a task counts as done.
    CleanupResult DeletePaths(const std::vector<std::string>& paths, bool wait = true);
    // A resolution's folder of copies below saveFolder.
    std::string FolderFor(const std::string& jobName) const {
        return config_.saveFolder + "/" + jobName;
    }
    // Deletes a resolution's folder of copies, once; never a path outside
    // saveFolder.
    CleanupResult DeleteCopies(const std::string& jobFolder);
    // Asks the link request with the client User-Agent and the cookie and
    // returns where it redirects; a link the host refuses (31326, 31362,
    // 31360, 403) is asked for again once from the copy; 31045 is retried,
    // then reported as an expired login.
    PreparedDownload PrepareDownload(const std::string& dlink, const std::string& userAgent);
    // A fresh link of the copy a link points at (its fid names the copy).
    std::string RefreshLink(const std::string& dlink, Outcome& outcome);

private:
    struct Node {
        std::string path, name, rel;
        std::uint64_t fsId = 0;
        bool isdir = false;
        long files = 0;
        std::vector<int> children;
    };
    enum class Step { kOk, kSplit, kStop };

    // Only the login: deleting copies or renewing a link still works for a
    // restricted account.
    SaveResult CheckLogin();
    Outcome EnsureFolders(const std::string& path, bool fresh);
    Outcome SaveNodes(const std::vector<int>& nodes, const std::string& destination, int limit,
                      int depth);
    Step TransferBatch(const std::vector<int>& batch, const std::string& destination, int& limit);
    Step PollTransfer(const std::string& taskId, const std::vector<int>& batch,
                      const std::string& destination);
    void RecordCopies(const std::vector<SavedCopy>& copies, const std::vector<int>& batch);
    Outcome ListCopies(const std::string& folder, const std::string& rel, int depth);
    Outcome LinkCopies(ShareEntryList& entries);
    Outcome MakeFolder(const std::string& path);
    CleanupResult AwaitDelete(const WriteAnswer& deleted, const std::string& where);
    void Stop(Outcome outcome);
    // A request that got no usable answer, with the transport's message.
    Outcome Transport() const;

    DiskApi& api_;
    SaveRouteConfig config_;
    // State of one Save.
    ShareKey share_;
    std::string job_;
    std::vector<Node> nodes_;
    std::map<std::string, std::uint64_t>
        copyIds_;  // rel path of a copied file -> its fs_id (listing)
    std::map<std::string, std::string> copyPaths_;    // share path of a file -> its copy's path
    std::map<std::string, std::uint64_t> copyFsIds_;  // share path -> its copy's fs_id, if named
    bool needListing_ = false;
    bool pacing_ = false;  // a transfer of this save went: the next waits the gap
    // When the last transfer request of any save went.
    std::optional<std::chrono::steady_clock::time_point> lastTransfer_;
    bool renewed_ = false;  // the share's credential was renewed once
    SaveResult result_;
};

// What a path adds to a JSON list of paths sent percent-encoded (a link
// request's URL, a delete's form): the string quoted, '"' and '\\' escaped,
// and its comma. Exact rather than a worst case, so each request carries as
// many paths as its limit allows.
std::size_t EncodedPathBytes(const std::string& path);

// "<shareid>-<YYYYMMDD-HHMMSS>", safe as a folder name of the service.
std::string JobFolderName(const std::string& shareid);

// The copy's fs_id a link names in its "fid=<uk>-<app>-<fs_id>"; 0 when none.
std::uint64_t CopyFsIdFromLink(const std::string& dlink);

}  // namespace corvane
