#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/account_downloads.h"
#include "app/account_route.h"
#include "app/download_flow.h"
#include "app/download_list.h"
#include "app/file_commands.h"
#include "app/parse_command.h"
#include "app/share_tree.h"
#include "app/unfinished_downloads.h"
#include "share/share_session.h"
#include "support/http_request.h"
#include "support/settings.h"

namespace corvane {
class DownloadEngine;
}

namespace corvane::gui {

class MainWindow;

// MonitorTimer as a QTimer on the GUI thread, so the monitor never runs
// beside a handler that touches the same rows.
class QtMonitorTimer final : public QObject, public MonitorTimer {
    Q_OBJECT

public:
    explicit QtMonitorTimer(std::function<void()> run);
    int Period() const override { return period_; }
    void SetPeriod(int milliseconds) override;

private:
    std::function<void()> run_;
    QTimer timer_;
    int period_ = 0;
};

// The status line while the window may not exist yet: calls before the window
// is attached are dropped. The download monitor's calls are posted so its run
// never waits inside the blinking.
class WindowStatus final : public StatusSink {
public:
    explicit WindowStatus(bool posted) : posted_(posted) {}
    void Attach(MainWindow* window) { window_ = window; }
    void ShowStatus(const std::string& message) override;
    void SetStatusText(const std::string& text) override;

private:
    bool posted_;
    QPointer<MainWindow> window_;
};

struct DesktopOptions {
    Settings settings;
    std::string dataDir;        // holds 分享目录 and 下载目录
    int blinkIntervalMs = 500;  // the status line's blink step
};

// The desktop program's state: the share session, the parse command, the
// share tree browser, the download list with its monitor timer, and the main
// window whose events drive them.
class DesktopApp final : public QObject, public ParsePrompts {
    Q_OBJECT

public:
    DesktopApp(DesktopOptions options, DownloadEngine& engine);
    ~DesktopApp() override;

    // The monitor's start-up run: with no task it takes the completion path
    // before any window exists, so its message does not reach the status line.
    void RunMonitorOnce();
    // Builds the main window (not shown).
    MainWindow& BuildWindow();

    MainWindow* Window() const { return window_.get(); }
    ParseCommand& Parser() { return *parse_; }
    DownloadList& Downloads() { return *downloads_; }
    DownloadFlow& Flow() { return *flow_; }
    QtMonitorTimer& Timer() { return *timer_; }
    const FileBrowser& Browser() const { return browser_; }
    HttpClient& Http() { return http_; }
    const AppFolders& Folders() const { return folders_; }
    const ParseOutcome& LastOutcome() const { return lastOutcome_; }

    // Handlers of the window.
    void OnParse();
    void OnLastParse();
    void OnFileListMenu(int row);
    void OnFileListOpen(int row);  // a double-click: a folder opens
    void OnUpOneLevel();
    void OnDownloadListMenu(int row);
    // The account dialog over the window: sign in, see who, sign out.
    void OnAccount();
    // Closing with tasks still to download asks first; the unfinished tasks
    // are paused and kept for the next start. False keeps the window open.
    bool OnClose();

    // Lists the tasks the previous run left unfinished, paused, and shows
    // the download page when there are any. Returns how many.
    int RestoreUnfinished();
    // Writes the list of unfinished tasks now (an empty list removes it).
    void SaveUnfinished();
    const UnfinishedDownloads& UnfinishedStore() const { return unfinished_; }

    // Shows the rows of the current folder / of the download list.
    void FillFileList();
    void RefreshDownloadList();

private:
    // ParsePrompts: the window's status line and modal prompts.
    void ShowStatus(const std::string& message) override;
    void SetStatusText(const std::string& text) override;
    std::string PromptPassword() override;
    std::string PromptCaptcha(ShareSession& session, CaptchaKind kind) override;
    void ShowWarning(const std::string& text) override;
    void ClearFileList() override;
    void WaitResponsive(int milliseconds) override;
    void ShowLinkProgress(int position, int last) override;

    void MonitorRun();
    // A file the flow finished, failed or started over.
    void OnDownloadEvent(const DownloadEvent& event);
    // The status line at the end of a list with failures: each file's reason.
    void ShowFailures(const DownloadTally& tally);
    // The save route of the stored account; null when signed out. Made anew
    // each time: the account dialog may have changed the account.
    AccountRoute* SignedIn();
    // Deletes the copies that are due once no download of theirs runs; see
    // AccountRoute::CleanUp for treeDone.
    void CleanUpCopies(const std::function<bool()>& treeDone);
    void QueueAndShow(const std::vector<DownloadRequest>& requests);
    void OpenFolderRow(int row);
    // Asks before "全部删除"; true when the user agreed.
    bool ConfirmDeleteAll();
    // Pauses every task and gives the engine a bounded moment to stop them,
    // so their partial files are resumable.
    void PauseAllAndSettle();

    DesktopOptions options_;
    AppFolders folders_;
    HttpClient http_;
    ShareSession session_;
    std::unique_ptr<ParseCommand> parse_;
    FileCommands commands_;
    FileBrowser browser_;
    WindowStatus monitorStatus_{true};
    std::unique_ptr<QtMonitorTimer> timer_;
    std::unique_ptr<DownloadList> downloads_;
    std::unique_ptr<DownloadFlow> flow_;
    // Files that failed since the list was last empty, each with its reason.
    std::vector<std::pair<std::string, std::string>> failures_;
    std::unique_ptr<MainWindow> window_;
    UnfinishedDownloads unfinished_;
    std::uint64_t savedRevision_ = 0;
    ParseOutcome lastOutcome_;
    bool rerunPosted_ = false;
    HttpClient accountHttp_;
    std::unique_ptr<AccountRoute> account_;
    // Files of a tree resolved through the account, saved as they download;
    // holds a use of account_ while it lives.
    std::unique_ptr<AccountDownloads> saves_;
    void StartSaves(AccountRoute& route);
    void CopySavedFileAddress(const std::string& folder, const std::string& name);
    void EndSaves();
    int accountUses_ = 0;    // uses of account_ under way: it is not replaced meanwhile
    bool cleaning_ = false;  // a clean-up's waits handle events: no second one meanwhile
};

}  // namespace corvane::gui
