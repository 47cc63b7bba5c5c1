#include <algorithm>
#include <string>

#include "account/save_errors.h"
#include "account/save_route.h"

// After the save: fresh links of the copies and their deletion.

namespace corvane {

CleanupResult SaveRoute::DeleteCopies(const std::string& jobFolder) {
    CleanupResult cleanup;
    const std::string prefix = config_.saveFolder + "/";
    if (jobFolder.size() <= prefix.size() || jobFolder.rfind(prefix, 0) != 0 ||
        jobFolder.find("/..") != std::string::npos ||
        jobFolder.find('/', prefix.size()) != std::string::npos) {
        cleanup.message = "不删除 " + jobFolder + "：它不是本程序的转存文件夹";
        return cleanup;
    }
    if (api_.Bdstoken().empty()) {
        SaveResult checked = CheckLogin();
        if (checked.code != 0) {
            cleanup.message =
                "转存的副本没有删除（" + checked.message + "），它们在网盘的 " + jobFolder + " 里";
            return cleanup;
        }
    }
    return AwaitDelete(api_.Delete({jobFolder}), jobFolder);
}

CleanupResult SaveRoute::AwaitDelete(const WriteAnswer& deleted, const std::string& where) {
    CleanupResult cleanup;
    auto failed = [&](int code) {
        cleanup.message = "转存的副本没有删除（" +
                          (code == kAccountTransport ? "网络请求失败," + api_.LastTransportError()
                                                     : SaveErrorText(code)) +
                          "），它们在网盘的 " + where + " 里，可以在网页上删除";
        return cleanup;
    };
    if (!deleted.parsed) return failed(kAccountTransport);
    // What is already gone counts as deleted.
    if (deleted.errnoValue == 12 && deleted.firstItemErrno == -9) {
        cleanup.ok = true;
        return cleanup;
    }
    if (deleted.errnoValue != 0)
        return failed(IsLoginErrno(deleted.errnoValue) ? kLoginExpired : deleted.errnoValue);
    if (deleted.taskId.empty() || deleted.taskId == "0") {
        cleanup.ok = true;
        return cleanup;
    }
    for (int poll = 0; poll < config_.maxPolls; ++poll) {
        if (poll > 0) api_.Sleep(config_.pollPause);
        TaskAnswer task = api_.TaskQuery(deleted.taskId);
        if (!task.parsed) return failed(kAccountTransport);
        if (IsLoginErrno(task.errnoValue)) return failed(kLoginExpired);
        if (task.errnoValue != 0) return failed(task.errnoValue);
        if (task.status == "success") {
            cleanup.ok = true;
            return cleanup;
        }
        if (task.status == "failed") return failed(task.taskErrno != 0 ? task.taskErrno : -1);
    }
    return failed(kSaveTaskTimeout);
}

std::string SaveRoute::RefreshLink(const std::string& dlink, int& code) {
    code = 0;
    const std::uint64_t id = CopyFsIdFromLink(dlink);
    if (id == 0) {
        code = kCopiesMissing;
        return {};
    }
    if (api_.Bdstoken().empty()) {
        SaveResult checked = CheckLogin();
        if (checked.code != 0) {
            code = checked.code;
            return {};
        }
    }
    DiskItemsAnswer metas = api_.FileMetas({id});
    if (!metas.parsed) {
        code = kAccountTransport;
        return {};
    }
    if (IsLoginErrno(metas.errnoValue)) {
        code = kLoginExpired;
        return {};
    }
    for (const DiskItem& item : metas.items)
        if (item.fsId == id && !item.dlink.empty() && metas.errnoValue == 0) return item.dlink;
    code = metas.errnoValue != 0 && metas.errnoValue != 12 ? metas.errnoValue : 31066;
    return {};
}

PreparedDownload SaveRoute::PrepareDownload(const std::string& dlink,
                                            const std::string& userAgent) {
    PreparedDownload prepared;
    prepared.dlink = dlink;
    int loginFailures = 0;
    for (int round = 0; round < config_.loginRetries + 2; ++round) {
        DownloadTarget target = api_.ResolveDownload(prepared.dlink, userAgent);
        if (target.ok) {
            prepared.code = 0;
            prepared.url = target.url;
            return prepared;
        }
        if (target.transportFailed) {
            prepared.code = kAccountTransport;
            return prepared;
        }
        if (target.hostError == 31045) {
            // Sometimes transient: a few tries before the login counts as dead.
            if (++loginFailures >= config_.loginRetries) {
                prepared.code = kLoginExpired;
                return prepared;
            }
            api_.Sleep(config_.loginRetryPause);
            continue;
        }
        if (target.hostError == 31066) {
            prepared.code = 31066;
            return prepared;
        }
        const bool refused = target.hostError == 31326 || target.hostError == 31362 ||
                             target.hostError == 31360 || target.httpStatus == 403 ||
                             target.httpStatus == 410;
        if (refused && !prepared.refreshed) {
            int code = 0;
            std::string fresh = RefreshLink(prepared.dlink, code);
            if (fresh.empty()) {
                prepared.code = code;
                return prepared;
            }
            prepared.dlink = fresh;
            prepared.refreshed = true;
            continue;
        }
        prepared.code = target.hostError != 0
                            ? target.hostError
                            : (target.httpStatus != 0 ? 31326 : kAccountTransport);
        return prepared;
    }
    prepared.code = kLoginExpired;
    return prepared;
}

}  // namespace corvane
