/*
 * Connects the main window's events to share resolution, folder browsing, downloads and
 * account-saved copies. The constructor builds the session, the file commands, the browser and a
 * QtMonitorTimer whose runs call MonitorRun. MonitorRun advances the DownloadFlow, then refreshes
 * the list view and rewrites the unfinished-task file when the list revision has moved. Every HTTP
 * client, the share session and the flow's requests wait through HandleEvents, so window handlers
 * can run while a request is still under way. The parse button, accountUses_, cleaning_ and
 * rerunPosted_ guard against that re-entry. BuildWindow must run before the handlers, most of
 * which return early while no window exists.
 */
#include "app/toolkit/desktop_app.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QCursor>
#include <QEventLoop>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTreeWidget>

#include <algorithm>

#include "account/account_store.h"
#include "app/toolkit/account_dialog.h"
#include "app/toolkit/main_window.h"
#include "app/toolkit/prompts.h"
#include "download/engine_factory.h"

namespace corvane::gui {

namespace {

// fromStdString reads the bytes as UTF-8.
QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// Waits of the share session and of every request keep the window responsive.
void HandleEvents() {
    // Each call handles pending events for at most 10 ms, so any request's wait can run a click
    // handler, a timer run or a posted lambda before it returns.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// The stall timeout becomes the session's request timeout, and the session's waits go through
// HandleEvents.
ShareServiceConfig SessionConfig(const Settings& settings) {
    ShareServiceConfig config;
    config.apiBaseUrl = settings.apiBaseUrl;
    config.timeoutSeconds = settings.stallTimeoutSeconds;
    config.waitHook = HandleEvents;
    return config;
}

// exec runs a nested event loop and blocks until the single accept button or the close control
// dismisses the box.
void InformationBox(QWidget* owner, const QString& caption, const QString& text,
                    QMessageBox::Icon icon, const char* name) {
    QMessageBox box(icon, caption, text, QMessageBox::NoButton, owner);
    box.setObjectName(QLatin1String(name));
    box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
    box.exec();
}

}  // namespace

QtMonitorTimer::QtMonitorTimer(std::function<void()> run) : run_(std::move(run)) {
    // The connection's context is this, so no timeout reaches run_ once the object is gone.
    connect(&timer_, &QTimer::timeout, this, [this] { run_(); });
}

void QtMonitorTimer::SetPeriod(int milliseconds) {
    // Read before period_ is overwritten: only a change from stopped to running posts the
    // immediate run.
    const bool wasStopped = period_ == 0;
    // Zero and negative periods both mean stopped, so SetPeriod(-5) stops the timer and stores 0.
    period_ = milliseconds > 0 ? milliseconds : 0;
    if (period_ == 0) {
        timer_.stop();
        return;
    }
    // QTimer::start restarts a running timer with the new interval, so changing the period never
    // adds a second timer.
    timer_.start(period_);
    // A stopped timer starts with an immediate run; it is posted so that the
    // caller (QueueDownloads, a menu command) finishes before the run.
    if (wasStopped) {
        QTimer::singleShot(0, this, [this] {
            // Checked again on delivery: a SetPeriod(0) made after posting cancels the pending
            // run.
            if (period_ != 0) run_();
        });
    }
}

void WindowStatus::ShowStatus(const std::string& message) {
    // Before Attach, and after the window is destroyed, the QPointer is null and the message is
    // dropped.
    if (!window_) return;
    const QString text = Q(message);
    if (posted_) {
        // The lambda holds its own QPointer, so a queued call delivered after the window is
        // destroyed does nothing.
        QPointer<MainWindow> window = window_;
        QMetaObject::invokeMethod(
            window_.data(),
            [window, text] {
                if (window) window->ShowStatus(text);
            },
            Qt::QueuedConnection);
    } else {
        window_->ShowStatus(text);
    }
}

void WindowStatus::SetStatusText(const std::string& text) {
    // Unlike ShowStatus, this is never posted, even when posted_ is set.
    if (window_) window_->SetStatusText(Q(text));
}

// Members are built in header order: folders_ and http_ exist before session_ and commands_ use
// them. parse_ is made in the body because it takes *this as its prompts.
DesktopApp::DesktopApp(DesktopOptions options, DownloadEngine& engine)
    : options_(std::move(options)),
      folders_(MakeAppFolders(options_.dataDir)),
      session_(http_, SessionConfig(options_.settings)),
      commands_(folders_, options_.settings.rewriteFrom, options_.settings.rewriteTo,
                DaemonFolderFor(options_.settings, {}, folders_.downloadsFolder)),
      browser_(folders_.shareFolder),
      unfinished_(UnfinishedDownloads::PathIn(folders_.dataDir)) {
    // Both clients, share and account, process window events while they wait.
    http_.SetWaitHook(HandleEvents);
    accountHttp_.SetWaitHook(HandleEvents);
    parse_ =
        std::make_unique<ParseCommand>(session_, *this, options_.settings, folders_.shareFolder);
    // The timer comes before downloads_, which takes it by reference, and downloads_ before flow_,
    // which takes both.
    timer_ = std::make_unique<QtMonitorTimer>([this] { MonitorRun(); });
    downloads_ = std::make_unique<DownloadList>(engine, *timer_, monitorStatus_);
    flow_ = std::make_unique<DownloadFlow>(
        *downloads_, engine, commands_,
        [this](const DownloadEvent& event) { OnDownloadEvent(event); });
    flow_->SetRequestWaitHook(HandleEvents);
}

DesktopApp::~DesktopApp() {
    // Stopping first keeps any timer run from reaching members while the object is being
    // destroyed.
    timer_->SetPeriod(0);
    // The window goes before saves_, account_ and the other members declared after it.
    // monitorStatus_'s QPointer then reads null.
    window_.reset();
}

void DesktopApp::RunMonitorOnce() {
    // Public entry to the private monitor run.
    MonitorRun();
}

MainWindow& DesktopApp::BuildWindow() {
    MainWindowOptions windowOptions;
    windowOptions.dataDir = Q(options_.dataDir);
    windowOptions.forumName = Q(options_.settings.forumName);
    windowOptions.forumUrl = Q(options_.settings.forumUrl);
    windowOptions.blinkIntervalMs = options_.blinkIntervalMs;
    window_ = std::make_unique<MainWindow>(windowOptions);
    // Every callback captures this, so the window must not outlive the app. The destructor resets
    // it explicitly.
    window_->onParse = [this] { OnParse(); };
    window_->onLastParse = [this] { OnLastParse(); };
    window_->onFileListMenu = [this](int row) { OnFileListMenu(row); };
    window_->onFileListOpen = [this](int row) { OnFileListOpen(row); };
    window_->onUpOneLevel = [this] { OnUpOneLevel(); };
    window_->onDownloadListMenu = [this](int row) { OnDownloadListMenu(row); };
    window_->onClose = [this] { return OnClose(); };
    window_->onAccount = [this] { OnAccount(); };
    // Starts at the root with the up-one-level control off. FillFileList passes !relative.empty()
    // in the same place.
    window_->ShowFolder(QStringLiteral("/"), false);
    // Attached last, so the posted monitor messages only start reaching the status line once the
    // window is fully wired.
    monitorStatus_.Attach(window_.get());
    return *window_;
}

void DesktopApp::OnParse() {
    // Running() also turns away a second parse started from inside the first one's event
    // processing.
    if (!window_ || parse_->Running()) return;
    // The button stays off while the resolution runs: its waits handle clicks.
    window_->parseButton()->setEnabled(false);
    const ConnectionMode mode =
        window_->ProxyModeChecked() ? ConnectionMode::Proxy : ConnectionMode::Direct;
    // The save route when the settings and the stored account choose it.
    const LinkRouteChoice choice =
        ChooseLinkRoute(options_.settings, AccountStore(AccountStore::PathIn(folders_.dataDir)));
    if (choice.kind == LinkRouteChoice::kRefused) {
        ShowStatus("解析错误," + choice.message);
        window_->parseButton()->setEnabled(true);
        return;
    }
    // The account route is given only for the save route and removed after Run, so a later direct
    // parse never inherits it.
    parse_->SetAccountRoute(choice.kind == LinkRouteChoice::kSave ? SignedIn() : nullptr);
    // Held across Run: SignedIn, called from handlers during Run's waits, then returns the same
    // route instead of replacing it.
    ++accountUses_;
    lastOutcome_ =
        parse_->Run(window_->LinkText().toStdString(), window_->PasswordText().toStdString(), mode);
    --accountUses_;
    parse_->SetAccountRoute(nullptr);
    if (lastOutcome_.kind == ParseOutcome::Resolved) {
        browser_.BackToRoot();
        // A link to a sub-folder opens there.
        for (std::size_t start = 0; start < lastOutcome_.openFolder.size();) {
            const std::size_t slash =
                std::min(lastOutcome_.openFolder.find('/', start), lastOutcome_.openFolder.size());
            browser_.OpenFolder(lastOutcome_.openFolder.substr(start, slash - start));
            start = slash + 1;
        }
        FillFileList();
        // The replaced tree's copies go once none of its downloads runs.
        if (downloads_->Rows().empty()) CleanUpCopies([] { return false; });
    }
    // Checked again, since the window can change while Run's waits process events.
    if (window_) window_->parseButton()->setEnabled(true);
}

void DesktopApp::OnLastParse() {
    // Shows the last resolved tree from its root without resolving the link again.
    browser_.BackToRoot();
    FillFileList();
    window_->ShowFileListPage();
}

void DesktopApp::FillFileList() {
    if (!window_) return;
    QListWidget* list = window_->fileListView();
    list->setUpdatesEnabled(false);
    list->clear();
    // The icons are shared: one QIcon per image, not one per row.
    QIcon icons[7];
    for (int i = 1; i <= 6; ++i) icons[i] = FileListIcon(i);
    for (const FileRow& row : browser_.Rows()) {
        auto* item = new QListWidgetItem(icons[static_cast<int>(row.icon)], Q(row.name));
        // The row's value is kept on the item; 0 marks a folder for OpenFolderRow and the file
        // menu.
        item->setData(Qt::UserRole, row.value);
        list->addItem(item);
    }
    list->setUpdatesEnabled(true);
    const std::string relative = browser_.RelativeFolder();
    // The path always starts with '/'; going up is offered only below the root.
    window_->ShowFolder(Q("/" + relative), !relative.empty());
}

void DesktopApp::OpenFolderRow(int row) {
    // Rows are 1-based. Row 0 asks for item(-1), which is null, so nothing opens.
    QListWidgetItem* item = window_->fileListView()->item(row - 1);
    if (!item || item->data(Qt::UserRole).toInt() != 0) return;
    browser_.OpenFolder(item->text().toStdString());
    FillFileList();
}

void DesktopApp::OnFileListOpen(int row) {
    if (window_) OpenFolderRow(row);
}

void DesktopApp::OnUpOneLevel() {
    if (!window_) return;
    std::string relative = browser_.RelativeFolder();
    if (relative.empty()) return;
    const std::size_t slash = relative.rfind('/');
    // Drops the last segment: "a/b/c" becomes "a/b", and "a" becomes "" (the root).
    relative = slash == std::string::npos ? std::string() : relative.substr(0, slash);
    // The browser walks down from the root again, one folder at a time.
    browser_.BackToRoot();
    // Reopens each remaining segment from the root: "a/b" opens "a", then "b".
    std::size_t start = 0;
    while (start < relative.size()) {
        std::size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        browser_.OpenFolder(relative.substr(start, end - start));
        start = end + 1;
    }
    FillFileList();
}

void DesktopApp::OnFileListMenu(int row) {
    QListWidget* list = window_->fileListView();
    QListWidgetItem* item = list->item(row - 1);
    if (!item) return;
    // Same folder test as OpenFolderRow: a stored value of 0.
    const bool isFolder = item->data(Qt::UserRole).toInt() == 0;
    const std::string name = item->text().toStdString();

    QMenu* menu = window_->fileMenu();
    // Open-folder is enabled only for folders, and copy-link only for files, before the menu is
    // shown.
    for (QAction* action : menu->actions()) {
        const int id = action->data().toInt();
        if (id == kFileMenuOpenFolder) action->setEnabled(isFolder);
        if (id == kFileMenuCopyLink) action->setEnabled(!isFolder);
    }
    const int id = MainWindow::ExecMenu(menu, QCursor::pos());
    // Read after the menu closes, because the monitor and other handlers can run while it is open.
    const std::string current = browser_.CurrentFolder();
    switch (id) {
        case kFileMenuOpenFolder:
            OpenFolderRow(row);
            return;
        case kFileMenuDownload:
            if (isFolder) {
                // A folder queues every request below "current/name"; a file queues one request.
                QueueAndShow(commands_.RequestsForFolder(current + "/" + name));
            } else {
                QueueAndShow({commands_.RequestForFile(current, name)});
            }
            return;
        case kFileMenuBackToRoot:
            browser_.BackToRoot();
            FillFileList();
            return;
        case kFileMenuCopyLink: {
            if (isFolder) return;
            // A deferred tree has no direct link: the file is first saved to the account, and that
            // copy's server address is copied instead.
            if (AccountDownloads::TreeIsDeferred(commands_)) {
                CopySavedFileAddress(current, name);
                return;
            }
            const QString link = Q(commands_.DownloadLinkOf(current + "/" + name));
            QClipboard* clipboard = QGuiApplication::clipboard();
            clipboard->setText(link);
            // Read back: when the clipboard did not take the text, no confirmation box is shown.
            if (clipboard->text() != link) return;
            InformationBox(
                window_.get(), QStringLiteral("提示"),
                QStringLiteral("下载链接已复制到剪切板\r\n请自行粘贴到外部下载工具下载."),
                QMessageBox::Information, "linkCopiedBox");
            return;
        }
        default:
            return;
    }
}

void DesktopApp::CopySavedFileAddress(const std::string& folder, const std::string& name) {
    // The copy's own link needs the account; its file server's address,
    // which the file is saved for, does not.
    AccountRoute* route = SignedIn();
    if (route == nullptr) {
        ShowStatus("这个文件要先转存到网盘账号才有下载地址, 需要先登录 (菜单“账号”)");
        return;
    }
    ShowStatus("正在转存并获取 " + name + " 的下载地址...");
    // Holds the route in place while SavedFileAddress waits on its requests.
    ++accountUses_;
    std::string userAgent, reason;
    const std::string address = SavedFileAddress(
        *route, commands_, commands_.RequestForFile(folder, name), userAgent, reason);
    --accountUses_;
    // An empty address means failure, with the cause left in reason.
    if (address.empty()) {
        ShowStatus("无法取得 " + name + " 的下载地址: " + reason);
        return;
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(Q(address));
    if (clipboard->text() != Q(address)) return;
    InformationBox(window_.get(), QStringLiteral("提示"),
                   Q("下载地址已复制到剪切板\r\n约8小时内有效, 不需要登录信息; 下载工具的 "
                     "User-Agent 请设为: " +
                     userAgent),
                   QMessageBox::Information, "linkCopiedBox");
}

void DesktopApp::QueueAndShow(const std::vector<DownloadRequest>& requests) {
    // Files already downloaded are done; the rest download beside the tree
    // and take their place when whole.
    DownloadPlan plan = commands_.PlanDownloads(requests, false);
    // A tree resolved through the account: each file is saved as it is
    // downloaded, a batch at a time.
    if (!plan.queue.empty() && AccountDownloads::TreeIsDeferred(commands_)) {
        // saves_ is made once and kept for later batches until EndSaves.
        if (!saves_) {
            AccountRoute* route = SignedIn();
            if (route == nullptr) {
                // Signed out, the plan goes to RefuseSignedOut, and saves_ stays null, so nothing
                // is taken below.
                AccountDownloads::RefuseSignedOut(plan, commands_, "菜单“账号”");
            } else {
                StartSaves(*route);
            }
        }
        if (saves_) {
            ShowStatus("正在转存并获取" + std::to_string(plan.queue.size()) +
                       "个文件的下载地址...");
            saves_->Take(plan);
            std::vector<DownloadPlan::Refused> refused;
            // Only the next batch joins the flow. The rest stays in saves_, which serves as the
            // flow's source.
            plan.queue = saves_->Next(refused);
            plan.refused.insert(plan.refused.end(), refused.begin(), refused.end());
            // Nothing queued now, nothing left in saves_ and no rows listed: the saves end here
            // instead of waiting for a monitor run.
            if (plan.queue.empty() && !saves_->HasMore() && downloads_->Rows().empty()) EndSaves();
        }
    } else if (!plan.queue.empty() &&
               !SavedCopiesFile(folders_.shareFolder).Load().current.empty()) {
        // Links of copies lead to their file servers through the account.
        ShowStatus("正在获取" + std::to_string(plan.queue.size()) + "个网盘副本的下载地址...");
        AccountRoute* route = SignedIn();
        // The route is held across PrepareTreeDownloads, whose waits may run handlers that call
        // SignedIn.
        ++accountUses_;
        PrepareTreeDownloads(plan, commands_, route, "菜单“账号”");
        --accountUses_;
    }
    // Only the first entry is named. A refusal is shown before a replacement, and a replacement
    // before finished files.
    if (!plan.refused.empty())
        ShowStatus("无法下载 " + plan.refused.front().target + ": " + plan.refused.front().reason);
    else if (!plan.replaced.empty())
        ShowStatus("重新下载 " + plan.replaced.front().target + ": " +
                   plan.replaced.front().reason +
                   (plan.replaced.size() > 1
                        ? " (共" + std::to_string(plan.replaced.size()) + "个文件与分享中的不同)"
                        : std::string()));
    else if (!plan.finished.empty())
        ShowStatus(std::to_string(plan.finished.size()) + "个文件此前已下载完成");
    // With nothing to queue, only the status line changes.
    if (plan.queue.empty()) return;
    // A new batch: the failures told before are no longer the list's.
    if (downloads_->Rows().empty()) {
        failures_.clear();
        if (window_) window_->statusLabel()->setToolTip({});
    }
    flow_->Queue(plan.queue);
    RefreshDownloadList();
    // Written at once, so a crash after queuing still leaves the tasks for the next start.
    SaveUnfinished();
    window_->ShowDownloadListPage();
}

int DesktopApp::RestoreUnfinished() {
    std::vector<DownloadRequest> requests;
    std::string error;
    // Unfinished tasks save into their partial folders below the data folder
    // (see PlanDownloads), never into the share tree.
    if (!unfinished_.Load(folders_.dataDir, requests, error)) {
        if (window_) window_->SetStatusText(Q("当前状态:上次的下载任务无法读取," + error));
        return 0;
    }
    const std::string shareTree = folders_.shareFolder + "/";
    // Requests saving into the share tree are dropped. The trailing '/' stops a sibling from
    // matching: with share "/d/s", "/d/s/x" and "/d/s" match, but "/d/sx" does not.
    std::erase_if(requests, [&shareTree](const DownloadRequest& request) {
        return (request.saveFolder + "/").rfind(shareTree, 0) == 0;
    });
    if (requests.empty()) return 0;
    // Their addresses have likely expired since: fresh ones from the copies
    // before they start, and renewed again should they expire meanwhile.
    if (!saves_ && AccountDownloads::TreeIsDeferred(commands_))
        if (AccountRoute* route = SignedIn()) StartSaves(*route);
    if (saves_) saves_->RefreshAddresses(requests);
    // Restored tasks stay paused until the user starts them.
    flow_->Queue(requests, /*paused=*/true);
    // The restored list matches the file, so the next revision check does not rewrite it.
    savedRevision_ = downloads_->Revision();
    RefreshDownloadList();
    if (window_) {
        window_->ShowDownloadListPage();
        window_->SetStatusText(Q("当前状态:上次未完成的" + std::to_string(requests.size()) +
                                 "个下载任务已暂停,可用\"全部开始\"继续"));
    }
    return static_cast<int>(requests.size());
}

void DesktopApp::SaveUnfinished() {
    std::string error;
    // savedRevision_ moves only on success, so a failed save is tried again at the next revision
    // change.
    if (unfinished_.Save(downloads_->Unfinished(), error)) {
        savedRevision_ = downloads_->Revision();
    } else if (window_) {
        window_->SetStatusText(Q("当前状态:下载任务列表无法保存," + error));
    }
}

void DesktopApp::PauseAllAndSettle() {
    // Each settle step handles events for up to the given time, then sleeps that long, so the
    // window keeps painting while the engine stops.
    flow_->PauseAllAndSettle([](int milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, milliseconds);
        QThread::msleep(static_cast<unsigned long>(milliseconds));
    });
}

bool DesktopApp::OnClose() {
    const int active = downloads_->ActiveCount();
    if (active > 0) {
        QMessageBox box(QMessageBox::Question, QStringLiteral("提示"),
                        Q("还有" + std::to_string(active) +
                          "个下载任务未完成。\r\n关闭后这些任务暂停,下次启动时仍在下载列表中,"
                          "可从已下载的部分继续。\r\n\r\n确定关闭吗?"),
                        QMessageBox::NoButton, window_.get());
        box.setObjectName(QStringLiteral("closeBox"));
        QPushButton* close = box.addButton(QStringLiteral("关闭"), QMessageBox::AcceptRole);
        box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
        box.exec();
        // Any answer but the close button, including Escape, keeps the window open and the tasks
        // running.
        if (box.clickedButton() != close) return false;
        PauseAllAndSettle();
    }
    // Stopped before saving, so no run changes the list after it is written.
    timer_->SetPeriod(0);
    SaveUnfinished();
    return true;
}

bool DesktopApp::ConfirmDeleteAll() {
    const std::size_t count = downloads_->Rows().size();
    // An empty list needs no confirmation.
    if (count == 0) return true;
    QMessageBox box(
        QMessageBox::Question, QStringLiteral("全部删除"),
        Q("删除全部" + std::to_string(count) + "个下载任务?\r\n已下载的部分文件不会删除,留在" +
          folders_.dataDir + "/" + kPartialFolderName + "中。"),
        QMessageBox::NoButton, window_.get());
    box.setObjectName(QStringLiteral("deleteAllBox"));
    QPushButton* remove = box.addButton(QStringLiteral("删除"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    box.exec();
    // Only the delete button counts as agreement; cancelling or closing the box returns false.
    return box.clickedButton() == remove;
}

void DesktopApp::OnDownloadListMenu(int row) {
    // The monitor keeps running while the menu is open and may remove rows;
    // the command goes to the task that was clicked, not to whatever row
    // moved into its place.
    const DownloadRows& rows = downloads_->Rows();
    // 1-based row; the handle is read before the menu runs, so it still names the clicked task
    // afterwards.
    const bool listed = row >= 1 && static_cast<std::size_t>(row) <= rows.size();
    const std::int32_t clicked = listed ? rows[static_cast<std::size_t>(row - 1)].handle : 0;

    const int id = MainWindow::ExecMenu(window_->downloadMenu(), QCursor::pos());
    switch (id) {
        case MainWindow::kDownloadMenuStart:
        case MainWindow::kDownloadMenuRestart:
            // An unlisted row, or a task that no longer exists or refuses the command, ends here
            // without a refresh or save.
            if (!listed || !downloads_->Start(clicked)) return;
            break;
        case MainWindow::kDownloadMenuPause:
            if (!listed || !downloads_->Pause(clicked)) return;
            break;
        case MainWindow::kDownloadMenuDelete:
            if (!listed || !downloads_->Delete(clicked)) return;
            break;
        case MainWindow::kDownloadMenuPauseAll:
            downloads_->PauseAll();
            break;
        case MainWindow::kDownloadMenuStartAll:
            downloads_->StartAll();
            break;
        case MainWindow::kDownloadMenuDeleteAll:
            if (!ConfirmDeleteAll()) return;
            downloads_->DeleteAll();
            break;
        default:
            return;
    }
    RefreshDownloadList();
    // Saved only when the command changed the list revision.
    if (downloads_->Revision() != savedRevision_) SaveUnfinished();
    // The user deleted the last tasks: the copies they came from go with them.
    const bool deleting =
        id == MainWindow::kDownloadMenuDelete || id == MainWindow::kDownloadMenuDeleteAll;
    // Deleting the last task cancels any pending saves and removes the copies, with treeDone true.
    if (deleting && downloads_->Rows().empty()) {
        if (saves_) saves_->Cancel();
        EndSaves();
        CleanUpCopies([] { return true; });
    }
}

AccountRoute* DesktopApp::SignedIn() {
    // A route in use (its waits handle events) stays until that use ends.
    if (accountUses_ > 0) return account_.get();
    const AccountStore::Loaded loaded = AccountStore(AccountStore::PathIn(folders_.dataDir)).Load();
    // Reset before the result is checked, so a store that fails to load leaves the app signed out.
    account_.reset();
    if (loaded.status == AccountStore::Status::kOk)
        account_ = std::make_unique<AccountRoute>(accountHttp_, options_.settings, loaded.cookie,
                                                  folders_.shareFolder, HandleEvents);
    // Links and deletes follow the chosen mode; downloads never use the proxy.
    if (account_ && window_) account_->UseProxy(window_->ProxyModeChecked());
    return account_.get();
}

void DesktopApp::CleanUpCopies(const std::function<bool()>& treeDone) {
    // A clean-up whose waits reached this point again returns at once.
    if (cleaning_) return;
    // Nothing recorded, nothing to ask the account about.
    const SavedCopies copies = SavedCopiesFile(folders_.shareFolder).Load();
    // Returns when no retired copy exists and the current copy is missing or already deleted.
    if (copies.retired.empty() && (copies.current.empty() || copies.currentDeleted)) return;
    AccountRoute* route = SignedIn();
    // Signed out: the copies stay recorded for a later clean-up.
    if (route == nullptr) return;
    cleaning_ = true;
    ++accountUses_;
    const std::vector<std::string> messages = route->CleanUp(treeDone);
    --accountUses_;
    cleaning_ = false;
    if (!messages.empty()) ShowStatus(messages.front());
}

void DesktopApp::OnDownloadEvent(const DownloadEvent& event) {
    switch (event.kind) {
        case DownloadEvent::Kind::Finished:
            // Finished files add nothing; the completion message comes from the monitor's report.
            return;
        case DownloadEvent::Kind::Failed:
            // Collected for ShowFailures until the next batch clears the list.
            failures_.emplace_back(event.row.fileName, event.reason);
            // Posted like the monitor's own messages: the run does not wait
            // inside the blinking.
            monitorStatus_.ShowStatus("下载失败 " + event.row.fileName + ": " + event.reason);
            return;
        case DownloadEvent::Kind::Restarted:
            monitorStatus_.ShowStatus("重新下载 " + event.row.fileName +
                                      ": 上次未下载完的部分与服务器上的文件不同,已从头下载");
            return;
        case DownloadEvent::Kind::Renewing:
            monitorStatus_.ShowStatus(event.row.fileName + ": " + event.reason);
            return;
    }
}

void DesktopApp::ShowFailures(const DownloadTally& tally) {
    if (failures_.empty()) return;
    std::string text =
        CompletionMessage(tally) + "。" + failures_.front().first + ": " + failures_.front().second;
    if (failures_.size() > 1)
        text += " (另有" + std::to_string(failures_.size() - 1) + "个失败,鼠标指向此处可看原因)";
    std::string all;
    // Tooltip lines are joined by "\n", with none before the first.
    for (const auto& [name, reason] : failures_)
        all += (all.empty() ? "" : "\n") + name + ": " + reason;
    if (window_) window_->statusLabel()->setToolTip(Q(all));
    monitorStatus_.ShowStatus(text);
}

void DesktopApp::StartSaves(AccountRoute& route) {
    // The use taken here is released only in EndSaves, so account_ is not replaced while saves_
    // holds it.
    ++accountUses_;
    saves_ = std::make_unique<AccountDownloads>(route, commands_);
    flow_->SetSource(saves_.get());
    // Addresses that expire or are refused while downloading are renewed
    // from the copies.
    flow_->SetAddressRenewer(
        [this](const DownloadRequest& request, const DownloadFailure& failure) {
            // Checked on each call: after EndSaves the renewer is removed, but a call still under
            // way gets an empty renewal.
            return saves_ ? saves_->RenewFor(request, failure) : AddressRenewal{};
        });
}

void DesktopApp::EndSaves() {
    if (!saves_) return;
    // Detached from the flow before saves_ is destroyed, so the flow never holds a dangling
    // source.
    flow_->SetSource(nullptr);
    flow_->SetAddressRenewer(nullptr);
    int dropped = 0;
    // The dropped count is not used here; only the first message is shown.
    const std::vector<std::string> messages = saves_->DropUnneeded(dropped);
    saves_.reset();
    --accountUses_;
    if (!messages.empty()) ShowStatus(messages.front());
}

void DesktopApp::MonitorRun() {
    const MonitorReport report = flow_->Run();
    // The list ran empty while saves continue: either the next batch is fetched by a run posted at
    // once, or the saves end.
    if (saves_ && downloads_->Rows().empty()) {
        // The list ran dry: the next batch is saved at the next run, and the
        // copies of the last files go once nothing is left.
        if (saves_->HasMore())
            QTimer::singleShot(0, timer_.get(), [this] { MonitorRun(); });
        else
            EndSaves();
    }
    // The last task ended: once every file of the tree is here, its copies go.
    if (report.outcome == MonitorReport::Finished && downloads_->Rows().empty())
        CleanUpCopies([this] { return commands_.AllDownloaded(); });
    if (report.completed) ShowFailures(report.tally);
    // Restarts are checked only in a run that neither finished nor removed a task.
    if (report.outcome == MonitorReport::None) flow_->CheckRestarts();
    RefreshDownloadList();
    // Finished rows are not written one by one; an empty list is.
    if (report.completed && downloads_->Revision() != savedRevision_) SaveUnfinished();
    // A run ends at the first task it removes. The next one follows as soon
    // as the window is idle rather than a period later, or a folder of small
    // files would leave the list at one file a second.
    if (report.outcome != MonitorReport::None && timer_->Period() != 0 && !rerunPosted_) {
        rerunPosted_ = true;
        QTimer::singleShot(0, timer_.get(), [this] {
            rerunPosted_ = false;
            // The period is checked again on delivery, so closing in between cancels the rerun.
            if (timer_->Period() != 0) MonitorRun();
        });
    }
}

void DesktopApp::RefreshDownloadList() {
    if (!window_) return;
    QTreeWidget* view = window_->downloadListView();
    const DownloadRows& rows = downloads_->Rows();
    // The texts are made here, from each row's data.
    while (view->topLevelItemCount() > static_cast<int>(rows.size())) {
        delete view->takeTopLevelItem(view->topLevelItemCount() - 1);
    }
    while (view->topLevelItemCount() < static_cast<int>(rows.size())) {
        view->addTopLevelItem(new QTreeWidgetItem(view));
    }
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        const DownloadRow& row = rows[static_cast<std::size_t>(i)];
        QTreeWidgetItem* item = view->topLevelItem(i);
        const std::vector<std::string> cells = DownloadList::CellTexts(row);
        // Six columns. A cell's text is set only when it differs, so unchanged rows are not
        // repainted.
        for (int c = 0; c < 6; ++c) {
            const QString text = Q(cells[static_cast<std::size_t>(c)]);
            if (item->text(c) != text) item->setText(c, text);
        }
        // Column 0's tooltip repeats its text, so a name cut short in the view can be read in
        // full.
        if (item->toolTip(0) != item->text(0)) item->setToolTip(0, item->text(0));
        // 1 marks a row the user paused, 0 any other.
        item->setData(0, Qt::UserRole, row.userPaused ? 1 : 0);
    }
}

void DesktopApp::OnAccount() {
    if (!window_) return;
    AccountConfig config;
    config.apiBaseUrl = options_.settings.apiBaseUrl;
    config.passportBaseUrl = options_.settings.passportBaseUrl;
    config.timeoutSeconds = options_.settings.stallTimeoutSeconds;
    // The proxy mode covers the account's requests too.
    if (window_->ProxyModeChecked()) {
        config.proxyAddress = options_.settings.proxyAddress;
        config.proxyUser = options_.settings.proxyUser;
        config.proxyPassword = options_.settings.proxyPassword;
    }
    QrSignInOptions qr;
    qr.checkFolder = options_.settings.saveFolder;
    RunAccountDialog(window_.get(), std::move(config), AccountStore::PathIn(folders_.dataDir),
                     std::move(qr));
}

void DesktopApp::ShowStatus(const std::string& message) {
    if (window_) window_->ShowStatus(Q(message));
}

void DesktopApp::SetStatusText(const std::string& text) {
    if (window_) window_->SetStatusText(Q(text));
}

void DesktopApp::ShowLinkProgress(int position, int /*last*/) {
    // The round's status names where it began; on a large share the position
    // moves on for minutes, so the line follows it.
    SetStatusText("当前状态:正在解析第" + std::to_string(position) + "个文件");
}

std::string DesktopApp::PromptPassword() {
    // A cancelled prompt gives an empty string.
    return RunPasswordPrompt(window_.get()).value_or(std::string());
}

std::string DesktopApp::PromptCaptcha(ShareSession& session, CaptchaKind kind) {
    // Captures the session by reference, so the source is valid only while the prompt runs.
    CaptchaSource source = [&session, kind](std::string& image, std::string& errorText) {
        return FetchCaptchaImage(session, image, errorText, kind);
    };
    const QString title = kind == CaptchaKind::kAccess ? QStringLiteral("请输入访问验证码")
                                                       : QStringLiteral("请输入验证码");
    return RunCaptchaPrompt(window_.get(), std::move(source), title).value_or(std::string());
}

void DesktopApp::ShowWarning(const std::string& text) {
    InformationBox(window_.get(), QStringLiteral("提示"), Q(text), QMessageBox::Warning,
                   "warningBox");
}

void DesktopApp::ClearFileList() {
    if (window_) window_->fileListView()->clear();
}

void DesktopApp::WaitResponsive(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    // The local loop handles events until the single-shot quits it after the given time.
    loop.exec();
}

}  // namespace corvane::gui
