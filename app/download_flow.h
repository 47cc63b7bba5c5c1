#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/download_list.h"
#include "app/file_commands.h"

namespace corvane {

class AccountDownloads;
class DownloadEngine;

// What the flow tells its front end about one file.
struct DownloadEvent {
    enum class Kind {
        Finished,   // whole and at its target
        Failed,     // left the list without its file; reason says why
        Restarted,  // the partial data belonged to another file: downloading from the start
        Renewing,   // the address failed: a new one (or the same, later) goes on from the partial
                    // file
    };
    Kind kind = Kind::Finished;
    // The row as the user knows it: at its target (in its partial folder
    // when the target is unknown).
    DownloadRow row;
    std::string target;  // Finished: the file's full path
    std::string reason;  // Failed: what happened and what to do; Renewing: what happened
};

// The front end's answer when a file's address has failed.
struct AddressRenewal {
    enum class Kind {
        kNotMine,     // no other address for this file: it fails as reported
        kNewAddress,  // url goes on from the partial file
        kGiveUp,      // reason says what happened and what to do
    };
    Kind kind = Kind::kNotMine;
    std::string url;
    std::string reason;
};
using AddressRenewer =
    std::function<AddressRenewal(const DownloadRequest& request, const DownloadFailure& failure)>;

// How hard a file is tried again. The counts are of tries without progress
// between them: a long download whose address expires every few hours goes on
// as long as each address brings it further.
struct RenewalPolicy {
    int renewals = 4;  // new addresses in a row without progress
    // The pause before the first; each further one doubles it.
    std::chrono::milliseconds firstPause{2000};
    int sameAddressTries = 3;  // a short block: the same address again, before renewing
    std::chrono::milliseconds sameAddressPause{2000};
};

// The download list's work that both front ends share: every row that leaves
// the list is completed (moved out of its partial folder) or reported with its
// reason, also while everything is being paused.
class DownloadFlow {
public:
    using Listener = std::function<void(const DownloadEvent&)>;
    // Lets the front end wait about this many milliseconds (the desktop
    // handles its events meanwhile).
    using WaitHook = std::function<void(int milliseconds)>;

    DownloadFlow(DownloadList& list, DownloadEngine& engine, const FileCommands& commands,
                 Listener listener);
    ~DownloadFlow();
    DownloadFlow(const DownloadFlow&) = delete;
    DownloadFlow& operator=(const DownloadFlow&) = delete;

    // A file whose address expired, was refused or lost its connection is
    // kept in the list, held, and goes on from its partial file with the
    // address the renewer gives, after a pause that Run() waits out without
    // blocking. Without a renewer such files fail.
    void SetAddressRenewer(AddressRenewer renewer, RenewalPolicy policy = {});
    // Files wait for a new address (their rows stay listed meanwhile).
    bool Waiting() const { return !pending_.empty(); }

    // Files that are saved into the account's disk when downloaded: the flow
    // takes the next batch from source whenever no listed task waits for a
    // place, tells it of each finished file, and reports the files it
    // refuses as failed.
    void SetSource(AccountDownloads* source) { source_ = source; }
    // Files still to come: listed, or waiting in the source.
    bool HasWork() const;

    // Requests that probe a failed link wait through this hook.
    void SetRequestWaitHook(std::function<void()> hook) { requestWait_ = std::move(hook); }

    // Lists the requests; a task the engine refused to create fails at once.
    void Queue(const std::vector<DownloadRequest>& requests, bool paused = false);
    // One run of the monitor, its outcome handled; then the files whose pause
    // is over get their new tasks.
    MonitorReport Run();
    // Tells of each running file the engine has started over, once.
    void CheckRestarts();
    // Pauses every task and waits up to limitMs for the engine to stop them,
    // so their partial files can be resumed. Rows that finish or fail
    // meanwhile are handled like any other.
    void PauseAllAndSettle(const WaitHook& wait, int limitMs = 3000);

private:
    using Clock = std::chrono::steady_clock;
    // A held row's next task: when, and on which address.
    struct Pending {
        Clock::time_point due;
        bool sameAddress = false;
        DownloadFailure failure;
    };
    // What one file has been through; kept by its partial file, since every
    // new task has a new handle.
    struct Tries {
        int renewals = 0;        // in a row without progress
        int sameAddress = 0;     // likewise, on the same address
        std::int64_t mark = -1;  // bytes done at the last failure
    };

    MonitorReport Monitor();
    void Handle(const MonitorReport& report);
    void Fail(const DownloadRow& row, std::string reason);
    DownloadRow Shown(const DownloadRow& row) const;
    DownloadFailure Judge(const DownloadRow& row);
    bool Hold(const DownloadRow& row);
    void RenewDue();
    void FailRefused();
    void GiveUp(std::int32_t handle, std::string reason);

    DownloadList& list_;
    DownloadEngine& engine_;
    const FileCommands& commands_;
    Listener listener_;
    std::function<void()> requestWait_;
    void Feed();

    std::set<std::int32_t> restarted_;
    AccountDownloads* source_ = nullptr;
    AddressRenewer renewer_;
    RenewalPolicy policy_;
    std::map<std::int32_t, Pending> pending_;         // by held row's handle
    std::map<std::string, Tries> tries_;              // by partial file
    std::map<std::int32_t, DownloadFailure> judged_;  // failed rows already probed
    std::map<std::int32_t, std::string> givenUp_;     // held rows let go, with the reason
    bool busy_ = false;                               // a monitor run or renewals under way
};

}  // namespace corvane
