/*
 * Saves a share into the user's disk and points each file entry at its copy's download link. Save
 * builds a tree of Nodes from the entries and makes a fresh job folder below saveFolder. SaveNodes
 * then packs items into batches, which TransferBatch sends and PollTransfer follows; a batch the
 * service finds too big is retried with a lower limit, and folders too big for one batch are made
 * and entered. Copy paths come from the answers through RecordCopies, or from a ListCopies walk
 * when some are not named, and LinkCopies asks filemetas for the links. The members reset at the
 * start of Save hold the state of one save, and result_ keeps the first failure passed to Stop.
 */
#include "account/save_route.h"

#include <algorithm>
#include <ctime>
#include <unordered_map>

#include "account/save_errors.h"
#include "support/encoding.h"

namespace corvane {
namespace {

// Bounds the recursion of SaveNodes and ListCopies; a deeper call returns an empty Outcome, which
// the code treats as success.
constexpr int kMaxDepth = 64;
// Items per listing page; a page shorter than this ends ListCopies' paging of a folder.
constexpr int kListPage = 1000;

// Text after the last '/', or the whole string when there is none: "/a/b" gives "b", "/a/" gives
// "".
std::string LastComponent(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Text before the last '/': "/a/b" gives "/a", while "/a" and a path without '/' give "", which
// ends the climb in EnsureFolders.
std::string Parent(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

// The 9 counts the two quotes and the comma at three encoded bytes each, and each '"' or '\\' adds
// three more for its escaping backslash; a path whose encoding is 20 bytes and holds one quote
// counts 20 + 3 + 9 = 32.
std::size_t EncodedPathBytes(const std::string& path) {
    const auto escapes = static_cast<std::size_t>(
        std::count_if(path.begin(), path.end(), [](char c) { return c == '"' || c == '\\'; }));
    return UrlEncode(path).size() + 3 * escapes + 9;
}

// Keeps only ASCII letters, digits, '-' and '_', falls back to "share" when none remain, cuts the
// id to 40 characters and appends the local time: "ab/12" gives "ab12-" followed by the stamp.
std::string JobFolderName(const std::string& shareid) {
    std::string id;
    for (char c : shareid)
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
            c == '-' || c == '_')
            id += c;
    if (id.empty()) id = "share";
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    return id.substr(0, 40) + "-" + stamp;
}

// Finds the fid parameter, takes it up to the next '&', and keeps what follows its last '-':
// "...?fid=7-1-42&x" gives 42. The 19-digit cap keeps stoull inside the uint64 range, so it cannot
// throw; a missing fid or a non-digit gives 0.
std::uint64_t CopyFsIdFromLink(const std::string& dlink) {
    std::size_t at = dlink.find("?fid=");
    if (at == std::string::npos) at = dlink.find("&fid=");
    if (at == std::string::npos) return 0;
    at += 5;
    const std::size_t end = dlink.find('&', at);
    const std::string fid =
        dlink.substr(at, end == std::string::npos ? std::string::npos : end - at);
    const std::size_t dash = fid.find_last_of('-');
    const std::string digits = dash == std::string::npos ? fid : fid.substr(dash + 1);
    if (digits.empty() || digits.size() > 19 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    return std::stoull(digits);
}

// Gives saveFolder one leading '/' and no trailing '/': "Corvane/" becomes "/Corvane" and an empty
// value becomes "/". The per-request limits are raised to at least 1, so every batch takes at
// least one item.
SaveRoute::SaveRoute(DiskApi& api, SaveRouteConfig config) : api_(api), config_(std::move(config)) {
    while (config_.saveFolder.size() > 1 && config_.saveFolder.back() == '/')
        config_.saveFolder.pop_back();
    if (config_.saveFolder.empty() || config_.saveFolder[0] != '/')
        config_.saveFolder = "/" + config_.saveFolder;
    config_.idsPerTransfer = std::max(1, config_.idsPerTransfer);
    config_.filesPerTransfer = std::max(1, config_.filesPerTransfer);
    config_.idsPerLinkRequest = std::max(1, config_.idsPerLinkRequest);
}

// Only the first failure is kept: once result_ has failed, later calls are ignored, so the message
// always belongs to the outcome that stopped the save.
void SaveRoute::Stop(Outcome outcome) {
    if (!result_.outcome.Done()) return;
    result_.message = OutcomeText(outcome);
    result_.outcome = std::move(outcome);
}

Outcome SaveRoute::Transport() const {
    return Failure(ServiceApi::kDisk, OutcomeKind::kTransportError, api_.LastTransportError());
}

// Runs the check against a cleared result_, so Stop records its verdict even after an earlier
// failure. Then it restores the saved counts and folder and overwrites only the outcome and
// message.
SaveResult SaveRoute::CheckLogin() {
    const SaveResult kept = result_;
    result_ = {};
    WhoAmIAnswer who = api_.WhoAmI();
    // An unparsed answer with no transport message counts as an expired login. A signed-out answer
    // with errno 0 or a login errno does too; any other errno is reported as it came.
    if (!who.parsed) {
        Stop(api_.LastTransportError().empty() ? DiskFailure(OutcomeKind::kLoginExpired)
                                               : Transport());
    } else if (!who.SignedIn()) {
        Stop(who.errnoValue == 0 || IsLoginErrno(who.errnoValue)
                 ? DiskFailure(OutcomeKind::kLoginExpired)
                 : DiskOutcome(who.errnoValue));
    }
    SaveResult checked = result_;
    // The counts of a Save in progress stay.
    result_ = kept;
    result_.outcome = checked.outcome;
    result_.message = checked.message;
    return checked;
}

SaveResult SaveRoute::CheckAccount() {
    SaveResult checked = CheckLogin();
    if (!checked.outcome.Done()) return checked;
    // Only a clear answer stops: a check that fails says nothing of the account.
    const AccountHealthAnswer health = api_.CheckHealth();
    if (health.parsed && IsLoginErrno(health.errnoValue)) {
        checked.outcome = DiskFailure(OutcomeKind::kLoginExpired);
        checked.message = OutcomeText(DiskFailure(OutcomeKind::kLoginExpired));
    } else if (health.parsed && health.errnoValue == 0 && health.restricted) {
        checked.outcome = DiskFailure(OutcomeKind::kAccountRestricted);
        checked.message = RestrictionText(health);
    }
    // Writes the verdict into result_ as well, so a failed check is the first failure and any
    // later Stop leaves it in place.
    result_.outcome = checked.outcome;
    result_.message = checked.message;
    return checked;
}

Outcome SaveRoute::EnsureFolders(const std::string& path, bool fresh) {
    // Every level from the top: probe, create when missing. A fresh folder is
    // created without a probe; -8 there means someone else's folder.
    // A fresh folder's parents exist already: only it is made.
    std::vector<std::string> levels;
    // For "/A/B/C" this collects "/A/B/C", "/A/B" and "/A", stopping at the empty parent; with
    // fresh set, only "/A/B/C" is kept.
    for (std::string p = path; p.size() > 1; p = Parent(p)) {
        levels.push_back(p);
        if (fresh) break;
    }
    std::reverse(levels.begin(), levels.end());
    for (std::size_t i = 0; i < levels.size(); ++i) {
        const bool last = i + 1 == levels.size();
        if (!(last && fresh)) {
            // A one-item listing serves as the existence probe: errno 0 skips the level, and any
            // other non-login errno falls through to creating it.
            DiskItemsAnswer probe = api_.List(levels[i], 1, 1);
            if (!probe.parsed) return Transport();
            if (IsLoginErrno(probe.errnoValue)) return DiskFailure(OutcomeKind::kLoginExpired);
            if (probe.errnoValue == 0) continue;
        }
        WriteAnswer made = api_.CreateFolder(levels[i]);
        if (!made.parsed) return Transport();
        if (IsLoginErrno(made.errnoValue)) return DiskFailure(OutcomeKind::kLoginExpired);
        // On a probed level a -8 from the create is passed over and the next level is tried. On a
        // fresh last level it goes back to the caller, and Save uses that to try the next name.
        if (made.errnoValue == -8 && !(last && fresh)) continue;
        if (made.errnoValue != 0) return DiskOutcome(made.errnoValue);
        // A renamed folder is not the one asked for.
        if (!made.path.empty() && made.path != levels[i]) return DiskOutcome(-8);
    }
    return {};
}

void SaveRoute::RecordCopies(const std::vector<SavedCopy>& copies, const std::vector<int>& batch) {
    // Each saved item names where its copy went; a folder's files follow
    // below it. An item of the batch the answer does not name is found by
    // listing the copies afterwards.
    std::size_t named = 0;
    for (int index : batch) {
        const Node& unit = nodes_[static_cast<std::size_t>(index)];
        // A copy matches an item when it names a non-zero source fs_id equal to the item's, or a
        // non-empty source path equal to the item's path.
        auto copy = std::find_if(copies.begin(), copies.end(), [&](const SavedCopy& c) {
            return (c.fromFsId != 0 && c.fromFsId == unit.fsId) ||
                   (!c.from.empty() && c.from == unit.path);
        });
        // Copies without a target path, or whose target holds "/..", are not counted as named, so
        // they can set needListing_ below.
        if (copy == copies.end() || copy->to.empty() || copy->to.find("/..") != std::string::npos)
            continue;
        ++named;
        if (!unit.isdir) {
            copyPaths_[unit.path] = copy->to;
            if (copy->toFsId != 0) copyFsIds_[unit.path] = copy->toFsId;
            continue;
        }
        // Only the folder's own subtree: a whole-share scan per folder made
        // a big share's save quadratic.
        std::vector<int> below(unit.children.begin(), unit.children.end());
        while (!below.empty()) {
            const Node& node = nodes_[static_cast<std::size_t>(below.back())];
            below.pop_back();
            if (node.isdir)
                below.insert(below.end(), node.children.begin(), node.children.end());
            else
                copyPaths_[node.path] = copy->to + node.rel.substr(unit.rel.size());
        }
    }
    if (named < batch.size()) needListing_ = true;
}

// Queries the task up to maxPolls times with pollPause between queries, about five minutes with
// the defaults. Failed queries are skipped until the third one, which stops with its errno; the
// count does not reset on a good query.
SaveRoute::Step SaveRoute::PollTransfer(const std::string& taskId, const std::vector<int>& batch,
                                        const std::string& destination) {
    (void)destination;
    int failedQueries = 0;
    for (int poll = 0; poll < config_.maxPolls; ++poll) {
        if (poll > 0) api_.Sleep(config_.pollPause);
        TaskAnswer task = api_.TaskQuery(taskId);
        if (!task.parsed) {
            Stop(Transport());
            return Step::kStop;
        }
        if (IsLoginErrno(task.errnoValue)) {
            Stop(DiskFailure(OutcomeKind::kLoginExpired));
            return Step::kStop;
        }
        if (task.errnoValue != 0) {
            if (++failedQueries >= 3) {
                Stop(DiskOutcome(task.errnoValue));
                return Step::kStop;
            }
            continue;
        }
        if (task.status == "success") {
            RecordCopies(task.copies, batch);
            return Step::kOk;
        }
        if (task.status == "failed") {
            const int e = task.taskErrno;
            // -30 or 4 in a failed task is handled like the "already there" answers: the batch
            // counts as saved, and the copies are found by listing.
            if (e == -30 || e == 4) {
                needListing_ = true;
                return Step::kOk;
            }
            // These split without lowering limit here, so SaveNodes halves it.
            if (e == -33 || e == 120 || e == 130) return Step::kSplit;
            Stop(IsLoginErrno(e) ? DiskFailure(OutcomeKind::kLoginExpired)
                                 : DiskOutcome(e != 0 ? e : -31));
            return Step::kStop;
        }
    }
    Stop(DiskFailure(OutcomeKind::kTaskTimeout));
    return Step::kStop;
}

// Sends one transfer of the batch's fs_ids and retries in place after a renewed credential, a busy
// answer or a recreated folder; each retry is paced again and counted in result_.transfers. limit
// is in-out: on kSplit it may hold the lower limit to retry with.
SaveRoute::Step SaveRoute::TransferBatch(const std::vector<int>& batch,
                                         const std::string& destination, int& limit) {
    std::vector<std::uint64_t> ids;
    for (int i : batch) ids.push_back(nodes_[static_cast<std::size_t>(i)].fsId);
    bool recreated = false;
    int busy = 0;
    for (;;) {
        // One transfer at a time per account, well apart.
        // Also across saves: downloads save batch after batch.
        if (pacing_) {
            api_.Sleep(config_.transferGap);
        } else if (lastTransfer_) {
            const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - *lastTransfer_);
            if (since < config_.transferGap) api_.Sleep(config_.transferGap - since);
        }
        pacing_ = true;
        lastTransfer_ = std::chrono::steady_clock::now();
        ++result_.transfers;
        TransferAnswer answer = api_.Transfer(share_, ids, destination);
        if (!answer.parsed) {
            Stop(Transport());
            return Step::kStop;
        }
        const int e = answer.errnoValue;
        if (e == 0 && !answer.taskId.empty())
            return PollTransfer(answer.taskId, batch, destination);
        // A stale share credential: the share is opened again once for a
        // fresh one; the same answer after that is the user's to resolve.
        if (e == 200025 || e == -9) {
            // renewed_ is reset only by Save, so the credential is renewed at most once per save.
            // An empty result from renew stops with the errno.
            if (!renewed_ && share_.renew) {
                renewed_ = true;
                std::string fresh = share_.renew();
                if (!fresh.empty()) {
                    share_.bdclnd = std::move(fresh);
                    continue;
                }
            }
            Stop(DiskOutcome(e));
            return Step::kStop;
        }
        if (e == 12) {
            // Only items already in the target failed: the rest were saved.
            const bool overLimit = answer.targetFileNumsLimit > 0 &&
                                   answer.targetFileNums > answer.targetFileNumsLimit;
            const bool onlyPresent =
                !overLimit && !answer.failed.empty() &&
                std::all_of(answer.failed.begin(), answer.failed.end(),
                            [](const TransferAnswer::Failed& f) {
                                return f.errnoValue == -30 || f.errnoValue == 4;
                            });
            if (onlyPresent) {
                needListing_ = true;
                return Step::kOk;
            }
            // A limit the service names below the current one is taken as it is; otherwise the
            // limit halves. With limit 500, a named limit of 300 gives 300, and no named limit
            // gives 250.
            if (answer.targetFileNumsLimit > 0 && answer.targetFileNumsLimit < limit)
                limit = static_cast<int>(answer.targetFileNumsLimit);
            else
                limit = std::max(1, limit / 2);
            return Step::kSplit;
        }
        switch (TransferAction(e)) {
            case SaveAction::kDone:
                // Errno 0 reaches here only when no task id came back, so the answer itself
                // carries the copies; 4 leaves them to the listing.
                if (e == 0)
                    RecordCopies(answer.copies, batch);
                else
                    needListing_ = true;
                return Step::kOk;
            case SaveAction::kSplit:
                limit = std::max(1, limit / 2);
                return Step::kSplit;
            case SaveAction::kBackOff:
                if (busy >= config_.busyRetries) {
                    Stop(DiskOutcome(e));
                    return Step::kStop;
                }
                ++busy;
                // The waits grow linearly, 5, 10, 15 and 20 s with the defaults; the fifth busy
                // answer stops the save.
                api_.Sleep(config_.busyPause * busy);
                continue;
            case SaveAction::kRecreate:
                if (recreated) {
                    Stop(DiskOutcome(e));
                    return Step::kStop;
                }
                recreated = true;
                // Probes and recreates every level of the destination, once per batch; a second
                // "missing" answer stops.
                if (Outcome made = EnsureFolders(destination, false); !made.Done()) {
                    Stop(made);
                    return Step::kStop;
                }
                continue;
            case SaveAction::kStop:
                Stop(IsLoginErrno(e) ? DiskFailure(OutcomeKind::kLoginExpired) : DiskOutcome(e));
                return Step::kStop;
        }
    }
}

// Walks list in order and packs items into a batch until idsPerTransfer items or limit counted
// files would be passed. A folder with more files than limit is never batched; it is made fresh in
// the destination and its children are saved into it. The returned result_.outcome is a success
// only if no Stop happened anywhere in the save.
Outcome SaveRoute::SaveNodes(const std::vector<int>& list, const std::string& destination,
                             int limit, int depth) {
    if (depth > kMaxDepth) return {};
    std::vector<int> batch;
    long batchFiles = 0;
    auto flush = [&]() -> bool {
        if (batch.empty()) return true;
        std::vector<int> sent;
        sent.swap(batch);
        batchFiles = 0;
        int newLimit = limit;
        const Step outcome = TransferBatch(sent, destination, newLimit);
        if (outcome == Step::kOk) return true;
        if (outcome == Step::kStop) return false;
        // Too many files: the same items again with the smaller limit, which
        // takes the biggest folders apart.
        if (newLimit >= limit) newLimit = std::max(1, limit / 2);
        // A lone file cannot be split, and a limit of 1 cannot go lower; both stop with errno 12.
        if (sent.size() == 1 && !nodes_[static_cast<std::size_t>(sent[0])].isdir) {
            Stop(DiskOutcome(12));
            return false;
        }
        if (limit == 1) {
            Stop(DiskOutcome(12));
            return false;
        }
        // The same items are batched again one level deeper with the lower limit, so folders now
        // above it get folders of their own.
        return SaveNodes(sent, destination, newLimit, depth + 1).Done();
    };
    for (int index : list) {
        const Node& node = nodes_[static_cast<std::size_t>(index)];
        if (node.isdir && node.files > limit) {
            if (!flush()) return result_.outcome;
            const std::string folder = destination + "/" + node.name;
            if (Outcome made = EnsureFolders(folder, true); !made.Done()) {
                Stop(made);
                return result_.outcome;
            }
            if (!SaveNodes(node.children, folder, limit, depth + 1).Done()) return result_.outcome;
            continue;
        }
        // A folder costs its file count, or 1 when empty, and a file costs 1. With limit 500,
        // folders of 300 and 250 files go into separate batches.
        const long cost = node.isdir ? std::max(1L, node.files) : 1;
        if (static_cast<int>(batch.size()) >= config_.idsPerTransfer || batchFiles + cost > limit)
            if (!flush()) return result_.outcome;
        batch.push_back(index);
        batchFiles += cost;
    }
    if (!flush()) return result_.outcome;
    return result_.outcome;
}

// Lists a folder page by page and records each file under its path relative to the job folder,
// recursing into subfolders. These keys line up with Node::rel, which LinkCopies uses to match
// share files to their copies.
Outcome SaveRoute::ListCopies(const std::string& folder, const std::string& rel, int depth) {
    if (depth > kMaxDepth) return {};
    for (int page = 1;; ++page) {
        DiskItemsAnswer listed = api_.List(folder, page, kListPage);
        if (!listed.parsed) return Transport();
        if (IsLoginErrno(listed.errnoValue)) return DiskFailure(OutcomeKind::kLoginExpired);
        if (listed.errnoValue != 0)
            return listed.errnoValue == -9 ? DiskFailure(OutcomeKind::kCopiesMissing)
                                           : DiskOutcome(listed.errnoValue);
        for (const DiskItem& item : listed.items) {
            const std::string name = item.name.empty() ? LastComponent(item.path) : item.name;
            if (name.empty() || name == "." || name == "..") continue;
            const std::string itemRel = rel.empty() ? name : rel + "/" + name;
            if (item.isdir) {
                // Uses the listed path when the answer gives one, else builds it from the folder
                // and the name.
                const std::string child = item.path.empty() ? folder + "/" + name : item.path;
                if (Outcome e = ListCopies(child, itemRel, depth + 1); !e.Done()) return e;
            } else {
                // emplace keeps the first fs_id seen for a relative path.
                copyIds_.emplace(itemRel, item.fsId);
            }
        }
        // A full last page of exactly kListPage items costs one more request, which comes back
        // short.
        if (static_cast<int>(listed.items.size()) < kListPage) return Outcome{};
    }
}

Outcome SaveRoute::LinkCopies(ShareEntryList& entries) {
    // Links by the copies' paths where the answers named them, else by the
    // fs_ids the listing found; a batch per request either way.
    std::unordered_map<std::string, std::string> links;       // share path -> link
    std::vector<std::pair<std::string, std::string>> byPath;  // share path, copy path
    std::vector<std::pair<std::string, std::uint64_t>> byId;  // share path, copy fs_id
    for (const Node& node : nodes_) {
        if (node.isdir) continue;
        // A file whose copy path a transfer answer named is linked by that path; only otherwise is
        // the listing's fs_id used, looked up by the relative path.
        if (auto p = copyPaths_.find(node.path); p != copyPaths_.end()) {
            byPath.emplace_back(node.path, p->second);
        } else if (auto i = copyIds_.find(node.rel); i != copyIds_.end()) {
            byId.emplace_back(node.path, i->second);
        }
    }
    const std::size_t perRequest = static_cast<std::size_t>(config_.idsPerLinkRequest);
    auto check = [&](const DiskItemsAnswer& metas) -> Outcome {
        if (!metas.parsed) return Transport();
        if (IsLoginErrno(metas.errnoValue)) return DiskFailure(OutcomeKind::kLoginExpired);
        if (metas.errnoValue != 0)
            return metas.errnoValue == 12 ? DiskFailure(OutcomeKind::kCopiesMissing)
                                          : DiskOutcome(metas.errnoValue);
        return {};
    };
    // A path batch closes at idsPerLinkRequest paths or when the next path would pass
    // linkQueryBytes. A single path over the byte limit still goes alone, so the loop always
    // advances.
    for (std::size_t at = 0; at < byPath.size();) {
        std::vector<std::string> batch;
        std::size_t bytes = 0;
        std::size_t end = at;
        while (end < byPath.size() && batch.size() < perRequest) {
            const std::size_t more = EncodedPathBytes(byPath[end].second);
            if (!batch.empty() && bytes + more > config_.linkQueryBytes) break;
            bytes += more;
            batch.push_back(byPath[end].second);
            ++end;
        }
        DiskItemsAnswer metas = api_.FileMetasByPath(batch);
        if (Outcome e = check(metas); !e.Done()) return e;
        std::unordered_map<std::string, std::string> byCopy;
        for (const DiskItem& item : metas.items)
            if (!item.dlink.empty()) byCopy[item.path] = item.dlink;
        // Copies the disk did not return, or returned without a dlink, stay unlinked; Save reports
        // kCopiesMissing when fewer files are linked than counted.
        for (std::size_t k = at; k < end; ++k)
            if (auto l = byCopy.find(byPath[k].second); l != byCopy.end())
                links[byPath[k].first] = l->second;
        at = end;
    }
    // Id batches are cut by count alone, perRequest fs_ids per request.
    for (std::size_t at = 0; at < byId.size(); at += perRequest) {
        const std::size_t end = std::min(byId.size(), at + perRequest);
        std::vector<std::uint64_t> batch;
        for (std::size_t k = at; k < end; ++k) batch.push_back(byId[k].second);
        DiskItemsAnswer metas = api_.FileMetas(batch);
        if (Outcome e = check(metas); !e.Done()) return e;
        std::unordered_map<std::uint64_t, std::string> byCopy;
        for (const DiskItem& item : metas.items)
            if (!item.dlink.empty()) byCopy[item.fsId] = item.dlink;
        for (std::size_t k = at; k < end; ++k)
            if (auto l = byCopy.find(byId[k].second); l != byCopy.end())
                links[byId[k].first] = l->second;
    }
    // Folder entries, and files that got no link, keep their dlink unchanged.
    for (ShareEntry& entry : entries) {
        if (entry.isdir) continue;
        if (auto l = links.find(entry.path); l != links.end()) entry.dlink = l->second;
    }
    result_.linked = static_cast<int>(links.size());
    return {};
}

// Resets all per-save state first; only lastTransfer_ is kept, so the pacing spans saves.
SaveResult SaveRoute::Save(const ShareKey& share, ShareEntryList& entries,
                           const std::string& jobName) {
    share_ = share;
    nodes_.clear();
    copyIds_.clear();
    copyPaths_.clear();
    needListing_ = false;
    renewed_ = false;
    pacing_ = false;
    result_ = {};

    // The share as a tree, each path once.
    std::unordered_map<std::string, int> byPath;
    for (const ShareEntry& entry : entries) {
        if (entry.path.empty() || byPath.count(entry.path)) continue;
        Node node;
        node.path = entry.path;
        node.name = LastComponent(entry.path);
        node.isdir = entry.isdir;
        node.fsId = entry.fs_id;
        // Entries with an empty, "." or ".." name or with fs_id 0 are dropped. For each path, only
        // the first usable entry is kept.
        if (node.name.empty() || node.name == "." || node.name == ".." || node.fsId == 0) continue;
        byPath[node.path] = static_cast<int>(nodes_.size());
        nodes_.push_back(std::move(node));
    }
    std::vector<int> top;
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        // An entry whose parent is not a kept folder becomes a top-level item, so a missing parent
        // never loses a file.
        auto parent = byPath.find(Parent(nodes_[i].path));
        if (parent != byPath.end() && nodes_[static_cast<std::size_t>(parent->second)].isdir)
            nodes_[static_cast<std::size_t>(parent->second)].children.push_back(
                static_cast<int>(i));
        else
            top.push_back(static_cast<int>(i));
    }
    // Relative paths and file counts, top down then bottom up.
    std::vector<int> order;
    for (int t : top) {
        nodes_[static_cast<std::size_t>(t)].rel = nodes_[static_cast<std::size_t>(t)].name;
        order.push_back(t);
    }
    // order grows while it is walked, which gives breadth-first order with parents before
    // children; walking it backwards then sums file counts bottom up.
    for (std::size_t k = 0; k < order.size(); ++k) {
        const Node& n = nodes_[static_cast<std::size_t>(order[k])];
        for (int c : n.children) {
            nodes_[static_cast<std::size_t>(c)].rel =
                n.rel + "/" + nodes_[static_cast<std::size_t>(c)].name;
            order.push_back(c);
        }
    }
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        Node& n = nodes_[static_cast<std::size_t>(*it)];
        if (!n.isdir) {
            n.files = 1;
            ++result_.files;
        }
        for (int c : n.children) n.files += nodes_[static_cast<std::size_t>(c)].files;
    }

