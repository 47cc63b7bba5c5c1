/*
 * Feeds downloads of shared files that must first be saved into the signed-in account. Take
 * accepts requests whose tree path is in the share data. Next saves a batch of up to kBatchFiles
 * into the job folder, fetches links for the copies and turns each link into a download address.
 * The saved-copies record on disk is reloaded and stored around each step, so copies made in one
 * run are reused or deleted in a later one. links_ caches a dlink per tree path. Once a login,
 * network or restriction failure sets giveUp_, every later request is refused. Finished and
 * DropUnneeded queue copies that Flush deletes, and the job folder goes once the record is empty.
 */
#include "app/account_downloads.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <set>

#include "account/save_errors.h"
#include "app/account_route.h"
#include "app/saved_copies.h"

namespace corvane {

// data_ is loaded once. When it is empty, Take refuses every request.
AccountDownloads::AccountDownloads(AccountRoute& route, const FileCommands& commands)
    : route_(route),
      commands_(commands),
      data_(LoadShareSaveData(commands.Folders().shareFolder)) {}

bool AccountDownloads::TreeIsDeferred(const FileCommands& commands) {
    return SavedCopiesFile(commands.Folders().shareFolder).Load().deferred;
}

ShareKey AccountDownloads::KeyOf() {
    ShareKey key{
        data_.origin.shareid, data_.origin.shareUk, data_.origin.bdclnd, data_.origin.pageUrl, {}};
    // A credential gone stale since the resolution: the share is opened again
    // with the password given then, and the fresh one kept for the next run.
    key.renew = [this]() -> std::string {
        // The fresh credential is written into data_ and into the share's stored origin. A failed
        // write is ignored, and this run still uses the fresh value.
        std::string fresh = route_.ReopenShare(data_.origin.link, data_.origin.password);
        if (!fresh.empty()) {
            data_.origin.bdclnd = fresh;
            std::string error;
            UpdateShareOrigin(commands_.Folders().shareFolder, data_.origin, error);
        }
        return fresh;
    };
    return key;
}

void AccountDownloads::RefuseSignedOut(DownloadPlan& plan, const FileCommands& commands,
                                       const std::string& signInHint) {
    // Every queued request becomes a refusal carrying the sign-in hint, and the queue is emptied.
    for (const DownloadRequest& request : plan.queue)
        plan.refused.push_back(
            {commands.TargetOf(request),
             "这些文件要先转存到网盘账号才能下载, 需要先登录 (" + signInHint + ")"});
    plan.queue.clear();
}

void AccountDownloads::Take(DownloadPlan& plan) {
    if (plan.queue.empty()) return;
    std::string refusal;
    // One reason covers the whole queue. Missing share data is checked first; the account check
    // runs only when the data is there.
    if (data_.Empty())
        refusal = "分享信息缺失, 请重新解析分享链接";
    else if (const SaveResult account = route_.Route().CheckAccount(); !account.outcome.Done())
        refusal = account.message;
    for (DownloadRequest& request : plan.queue) {
        if (!refusal.empty())
            plan.refused.push_back({commands_.TargetOf(request), refusal});
        else if (!data_.files.count(request.treePath))
            plan.refused.push_back(
                {commands_.TargetOf(request), "分享中没有这个文件的记录, 请重新解析分享链接"});
        else {
            // taken_ records tree paths being downloaded, so DropUnneeded leaves their copies
            // alone.
            taken_.insert(request.treePath);
            waiting_.push_back(std::move(request));
        }
    }
    plan.queue.clear();
}

std::vector<DownloadRequest> AccountDownloads::Next(std::vector<DownloadPlan::Refused>& refused) {
    std::vector<DownloadRequest> ready;
    if (waiting_.empty()) return ready;
    // Only the oldest kBatchFiles waiting requests are taken; the rest stay in waiting_, in order,
    // for later calls.
    const auto count = static_cast<std::ptrdiff_t>(
        std::min(waiting_.size(), static_cast<std::size_t>(kBatchFiles)));
    std::vector<DownloadRequest> batch(std::make_move_iterator(waiting_.begin()),
                                       std::make_move_iterator(waiting_.begin() + count));
    waiting_.erase(waiting_.begin(), waiting_.begin() + count);
    std::set<std::string> refusedPaths;
    // refuse reports each tree path once per call, even when several steps below fail it.
    auto refuse = [&](const DownloadRequest& request, const std::string& reason) {
        if (refusedPaths.insert(request.treePath).second)
            refused.push_back({commands_.TargetOf(request), reason});
    };
    // After a give-up the batch is refused without any request to the service.
    if (!giveUp_.empty()) {
        for (const DownloadRequest& request : batch) refuse(request, giveUp_);
        return ready;
    }
    // Finished files' copies go before new ones come; a failure is told at
    // the final flush.
    Flush(false);

    SavedCopiesFile record(commands_.Folders().shareFolder);
    SavedCopies copies = record.Load();
    std::vector<FileToSave> toSave;
    std::map<std::string, std::uint64_t> copyIds;
    for (const DownloadRequest& request : batch) {
        // Requests whose copy is already in the record are not saved again.
        if (copies.copies.count(request.treePath)) continue;
        const SharedFile& file = data_.files.at(request.treePath);
        toSave.push_back({request.treePath, file.fsId, file.path});
    }
    if (!toSave.empty()) {
        std::vector<std::string> taken;
        // Copy paths already recorded are passed as taken, so a new file of the same name goes
        // into a numbered subfolder. !currentDeleted tells SaveFiles the job folder already
        // exists.
        for (const auto& [treePath, copy] : copies.copies) taken.push_back(copy);
        const SavedFiles saved = route_.Route().SaveFiles(
            KeyOf(), toSave, data_.origin.jobFolder, !copies.currentDeleted, taken, madeFolders_);
        copyIds.insert(saved.copyIds.begin(), saved.copyIds.end());
        // What was saved is recorded even when the save stopped part way:
        // those copies are the account's until they are deleted.
        if (!saved.copies.empty()) {
            copies.currentDeleted = false;
            for (const auto& [treePath, copy] : saved.copies) copies.copies[treePath] = copy;
            saved_ += static_cast<int>(saved.copies.size());
            std::string error;
            // A failed store is reported against the record's path but does not stop the batch.
            if (!record.Store(copies, error)) refused.push_back({record.Path(), error});
        }
        if (const Outcome& why = saved.outcome; !why.Done()) {
            const std::string reason = saved.message;
            // Login, network and restrictions end every file; a stop of the
            // save ends this batch's files not saved.
            if (why.Is(OutcomeKind::kLoginExpired) || why.Is(OutcomeKind::kTransportError) ||
                why.IsServiceErrno(9013) || why.Is(OutcomeKind::kAccountRestricted))
                giveUp_ = reason;
            // Only files of this batch still without a copy are refused; saved ones go on to
            // linking.
            for (const DownloadRequest& request : batch)
                if (!copies.copies.count(request.treePath)) refuse(request, reason);
        }
    }

    // Links of the copies that have none yet: one request per batch.
    std::vector<std::string> unlinked;
    // Copies with a cached link are skipped. copyIds lets LinksOf ask by fs id for copies saved
    // just now.
    for (const DownloadRequest& request : batch)
        if (auto copy = copies.copies.find(request.treePath);
            copy != copies.copies.end() && !links_.count(request.treePath))
            unlinked.push_back(copy->second);
    std::map<std::string, std::string> byCopy;
    // A link failure refuses only requests with no cached link. Login and transport failures also
    // set giveUp_.
    if (const Outcome e = route_.Route().LinksOf(unlinked, byCopy, copyIds); !e.Done()) {
        const std::string reason = route_.ReasonOf(e);
        if (e.Is(OutcomeKind::kLoginExpired) || e.Is(OutcomeKind::kTransportError))
            giveUp_ = reason;
        for (const DownloadRequest& request : batch)
            if (!links_.count(request.treePath)) refuse(request, reason);
    }
    for (const DownloadRequest& request : batch)
        if (auto copy = copies.copies.find(request.treePath); copy != copies.copies.end())
            if (auto link = byCopy.find(copy->second); link != byCopy.end())
                links_[request.treePath] = link->second;

    // Each request not yet refused needs a cached link and a prepared address. giveUp_ is checked
    // inside the loop because an earlier preparation in this loop may have set it.
    for (DownloadRequest& request : batch) {
        if (refusedPaths.count(request.treePath)) continue;
        auto link = links_.find(request.treePath);
        if (link == links_.end()) {
            refuse(request, OutcomeText(DiskFailure(OutcomeKind::kCopiesMissing)));
            continue;
        }
        if (!giveUp_.empty()) {
            refuse(request, giveUp_);
            continue;
        }
        // link->second is passed by reference, so a refreshed dlink replaces the cached one.
        const PreparedDownload prepared = AddressOf(link->second);
        if (!prepared.outcome.Done()) {
            const std::string reason = route_.ReasonOf(prepared.outcome);
            if (prepared.outcome.Is(OutcomeKind::kLoginExpired) ||
                prepared.outcome.Is(OutcomeKind::kTransportError))
                giveUp_ = reason;
            refuse(request, reason);
            continue;
        }
        Aim(request, prepared.url);
        ready.push_back(std::move(request));
    }
    return ready;
}

bool AccountDownloads::PartialExists(const std::string& treePath) const {
    const std::size_t slash = treePath.rfind('/');
    // Maps the tree path to its local folder, e.g. "a/b.txt" to SaveFolderFor(shareFolder + "/a")
    // + "/b.txt", and asks whether a partial download is there.
    const std::string folder = commands_.Folders().shareFolder +
                               (slash == std::string::npos ? "" : "/" + treePath.substr(0, slash));
    const std::string name = slash == std::string::npos ? treePath : treePath.substr(slash + 1);
    return commands_.HasPartial(commands_.SaveFolderFor(folder) + "/" + name);
}

std::vector<std::string> AccountDownloads::DropUnneeded(int& deleted, bool evenKept) {
    deleted = 0;
    SavedCopiesFile record(commands_.Folders().shareFolder);
    const SavedCopies copies = record.Load();
    // Copies neither requested in this run nor half downloaded locally are queued for deletion.
    for (const auto& [treePath, copy] : copies.copies)
        if (!taken_.count(treePath) && !PartialExists(treePath)) {
            finished_.push_back(treePath);
            ++deleted;
        }
    const std::size_t before = copies.copies.size();
    std::vector<std::string> messages = Flush(true, evenKept);
    // When copies are kept, Flush deletes nothing, so the count drops to zero.
    if (route_.KeepsCopies() && !evenKept) deleted = 0;
    // After a failed flush, the count becomes the number of entries that actually left the record.
    if (!messages.empty()) deleted = static_cast<int>(before - record.Load().copies.size());
    return messages;
}

void AccountDownloads::Finished(const std::string& treePath) {
    if (!treePath.empty()) finished_.push_back(treePath);
}

PreparedDownload AccountDownloads::AddressOf(std::string& link) {
    PreparedDownload prepared = route_.Route().PrepareDownload(link, route_.UserAgent());
    // A link renewed from the copy serves the next time too.
    if (prepared.outcome.Done()) link = prepared.dlink;
    return prepared;
}

void AccountDownloads::Aim(DownloadRequest& request, const std::string& url) const {
    request.downloadUrl = url;
    request.userAgent = route_.UserAgent();
    request.connections = route_.Connections();
}

// Fetches links for copies of the given requests that have none cached, and maps each copy path
// back to its tree path. No ids are passed, so LinksOf asks by path.
Outcome AccountDownloads::LinkKnownCopies(const std::vector<DownloadRequest>& requests) {
    const SavedCopies copies = SavedCopiesFile(commands_.Folders().shareFolder).Load();
    std::vector<std::string> unlinked;
    std::map<std::string, std::string> treePathOf;  // copy path -> tree path
    for (const DownloadRequest& request : requests)
        if (auto copy = copies.copies.find(request.treePath);
            copy != copies.copies.end() && !links_.count(request.treePath)) {
            unlinked.push_back(copy->second);
            treePathOf[copy->second] = request.treePath;
        }
    // One request of links for all of them.
    std::map<std::string, std::string> byCopy;
    const Outcome linked = route_.Route().LinksOf(unlinked, byCopy);
    // Links found are cached even when the returned outcome is a failure.
    for (const auto& [copy, link] : byCopy) links_[treePathOf[copy]] = link;
    return linked;
}

std::string AccountDownloads::Renew(const DownloadRequest& request, Outcome& code,
                                    std::string& reason) {
    code = LinkKnownCopies({request});
    auto link = links_.find(request.treePath);
    // A successful lookup can still yield no link. If the copy is still in the record, the result
    // is 31066. If the copy is gone from the record, a new run must save the file again.
    if (link == links_.end()) {
        if (code.Done()) {
            const bool saved = SavedCopiesFile(commands_.Folders().shareFolder)
                                   .Load()
                                   .copies.count(request.treePath) != 0;
            code = saved ? DiskOutcome(31066) : DiskFailure(OutcomeKind::kCopiesMissing);
            reason = saved ? route_.ReasonOf(code) : "这个文件的网盘副本已删除, 请重新运行下载";
        } else {
            reason = route_.ReasonOf(code);
        }
        return {};
    }
    const PreparedDownload prepared = AddressOf(link->second);
    code = prepared.outcome;
    if (!prepared.outcome.Done()) {
        reason = route_.ReasonOf(prepared.outcome);
        return {};
    }
    return prepared.url;
}

// Returns how many requests got a new address. A failed link lookup renews none, and a request
// whose preparation fails keeps its old address.
int AccountDownloads::RefreshAddresses(std::vector<DownloadRequest>& requests) {
    if (!LinkKnownCopies(requests).Done()) return 0;
    int renewed = 0;
    for (DownloadRequest& request : requests) {
        auto link = links_.find(request.treePath);
        if (link == links_.end()) continue;
        const PreparedDownload prepared = AddressOf(link->second);
        if (!prepared.outcome.Done()) continue;
        Aim(request, prepared.url);
        ++renewed;
    }
    return renewed;
}

AddressRenewal AccountDownloads::RenewFor(const DownloadRequest& request,
                                          const DownloadFailure& failure) {
    (void)failure;
    AddressRenewal renewal;
    // A request whose tree path is not in the share data gets the renewal as default-constructed.
    if (request.treePath.empty() || !data_.files.count(request.treePath)) return renewal;
    Outcome code;
    std::string reason;
    const std::string url = Renew(request, code, reason);
    if (!url.empty()) {
        renewal.kind = AddressRenewal::Kind::kNewAddress;
        renewal.url = url;
    } else {
        renewal.kind = AddressRenewal::Kind::kGiveUp;
        renewal.reason = reason;
    }
    return renewal;
}

std::vector<std::string> AccountDownloads::Flush(bool final, bool evenKept) {
    std::vector<std::string> messages;
    const std::string& shareFolder = commands_.Folders().shareFolder;
    SavedCopiesFile record(shareFolder);
    SavedCopies copies = record.Load();
    // When the route keeps copies and evenKept is false, finished paths are dropped without
    // deleting anything, and the job folder stays.
    if (route_.KeepsCopies() && !evenKept) {
        finished_.clear();
        return messages;
    }
    std::vector<std::string> paths;
    for (const std::string& treePath : finished_)
        if (auto copy = copies.copies.find(treePath); copy != copies.copies.end())
            paths.push_back(copy->second);
    std::string error;
    if (!paths.empty()) {
        // Not waited for while downloading (the folder's deletion at the end
        // is); clean, asked for, waits.
        const CleanupResult cleanup = route_.Route().DeletePaths(paths, evenKept);
        // On failure finished_ is kept, so the same copies are tried again at the next flush.
        if (!cleanup.ok) {
            messages.push_back(cleanup.message);
        } else {
            // Each finished path leaves both the record and the link cache.
            for (const std::string& treePath : finished_) {
                copies.copies.erase(treePath);
                links_.erase(treePath);
            }
            finished_.clear();
            if (!record.Store(copies, error)) messages.push_back(error);
        }
    } else {
        finished_.clear();
    }
    // The resolution's folder goes with its last copy; a later download makes
    // it again.
    if (final && messages.empty() && copies.copies.empty() && !copies.currentDeleted &&
        !copies.current.empty()) {
        const CleanupResult cleanup = route_.Route().DeleteCopies(copies.current);
        if (!cleanup.ok) {
            messages.push_back(cleanup.message);
        } else {
            copies.currentDeleted = true;
            if (!record.Store(copies, error)) messages.push_back(error);
        }
    }
    return messages;
}

std::string SavedFileAddress(AccountRoute& route, const FileCommands& commands,
                             const DownloadRequest& request, std::string& userAgent,
                             std::string& reason) {
    // Builds a one-off AccountDownloads, so its caches and give-up state end with this call; the
    // copy it saves stays in the record.
    AccountDownloads saves(route, commands);
    DownloadPlan plan;
    plan.queue.push_back(request);
    saves.Take(plan);
    std::vector<DownloadPlan::Refused> refused = plan.refused;
    const std::vector<DownloadRequest> ready = saves.Next(refused);
    if (ready.empty()) {
        // With no ready request, the first refusal's reason is returned, or a generic text if
        // there was none.
        reason = refused.empty() ? std::string("无法取得下载地址") : refused.front().reason;
        return {};
    }
    userAgent = ready.front().userAgent;
    return ready.front().downloadUrl;
}

}  // namespace corvane
