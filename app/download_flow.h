#pragma once

#include <cstdint>
#include <functional>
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
    };
    Kind kind = Kind::Finished;
    // The row as the user knows it: at its target (in its partial folder
    // when the target is unknown).
    DownloadRow row;
    std::string target;  // Finished: the file's full path
    std::string reason;  // Failed: what happened and what to do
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

    // Files that are saved into the account's disk when downloaded: the flow
    // takes the next batch from source whenever no listed task waits for a
    // place, tells it of each finished file, and reports the files it
    // refuses as failed.
    void SetSource(AccountDownloads* source) { source_ = source; }
    // Files still to come: listed, or waiting in the source.
    bool Busy() const;

    // Requests that probe a failed link wait through this hook.
    void SetRequestWaitHook(std::function<void()> hook) { requestWait_ = std::move(hook); }

    // Lists the requests; a task the engine refused to create fails at once.
    void Queue(const std::vector<DownloadRequest>& requests, bool paused = false);
    // One run of the monitor, its outcome handled.
    MonitorReport Run();
    // Tells of each running file the engine has started over, once.
    void CheckRestarts();
    // Pauses every task and waits up to limitMs for the engine to stop them,
    // so their partial files can be resumed. Rows that finish or fail
    // meanwhile are handled like any other.
    void PauseAllAndSettle(const WaitHook& wait, int limitMs = 3000);

private:
    void Handle(const MonitorReport& report);
    void Fail(const DownloadRow& row, std::string reason);
    DownloadRow Shown(const DownloadRow& row) const;

    DownloadList& list_;
    DownloadEngine& engine_;
    const FileCommands& commands_;
    Listener listener_;
    std::function<void()> requestWait_;
    void Feed();

    std::set<std::int32_t> restarted_;
    AccountDownloads* source_ = nullptr;
};

}  // namespace corvane
