/*
 * Deletes a job's saved copies from the disk and turns a stored copy link into a download address,
 * refreshing the link once when the service refuses it. DeleteCopies ends in AwaitDelete, which
 * polls an asynchronous delete task up to config_.maxPolls times. PrepareDownload calls
 * RefreshLink, which looks the copy up again by the fs id taken from its old link. Each of
 * DeleteCopies and RefreshLink runs CheckLogin first when no bdstoken is held, and stops there if
 * the check fails.
 */
#include <algorithm>
#include <string>

#include "account/save_errors.h"
#include "account/save_route.h"

// After the save: fresh links of the copies and their deletion.

namespace corvane {

CleanupResult SaveRoute::DeleteCopies(const std::string& jobFolder) {
    CleanupResult cleanup;
    const std::string prefix = config_.saveFolder + "/";
    // Only a direct child of the save folder is deleted. With saveFolder "/s", "/s/job1" passes,
    // while "/s/", "/s/a/b" (a slash after the prefix), other roots and anything holding "/.." are
    // refused before any request.
    if (jobFolder.size() <= prefix.size() || jobFolder.rfind(prefix, 0) != 0 ||
        jobFolder.find("/..") != std::string::npos ||
        jobFolder.find('/', prefix.size()) != std::string::npos) {
        cleanup.message = "不删除 " + jobFolder + "：它不是本程序的转存文件夹";
        return cleanup;
    }
    // When the login check fails, no delete is sent and the message names the folder that still
    // holds the copies.
    if (api_.Bdstoken().empty()) {
        SaveResult checked = CheckLogin();
        if (!checked.outcome.Done()) {
            cleanup.message =
                "转存的副本没有删除（" + checked.message + "），它们在网盘的 " + jobFolder + " 里";
            return cleanup;
        }
    }
    return AwaitDelete(api_.Delete({jobFolder}), jobFolder);
}

CleanupResult SaveRoute::AwaitDelete(const WriteAnswer& deleted, const std::string& where) {
    CleanupResult cleanup;
    // Every failure leaves ok false and builds the same text naming where the copies remain, so
    // the user can remove them by hand.
    auto failed = [&](const Outcome& why) {
        cleanup.message = "转存的副本没有删除（" + OutcomeText(why) + "），它们在网盘的 " + where +
                          " 里，可以在网页上删除";
        return cleanup;
    };
    if (!deleted.parsed) return failed(Transport());
    // What is already gone counts as deleted.
    if (deleted.errnoValue == 12 && deleted.firstItemErrno == -9) {
        cleanup.ok = true;
        return cleanup;
    }
    if (deleted.errnoValue != 0)
        return failed(IsLoginErrno(deleted.errnoValue) ? DiskFailure(OutcomeKind::kLoginExpired)
                                                       : DiskOutcome(deleted.errnoValue));
    // An empty or "0" task id is taken as done at once, with nothing to poll.
    if (deleted.taskId.empty() || deleted.taskId == "0") {
        cleanup.ok = true;
        return cleanup;
    }
    // Sleeps pollPause between queries but not before the first; a maxPolls of zero or less goes
    // straight to the timeout.
    for (int poll = 0; poll < config_.maxPolls; ++poll) {
        if (poll > 0) api_.Sleep(config_.pollPause);
        TaskAnswer task = api_.TaskQuery(deleted.taskId);
        if (!task.parsed) return failed(Transport());
        if (IsLoginErrno(task.errnoValue)) return failed(DiskFailure(OutcomeKind::kLoginExpired));
        if (task.errnoValue != 0) return failed(DiskOutcome(task.errnoValue));
        if (task.status == "success") {
            cleanup.ok = true;
            return cleanup;
        }
        // A failed task without its own errno is reported as -1.
        if (task.status == "failed")
            return failed(DiskOutcome(task.taskErrno != 0 ? task.taskErrno : -1));
    }
    // A task still running after the last poll ends as kTaskTimeout, even if it completes later.
    return failed(DiskFailure(OutcomeKind::kTaskTimeout));
}

// On success code is left empty and the fresh dlink is returned; on any failure an empty string
// comes back with code set. An fs id of 0 means the link names no copy.
std::string SaveRoute::RefreshLink(const std::string& dlink, Outcome& code) {
    code = {};
    const std::uint64_t id = CopyFsIdFromLink(dlink);
    if (id == 0) {
        code = DiskFailure(OutcomeKind::kCopiesMissing);
        return {};
    }
    if (api_.Bdstoken().empty()) {
        SaveResult checked = CheckLogin();
        if (!checked.outcome.Done()) {
            code = checked.outcome;
            return {};
        }
    }
    DiskItemsAnswer metas = api_.FileMetas({id});
    if (!metas.parsed) {
        code = Transport();
        return {};
    }
    if (IsLoginErrno(metas.errnoValue)) {
        code = DiskFailure(OutcomeKind::kLoginExpired);
        return {};
    }
    // A link is returned only when the answer's errno is 0 and an item with the same fs id carries
    // a dlink.
    for (const DiskItem& item : metas.items)
        if (item.fsId == id && !item.dlink.empty() && metas.errnoValue == 0) return item.dlink;
    // Any nonzero errno other than 12 is passed on as it came; errno 0 or 12 with no usable item
    // becomes 31066, the same outcome PrepareDownload gives for that host error.
    code = DiskOutcome(metas.errnoValue != 0 && metas.errnoValue != 12 ? metas.errnoValue : 31066);
    return {};
}

PreparedDownload SaveRoute::PrepareDownload(const std::string& dlink,
                                            const std::string& userAgent) {
    PreparedDownload prepared;
    prepared.dlink = dlink;
    int loginFailures = 0;
    // loginRetries + 2 rounds leave room for the 31045 retries and one link refresh; if every
    // round is spent, the result is kLoginExpired.
    for (int round = 0; round < config_.loginRetries + 2; ++round) {
        DownloadTarget target = api_.ResolveDownload(prepared.dlink, userAgent);
        if (target.ok) {
            prepared.outcome = {};
            prepared.url = target.url;
            return prepared;
        }
        if (target.transportFailed) {
            prepared.outcome = Transport();
            return prepared;
        }
        if (target.hostError == 31045) {
            // Sometimes transient: a few tries before the login counts as dead.
            if (++loginFailures >= config_.loginRetries) {
                prepared.outcome = DiskFailure(OutcomeKind::kLoginExpired);
                return prepared;
            }
            api_.Sleep(config_.loginRetryPause);
            continue;
        }
        if (target.hostError == 31066) {
            prepared.outcome = DiskOutcome(31066);
            return prepared;
        }
        // These host errors and HTTP 403 or 410 lead to one refresh. prepared.refreshed blocks a
        // second, so a refused fresh link falls through to the error below.
        const bool refused = target.hostError == 31326 || target.hostError == 31362 ||
                             target.hostError == 31360 || target.httpStatus == 403 ||
                             target.httpStatus == 410;
        if (refused && !prepared.refreshed) {
            Outcome code;
            std::string fresh = RefreshLink(prepared.dlink, code);
            if (fresh.empty()) {
                prepared.outcome = code;
                return prepared;
            }
            // The fresh dlink is handed back in prepared.dlink so the caller can keep it.
            prepared.dlink = fresh;
            prepared.refreshed = true;
            continue;
        }
        // With neither a host error nor an HTTP status there was nothing to judge, so it counts as
        // a transport failure. An HTTP error without a host error is reported as 31326.
        if (target.hostError == 0 && target.httpStatus == 0)
            prepared.outcome = Transport();
        else
            prepared.outcome = DiskOutcome(target.hostError != 0 ? target.hostError : 31326);
        return prepared;
    }
    prepared.outcome = DiskFailure(OutcomeKind::kLoginExpired);
    return prepared;
}

}  // namespace corvane
