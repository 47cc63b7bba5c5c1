/*
 * Decides which links a resolution makes, and carries out the download side of the save route. It
 * checks the account, turns each queued copy link into a file server address, deletes copies that
 * are due, and reopens a share as the account. AccountRoute builds a DiskApi from the settings and
 * cookie, builds a SaveRoute over that api, and routes every account request through them.
 * PrepareTreeDownloads reads the saved-copies record of the share folder to decide whether a queue
 * needs the route at all, before handing it to PrepareDownloads.
 */
#include "app/account_route.h"

#include "account/account_store.h"
#include "account/save_errors.h"
#include "share/share_session.h"

namespace corvane {

// "share" returns the default kShare without reading the store. Any other value loads it: a usable
// store always gives kSave with its cookie. Signed out falls back to kShare only for "auto"; any
// other value, such as "save", is refused with the signed-out text.
LinkRouteChoice ChooseLinkRoute(const Settings& settings, const AccountStore& store) {
    LinkRouteChoice choice;
    if (settings.linkRoute == "share") return choice;
    const AccountStore::Loaded loaded = store.Load();
    switch (loaded.status) {
        case AccountStore::Status::kOk:
            choice.kind = LinkRouteChoice::kSave;
            choice.cookie = loaded.cookie;
            return choice;
        case AccountStore::Status::kSignedOut:
            if (settings.linkRoute == "auto") return choice;
            choice.kind = LinkRouteChoice::kRefused;
            choice.message = OutcomeText(DiskFailure(OutcomeKind::kSignedOut));
            return choice;
        // An existing store that cannot be used refuses even under "auto", so a broken store is
        // reported rather than hidden.
        case AccountStore::Status::kInsecure:
        case AccountStore::Status::kUnreadable:
            choice.kind = LinkRouteChoice::kRefused;
            choice.message = loaded.message;
            return choice;
    }
    // Reached only for a status outside the listed cases; it yields the kShare default.
    return choice;
}

SaveRouteConfig SaveRouteConfigOf(const Settings& settings) {
    SaveRouteConfig config;
    config.saveFolder = settings.saveFolder;
    return config;
}

namespace {

AccountConfig AccountConfigOf(const Settings& settings, std::string cookie,
                              std::function<void()> waitHook) {
    AccountConfig config;
    config.apiBaseUrl = settings.apiBaseUrl;
    config.cookie = std::move(cookie);
    config.waitHook = std::move(waitHook);
    return config;
}

}  // namespace

// Members are initialized in declaration order. waitHook_ copies waitHook before api_'s
// initializer moves it, and AccountConfigOf receives a copy of cookie before cookie_ moves it.
// route_ is built over api_, which is declared earlier. Reordering the declarations would pass on
// an empty hook or cookie, or an unbuilt api.
AccountRoute::AccountRoute(HttpClient& http, const Settings& settings, std::string cookie,
                           const std::string& shareFolder, std::function<void()> waitHook)
    : http_(http),
      apiBaseUrl_(settings.apiBaseUrl),
      waitHook_(waitHook),
      api_(http, AccountConfigOf(settings, cookie, std::move(waitHook))),
      route_(api_, SaveRouteConfigOf(settings)),
      copies_(shareFolder),
      keep_(settings.keepSavedCopies),
      userAgent_(settings.userAgent),
      // A free account is throttled, then banned, for parallel connections.
      connections_(settings.connectionsPerFile > 0 ? settings.connectionsPerFile : 1),
      cookie_(std::move(cookie)),
      proxyAddress_(settings.proxyAddress),
      proxyUser_(settings.proxyUser),
      proxyPassword_(settings.proxyPassword) {}

// proxy_ is also read by ReopenShare, so a reopened share follows the same mode; empty strings
// switch the api's proxy off.
void AccountRoute::UseProxy(bool on) {
    proxy_ = on;
    if (on)
        api_.SetProxy(proxyAddress_, proxyUser_, proxyPassword_);
    else
        api_.SetProxy("", "", "");
}

// An empty folder means nothing was saved, so there is no message. Kept copies stay and the
// message says where. Otherwise a successful delete gives an empty string, and a failed one gives
// the cleanup's message.
std::string AccountRoute::Discard(const std::string& jobFolder) {
    if (jobFolder.empty()) return {};
    if (keep_) return "已转存的副本保留在网盘的 " + jobFolder + " 里";
    const CleanupResult cleanup = route_.DeleteCopies(jobFolder);
    return cleanup.ok ? std::string() : cleanup.message;
}

// plan.queue is rebuilt from only the files that got an address. Refused files leave it through
// plan.refused.
void AccountRoute::PrepareDownloads(DownloadPlan& plan, const FileCommands& commands) {
    if (plan.queue.empty()) return;
    std::vector<DownloadRequest> ready;
    ready.reserve(plan.queue.size());
    // A dead login or an unreachable service ends the rest at once: each file
    // would only wait through the same retries. So does a restricted account,
    // told once before any file is tried.
    std::string giveUp;
    // A failed account check sets giveUp before the loop, so every file is refused with that one
    // message and no link is requested.
    if (const SaveResult account = route_.CheckAccount(); !account.outcome.Done())
        giveUp = account.message;
    for (DownloadRequest& request : plan.queue) {
        if (!giveUp.empty()) {
            plan.refused.push_back({commands.TargetOf(request), giveUp});
            continue;
        }
        const PreparedDownload prepared = route_.PrepareDownload(request.downloadUrl, userAgent_);
        if (!prepared.outcome.Done()) {
            const std::string reason = ReasonOf(prepared.outcome);
            plan.refused.push_back({commands.TargetOf(request), reason});
            // Only a lost login or a transport error stops the rest. Example: with A, B and C
            // queued, A failing with kLoginExpired refuses A, and then B and C with the same
            // reason, without requests. Any other failure refuses only that file.
            if (prepared.outcome.Is(OutcomeKind::kLoginExpired) ||
                prepared.outcome.Is(OutcomeKind::kTransportError))
                giveUp = reason;
            continue;
        }
        // The copy's link is replaced by the file server's address, and the request takes the
        // configured User-Agent and connection count to go with it.
        request.downloadUrl = prepared.url;
        request.userAgent = userAgent_;
        request.connections = connections_;
        ready.push_back(std::move(request));
    }
    plan.queue = std::move(ready);
}

std::string AccountRoute::ReopenShare(const std::string& link, const std::string& password) {
    if (link.empty()) return {};
    ShareServiceConfig config;
    config.apiBaseUrl = apiBaseUrl_;
    config.waitHook = waitHook_;
    ShareSession session(http_, config);
    if (proxy_) session.SetProxy(proxyAddress_, proxyUser_, proxyPassword_);
    session.SetAccountCookie(cookie_);
    session.SetLinkRequests(false);
    ShareEntryList probe(1);  // not empty: the share is not listed again
    int position = 1;
    std::string captcha;
    // Any outcome other than Done yields an empty credential, with no reason given to the caller.
    if (!session.Resolve(link, probe, position, password, captcha).Done()) return {};
    return session.Opened().bdclnd;
}

std::string AccountRoute::ReasonOf(const Outcome& outcome) const {
    return OutcomeText(outcome);
}

std::vector<std::string> AccountRoute::CleanUp(const std::function<bool()>& treeDone) {
    std::vector<std::string> messages;
    SavedCopies copies = copies_.Load();
    // treeDone is called only after the two checks before it pass, as the && order guarantees.
    const bool currentDue = !copies.current.empty() && !copies.currentDeleted && treeDone();
    if (copies.retired.empty() && !currentDue) return messages;
    if (!keep_) {
        for (const std::string& folder : copies.retired) {
            const CleanupResult cleanup = route_.DeleteCopies(folder);
            if (!cleanup.ok) messages.push_back(cleanup.message);
        }
        if (currentDue) {
            const CleanupResult cleanup = route_.DeleteCopies(copies.current);
            if (!cleanup.ok) messages.push_back(cleanup.message);
        }
    }
    // Retired folders leave the record whether their deletion failed, succeeded or was skipped
    // because copies are kept, so each is tried once.
    copies.retired.clear();
    // Kept copies stay current: their links go on working.
    if (currentDue && !keep_) {
        // currentDeleted makes PrepareTreeDownloads refuse this tree's files later instead of
        // asking for links to vanished copies.
        copies.currentDeleted = true;
        copies.copies.clear();
    }
    std::string error;
    if (!copies_.Store(copies, error)) messages.push_back(error);
    return messages;
}

// A tree with no current copies uses the share's own links and is left untouched; a deferred tree
// is left to AccountDownloads.
void PrepareTreeDownloads(DownloadPlan& plan, const FileCommands& commands, AccountRoute* route,
                          const std::string& signInHint) {
    if (plan.queue.empty()) return;
    const SavedCopies copies = SavedCopiesFile(commands.Folders().shareFolder).Load();
    // A deferred tree's files are saved by AccountDownloads.
    if (copies.current.empty() || copies.deferred) return;
    // Deleted copies are refused even when signed in. Only when they still exist does a null route
    // refuse with signInHint.
    std::string refusal;
    if (copies.currentDeleted)
        refusal = "这些文件的网盘副本下载完成后已删除, 请重新解析分享链接";
    else if (route == nullptr)
        refusal = "这些文件的链接指向网盘账号里的副本, 需要先登录 (" + signInHint + ")";
    if (refusal.empty()) {
        route->PrepareDownloads(plan, commands);
        return;
    }
    // Every queued file is refused with the same reason, and the queue is emptied.
    for (const DownloadRequest& request : plan.queue)
        plan.refused.push_back({commands.TargetOf(request), refusal});
    plan.queue.clear();
}

}  // namespace corvane
