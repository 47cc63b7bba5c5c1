#include <algorithm>
#include <set>
#include <string>
#include <unordered_map>

#include "account/save_errors.h"
#include "account/save_route.h"

// Saving single files when they are downloaded, their links, and deleting
// them once their downloads no longer need them.

namespace corvane {
namespace {

std::string ParentOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool SafeRelative(const std::string& rel) {
    if (rel.empty() || rel.front() == '/' || rel.back() == '/') return false;
    std::size_t at = 0;
    while (at <= rel.size()) {
        const std::size_t end = std::min(rel.find('/', at), rel.size());
        const std::string part = rel.substr(at, end - at);
        if (part.empty() || part == "." || part == "..") return false;
        at = end + 1;
    }
    return true;
}

}  // namespace

Outcome SaveRoute::MakeFolder(const std::string& path) {
    WriteAnswer made = api_.CreateFolder(path);
    if (!made.parsed) return Transport();
    if (IsLoginErrno(made.errnoValue)) return DiskFailure(OutcomeKind::kLoginExpired);
    // Inside the resolution's own folder a folder of that name is ours.
    if (made.errnoValue == -8) return {};
    if (made.errnoValue != 0) return DiskOutcome(made.errnoValue);
    // A renamed folder is not the one asked for.
    if (!made.path.empty() && made.path != path) return DiskOutcome(-8);
    return {};
}

SavedFiles SaveRoute::SaveFiles(const ShareKey& share, const std::vector<FileToSave>& files,
                                const std::string& jobFolder, bool jobMade,
                                const std::vector<std::string>& takenCopies,
                                std::set<std::string>& madeFolders) {
    share_ = share;
    nodes_.clear();
    copyPaths_.clear();
    copyFsIds_.clear();
    copyIds_.clear();
    needListing_ = false;
    renewed_ = false;
    pacing_ = false;
    result_ = {};
    SavedFiles saved;
    auto stop = [&](Outcome code) {
        Stop(code);
        saved.outcome = result_.outcome;
        saved.message = result_.message;
        saved.transfers = result_.transfers;
        return saved;
    };

    // Copies go side by side into the resolution's folder: a save request
    // names one target folder, so files of many folders share requests. A
    // name met again goes one level down ("2", "3", ...), made when needed.
    std::set<std::string> taken(takenCopies.begin(), takenCopies.end());
    std::vector<std::string> folders;
    std::unordered_map<std::string, std::vector<int>> groups;
    for (const FileToSave& file : files) {
        if (file.fsId == 0 || !SafeRelative(file.treePath)) continue;
        Node node;
        node.path = file.sharePath;
        node.name = NameOf(file.treePath);
        node.rel = file.treePath;
        node.fsId = file.fsId;
        node.files = 1;
        std::string folder = jobFolder;
        for (int level = 2; taken.count(folder + "/" + node.name) && level < 100000; ++level)
            folder = jobFolder + "/" + std::to_string(level);
        taken.insert(folder + "/" + node.name);
        auto [group, isNew] = groups.try_emplace(folder);
        if (isNew) folders.push_back(folder);
        group->second.push_back(static_cast<int>(nodes_.size()));
        nodes_.push_back(std::move(node));
    }
    if (nodes_.empty()) return saved;
    if (api_.Bdstoken().empty()) {
        if (SaveResult checked = CheckLogin(); !checked.outcome.Done())
            return stop(checked.outcome);
    }
    if (!jobMade) {
        // The save folder is there after the first resolution: one request.
        Outcome made = MakeFolder(jobFolder);
        if (made.Is(OutcomeKind::kServiceError)) {
            made = EnsureFolders(config_.saveFolder, false);
            if (made.Done()) made = MakeFolder(jobFolder);
        }
        if (!made.Done()) return stop(made);
    }

    // Files only: each id is one file, so a request may name as many as the
    // per-save limit allows (well below the 999 items of one operation).
    int limit = config_.filesPerTransfer;
    for (const std::string& folder : folders) {
        if (folder != jobFolder && !madeFolders.count(folder)) {
            if (Outcome made = MakeFolder(folder); made.Done()) {
                madeFolders.insert(folder);
            } else {
                Stop(made);
                saved.outcome = result_.outcome;
                saved.message = result_.message;
                break;
            }
        }
        const std::vector<int>& group = groups[folder];
        for (std::size_t at = 0; at < group.size();) {
            const std::size_t end = std::min(group.size(), at + static_cast<std::size_t>(limit));
            const std::vector<int> batch(group.begin() + static_cast<std::ptrdiff_t>(at),
                                         group.begin() + static_cast<std::ptrdiff_t>(end));
            int newLimit = limit;
            const Step outcome = TransferBatch(batch, folder, newLimit);
            if (outcome == Step::kStop) {
                saved.outcome = result_.outcome;
                saved.message = result_.message;
                break;
            }
            if (outcome == Step::kSplit) {
                // The service named a lower limit: the same files again in
                // smaller batches.
                if (batch.size() == 1) {
                    Stop(DiskOutcome(12));
                    saved.outcome = result_.outcome;
                    saved.message = result_.message;
                    break;
                }
                limit = std::max(1, std::min(newLimit, static_cast<int>(batch.size()) - 1));
                continue;
            }
            // Copies the answer did not name are where they were sent.
            for (int index : batch) {
                const Node& node = nodes_[static_cast<std::size_t>(index)];
                copyPaths_.try_emplace(node.path, folder + "/" + node.name);
            }
            at = end;
        }
        if (!saved.outcome.Done()) break;
    }
    for (const Node& node : nodes_) {
        auto copy = copyPaths_.find(node.path);
        if (copy == copyPaths_.end()) continue;
        saved.copies[node.rel] = copy->second;
        if (auto id = copyFsIds_.find(node.path); id != copyFsIds_.end())
            saved.copyIds[copy->second] = id->second;
    }
    saved.transfers = result_.transfers;
    return saved;
}

Outcome SaveRoute::LinksOf(const std::vector<std::string>& allPaths,
                           std::map<std::string, std::string>& links,
                           const std::map<std::string, std::uint64_t>& ids) {
    if (allPaths.empty()) return {};
    if (api_.Bdstoken().empty()) {
        if (SaveResult checked = CheckLogin(); !checked.outcome.Done()) return checked.outcome;
    }
    // By id first: a hundred to a request whatever the paths' lengths.
    std::vector<std::string> copyPaths;
    std::vector<std::pair<std::string, std::uint64_t>> byId;
    for (const std::string& path : allPaths) {
        if (auto id = ids.find(path); id != ids.end())
            byId.emplace_back(path, id->second);
        else
            copyPaths.push_back(path);
    }
    const std::size_t perRequest = static_cast<std::size_t>(config_.idsPerLinkRequest);
    for (std::size_t at = 0; at < byId.size(); at += perRequest) {
        const std::size_t end = std::min(byId.size(), at + perRequest);
        std::vector<std::uint64_t> batch;
        for (std::size_t k = at; k < end; ++k) batch.push_back(byId[k].second);
        DiskItemsAnswer metas = api_.FileMetas(batch);
        if (!metas.parsed) return Transport();
        if (IsLoginErrno(metas.errnoValue)) return DiskFailure(OutcomeKind::kLoginExpired);
        if (metas.errnoValue != 0 && metas.errnoValue != 12) return DiskOutcome(metas.errnoValue);
        std::map<std::uint64_t, std::string> byCopy;
        for (const DiskItem& item : metas.items)
            if (!item.dlink.empty()) byCopy[item.fsId] = item.dlink;
        for (std::size_t k = at; k < end; ++k) {
            if (auto l = byCopy.find(byId[k].second); l != byCopy.end())
                links[byId[k].first] = l->second;
            else
                copyPaths.push_back(byId[k].first);  // asked again by its path
        }
    }
    if (copyPaths.empty()) return {};
    nodes_.clear();
    copyPaths_.clear();
    copyIds_.clear();
    // LinkCopies links share paths to copies: here both are the copy's path.
    ShareEntryList entries;
    entries.reserve(copyPaths.size());
    for (const std::string& path : copyPaths) {
        Node node;
        node.path = path;
        nodes_.push_back(node);
        copyPaths_[path] = path;
        ShareEntry entry;
        entry.path = path;
        entries.push_back(std::move(entry));
    }
    if (Outcome e = LinkCopies(entries); !e.Done()) return e;
    for (const ShareEntry& entry : entries)
        if (!entry.dlink.empty()) links[entry.path] = entry.dlink;
    return {};
}

CleanupResult SaveRoute::DeletePaths(const std::vector<std::string>& paths, bool wait) {
    CleanupResult cleanup;
    const std::string prefix = config_.saveFolder + "/";
    for (const std::string& path : paths)
        if (path.size() <= prefix.size() || path.rfind(prefix, 0) != 0 ||
            path.find("/..") != std::string::npos) {
            cleanup.message = "不删除 " + path + "：它不在本程序的转存文件夹里";
            return cleanup;
        }
    if (paths.empty()) {
        cleanup.ok = true;
        return cleanup;
    }
    if (api_.Bdstoken().empty()) {
        if (SaveResult checked = CheckLogin(); !checked.outcome.Done()) {
            cleanup.message =
                "转存的副本没有删除（" + checked.message + "），它们在网盘的 " + prefix + " 里";
            return cleanup;
        }
    }
    // Well below the 999 items of one operation (peers delete 100 to 500 at
    // a time), in a form body of at most 64 KB.
    constexpr std::size_t kPathsPerDelete = 200;
    constexpr std::size_t kDeleteFormBytes = 64 * 1024;
    for (std::size_t at = 0; at < paths.size();) {
        std::vector<std::string> batch;
        std::size_t bytes = 0;
        while (at < paths.size() && batch.size() < kPathsPerDelete) {
            const std::size_t more = EncodedPathBytes(paths[at]);
            if (!batch.empty() && bytes + more > kDeleteFormBytes) break;
            bytes += more;
            batch.push_back(paths[at++]);
        }
        const WriteAnswer deleted = api_.Delete(batch);
        if (!wait && deleted.parsed && deleted.errnoValue == 0) {
            // Taken as a task: its end is not waited for, the folder's
            // deletion at the end is.
            cleanup.ok = true;
            continue;
        }
        cleanup = AwaitDelete(deleted, ParentOf(paths.front()));
        if (!cleanup.ok) return cleanup;
    }
    return cleanup;
}

}  // namespace corvane
