#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "account/account_api.h"
#include "account/save_route.h"
#include "app/download_flow.h"
#include "app/download_list.h"
#include "app/file_commands.h"
#include "app/share_save_data.h"
#include "support/outcome.h"

namespace corvane {

class AccountRoute;

// The account route's side of one download run of a tree whose files are
// saved only when downloaded: the queued files wait here and are saved, linked
// and given their file servers' addresses a batch at a time, as the list needs
// them; a finished file's copy is deleted before the next batch is saved, so
// the account's disk holds at most one batch and the files downloading.
class AccountDownloads {
public:
    // Files per batch: two save requests and two of links; the account's
    // disk holds at most this many copies besides the files downloading.
    static constexpr int kBatchFiles = 200;

    AccountDownloads(AccountRoute& route, const FileCommands& commands);
    AccountDownloads(const AccountDownloads&) = delete;
    AccountDownloads& operator=(const AccountDownloads&) = delete;

    // Whether the share tree's files are saved when downloaded.
    static bool TreeIsDeferred(const FileCommands& commands);

    // Signed out, a tree saved at download time has nothing to download:
    // every queued file is refused with how to sign in (signInHint).
    static void RefuseSignedOut(DownloadPlan& plan, const FileCommands& commands,
                                const std::string& signInHint);

    // Takes the plan's queued files: they wait here. The account is checked
    // first: signed out, expired or restricted refuses every file with why.
    void Take(DownloadPlan& plan);
    bool HasMore() const { return !waiting_.empty(); }
    // The files still waiting are not fetched (the user deleted the tasks).
    void Cancel() { waiting_.clear(); }
    int Waiting() const { return static_cast<int>(waiting_.size()); }

    // Deletes the copies of finished files, then saves, links and addresses
    // the next batch. A dead login or an unreachable service refuses the rest
    // at once.
    std::vector<DownloadRequest> Next(std::vector<DownloadPlan::Refused>& refused);

    // A file is whole: its copy goes with the next batch, or at Flush.
    void Finished(const std::string& treePath);

    // A fresh address for a file whose file server refused its address (the
    // link asked again, and the copy's link itself renewed when it expired).
    // Empty with the reason when there is none.
    std::string Renew(const DownloadRequest& request, Outcome& code, std::string& reason);

    // Tasks restored from an earlier run: each file of this tree whose copy
    // is still there gets a fresh address before it starts (its old one has
    // likely expired). Others keep theirs. Returns how many were renewed.
    int RefreshAddresses(std::vector<DownloadRequest>& requests);

    // The download flow's renewer: files of this tree get a fresh address;
    // 31045 (login gone), 31066 (copy gone) and 9013 are explained instead.
    AddressRenewal RenewFor(const DownloadRequest& request, const DownloadFailure& failure);

    // Deletes the copies of finished files; final: the resolution's folder
    // too once no copy is left in it. Messages for the user, one per failure.
    std::vector<std::string> Flush(bool final, bool evenKept = false);

    // Deletes every copy of the current resolution that no download needs
    // (none of this run's files, no partial file waiting to be resumed), and
    // the resolution's folder when none is left: what `clean` and the end of
    // a download do. Messages for the user; deleted counts what went.
    // evenKept: also with keep_saved_copies (clean is asked for).
    std::vector<std::string> DropUnneeded(int& deleted, bool evenKept = false);

    // Copies saved by this run.
    int Saved() const { return saved_; }

private:
    bool PartialExists(const std::string& treePath) const;
    // The file server's address from a copy's link (renewed in place when
    // the host refused it).
    PreparedDownload AddressOf(std::string& link);
    void Aim(DownloadRequest& request, const std::string& url) const;
    // Links of the requests' copies that have none yet, in one request.
    Outcome LinkKnownCopies(const std::vector<DownloadRequest>& requests);
    ShareKey KeyOf();

    AccountRoute& route_;
    const FileCommands& commands_;
    ShareSaveData data_;
    std::vector<DownloadRequest> waiting_;
    std::set<std::string> taken_;               // tree paths of this run's files
    std::set<std::string> madeFolders_;         // levels made below the resolution's folder
    std::map<std::string, std::string> links_;  // tree path -> its copy's link
    std::vector<std::string> finished_;         // tree paths whose copies can go
    std::string giveUp_;                        // set: every file left is refused with it
    int saved_ = 0;
};

// The file server's address of one file of a tree saved at download time:
// the file is saved into the account first (the copy stays until the next
// download of the tree or a clean-up). The address needs no cookie, lives
// about 8 hours and wants the User-Agent put in userAgent. Empty, with the
// reason, when there is none.
std::string SavedFileAddress(AccountRoute& route, const FileCommands& commands,
                             const DownloadRequest& request, std::string& userAgent,
                             std::string& reason);

}  // namespace corvane
