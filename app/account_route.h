#pragma once

#include <functional>
#include <string>
#include <vector>

#include "account/account_api.h"
#include "account/save_route.h"
#include "app/file_commands.h"
#include "app/saved_copies.h"
#include "support/settings.h"

namespace corvane {

class AccountStore;
class HttpClient;

// Which links a resolution makes.
struct LinkRouteChoice {
    enum Kind { kShare, kSave, kRefused };
    Kind kind = kShare;
    std::string cookie;   // kSave: the stored account cookie
    std::string message;  // kRefused: why, and what to do
};

// [service] link_route with the stored account: "share" never needs one,
// "save" does, "auto" saves when one is stored. A store that exists but cannot
// be used (readable by others, unreadable) refuses instead of silently
// falling back to the share's own links.
LinkRouteChoice ChooseLinkRoute(const Settings& settings, const AccountStore& store);

// The limits of the save route with the settings' folder.
SaveRouteConfig SaveRouteConfigOf(const Settings& settings);

// The save route of one front end: the account's requests, the record of
// the copies, and the download side (the copies' links turned into the file
// servers' addresses, the client User-Agent, the clean-up).
class AccountRoute {
public:
    AccountRoute(HttpClient& http, const Settings& settings, std::string cookie,
                 const std::string& shareFolder, std::function<void()> waitHook = {});
    AccountRoute(const AccountRoute&) = delete;
    AccountRoute& operator=(const AccountRoute&) = delete;

    SaveRoute& Route() { return route_; }
    // The proxy mode: the account's requests to the service (who-am-I,
    // saves, links, deletes) go through the proxy of the settings; the file
    // servers' downloads never do. Off: direct.
    void UseProxy(bool on);
    const SavedCopiesFile& Copies() const { return copies_; }
    bool KeepsCopies() const { return keep_; }
    // The account cookie: the share is opened as the account too.
    const std::string& Cookie() const { return cookie_; }

    // The copies of a resolution that stopped after saving some: deleted
    // unless kept. What the user should know; empty when nothing.
    std::string Discard(const std::string& jobFolder);

    // Checks the account first (signed in, not restricted), then turns each
    // queued link of a copy into its file server's address, with the client
    // User-Agent and the connections per file; a file whose link cannot be
    // made moves to plan.refused with the reason.
    void PrepareDownloads(DownloadPlan& plan, const FileCommands& commands);

    // Deletes the copies that are due, each once: those of replaced trees, and
    // the current tree's when treeDone() says its downloads ended (every file
    // downloaded, or its tasks deleted); treeDone is asked only when the
    // current copies still exist. A failure is reported, and not tried again.
    // Messages for the user, one per folder that could not be deleted.
    std::vector<std::string> CleanUp(const std::function<bool()>& treeDone);

    // Opens a share again as the account (its page and the password given
    // at the resolution) and returns its fresh credential; empty when it
    // cannot: a save's one renewal of a stale credential.
    std::string ReopenShare(const std::string& link, const std::string& password);
    const std::string& UserAgent() const { return userAgent_; }
    int Connections() const { return connections_; }
    // The text of a save-route outcome, with the transport's own words.
    std::string ReasonOf(const Outcome& outcome) const;

private:
    HttpClient& http_;
    std::string apiBaseUrl_;
    std::function<void()> waitHook_;
    bool proxy_ = false;
    DiskApi api_;
    SaveRoute route_;
    SavedCopiesFile copies_;
    bool keep_;
    std::string userAgent_;
    int connections_;
    std::string cookie_;
    std::string proxyAddress_, proxyUser_, proxyPassword_;
};

// What a download of the tree needs: nothing for the share's own links; for
// copies, route (null when signed out). Refuses every queued file of plan
// when the copies cannot be reached (signed out, or already deleted), else
// prepares them through route. signInHint says how this front end signs in.
void PrepareTreeDownloads(DownloadPlan& plan, const FileCommands& commands, AccountRoute* route,
                          const std::string& signInHint);

}  // namespace corvane