    // The login is checked only when no bdstoken is known yet.
    if (api_.Bdstoken().empty()) {
        SaveResult checked = CheckLogin();
        if (!checked.outcome.Done()) return checked;
    }
    // A share with no usable entries returns success with no folder made.
    if (top.empty()) return result_;

    const std::string base = config_.saveFolder + "/" + jobName;
    job_ = base;
    if (Outcome made = EnsureFolders(config_.saveFolder, false); !made.Done()) {
        Stop(made);
        return result_;
    }
    // The same share saved twice within a second meets its own folder: the
    // next free name.
    Outcome made = EnsureFolders(job_, true);
    // While creating the fresh folder answers -8, up to eight more names are tried, base-2 through
    // base-9.
    for (int n = 2; made.IsServiceErrno(-8) && n <= 9; ++n)
        made = EnsureFolders(job_ = base + "-" + std::to_string(n), true);
    if (!made.Done()) {
        Stop(made);
        return result_;
    }
    result_.jobFolder = job_;
    // filesPerTransfer is only the starting limit; splits may lower it for the batches that
    // follow.
    if (!SaveNodes(top, job_, config_.filesPerTransfer, 0).Done()) return result_;
    if (needListing_) {
        if (Outcome e = ListCopies(job_, "", 0); !e.Done()) {
            Stop(e);
            return result_;
        }
    }
    if (Outcome e = LinkCopies(entries); !e.Done()) {
        Stop(e);
        return result_;
    }
    // A share that is only partly linked keeps the links it got, but the save ends as
    // kCopiesMissing.
    if (result_.linked < result_.files) Stop(DiskFailure(OutcomeKind::kCopiesMissing));
    return result_;
}

}  // namespace corvane
