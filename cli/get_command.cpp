#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "app/account_route.h"
#include "app/data_folder_lock.h"
#include "app/download_list.h"
#include "app/file_commands.h"
#include "cli/arguments.h"
#include "cli/cli_context.h"
#include "cli/commands.h"
#include "cli/progress_display.h"
#include "download/binding_table.h"
#include "download/engine_factory.h"
#include "download/failure_text.h"
#include "download/task_records.h"
#include "engine/include/xldl.h"
#include "support/http_request.h"

namespace corvane::cli {
namespace {

// The monitor's period here: between runs get sleeps until the engine reports
// a change of a task's state, or this long for the progress display.
constexpr int kMonitorPeriodMs = 200;
// How long an interrupted run waits for the engine to pause its tasks.
constexpr auto kPauseWait = std::chrono::seconds(3);

std::atomic<bool> interrupted{false};

extern "C" void OnInterrupt(int) {
    interrupted = true;
    // A second Ctrl-C ends the program at once.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
}

class LoopTimer : public MonitorTimer {
public:
    int Period() const override { return period_; }
    void SetPeriod(int milliseconds) override { period_ = milliseconds; }

private:
    int period_ = 0;
};

// The desktop program's status line has no place here: the display shows progress.
class SilentStatus : public StatusSink {
public:
    void ShowStatus(const std::string&) override {}
    void SetStatusText(const std::string&) override {}
};

// Pauses every task and waits a little for the engine to settle them, so
// the partial files can be resumed by the next run.
void PauseAll(DownloadList& list) {
    list.OnMenuCommand(0, kDownloadMenuPauseAll);
    const auto until = std::chrono::steady_clock::now() + kPauseWait;
    while (std::chrono::steady_clock::now() < until && !list.Rows().empty()) {
        list.DownloadMonitor();
        bool settled = true;
        for (const DownloadRow& row : list.Rows())
            if (row.stat != 2 && row.stat != 1 && row.stat != 0) settled = false;
        if (settled) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void SayWaiting(const std::string& holder) {
    std::cerr << holder << " 正在使用数据目录, 等它结束..." << std::endl;
}

// The row of a file that left the list, with the path the user knows it by.
DownloadRow AtTarget(DownloadRow row, const std::string& target) {
    const std::size_t slash = target.rfind('/');
    row.saveFolder = target.substr(0, slash);
    row.fileName = target.substr(slash + 1);
    return row;
}

// What the user reads about a failed file: the engine's code, made precise
// by a probe of the link where the code alone says too little.
std::string FailureReasonOf(const DownloadRow& row, const std::string& url) {
    DownloadFailure failure;
    failure.failCode = row.failCode;
    failure.folder = row.saveFolder;
    if (FailureNeedsProbe(row.failCode) && !url.empty()) ProbeDownloadLink(url, failure);
    return DownloadFailureText(failure);
}

// The closing line says what happened, not only that the run ended.
std::string Summary(int finished, int skipped, int failed, const std::string& folder) {
    const std::string counts =
        std::to_string(finished + skipped) + " 个完成, " + std::to_string(failed) + " 个失败";
    const std::string already =
        skipped > 0 ? " (其中 " + std::to_string(skipped) + " 个此前已下载)" : std::string();
    if (failed == 0) return "所有文件下载完成! " + counts + already + "; 下载目录: " + folder;
    if (finished + skipped == 0) return "下载失败: " + counts + ", 没有文件下载成功";
    return "下载未全部完成: " + counts + already + "; 下载目录: " + folder;
}

// Tells of the files among the running ones that the engine started over.
void ReportRestarts(const DownloadList& list, DownloadEngine& engine, TaskInfoRecord& info,
                    const std::function<void(std::size_t row)>& onRestart) {
    const std::vector<std::int32_t>& handles = list.TaskHandles();
    const std::size_t watched = std::min(handles.size(), static_cast<std::size_t>(list.Jobs()));
    for (std::size_t i = 0; i < watched; ++i) {
        if (engine.QueryTaskInfoEx(handles[i], info.Pointer()) == 0) continue;
        if ((info.notice() & XL_NOTICE_RESTARTED) != 0) onRestart(i);
    }
}

}  // namespace

void GetCommand::Define(CLI::App& app) {
    app.footer("Ctrl-C pauses; the next get resumes from the partial files.");
    app.add_option("ITEM", items_, "files or folders of the share tree (none: all of it)")
        ->check(kNotEmpty);
    app.add_option("--jobs", jobs_, "how many files download at a time")
        ->type_name("N")
        ->default_val(4)
        ->check(CLI::Range(kMinJobs, kMaxJobs));
    app.add_option("--engine", engineName_,
                   "builtin, or aria2 for the daemons of [aria2] endpoints (default: [download] "
                   "engine of the settings)")
        ->check(CLI::IsMember({"builtin", "aria2"}));
    app.add_flag("--force", force_, "download files again even when they are already there");
    app.add_flag("--wait", wait_,
                 "wait for another run on the same data folder instead of failing");
}

int GetCommand::Run(const std::string& configPath) {
    const std::string& engineName = engineName_;
    CliContext context;
    if (!LoadContext(configPath, context)) return kExitUsage;
    // Held to the end: a resolve or a second get would rewrite the same files.
    const DataFolderLock lock = DataFolderLock::Acquire(
        context.folders.dataDir, wait_ ? DataFolderLock::Wait::Yes : DataFolderLock::Wait::No,
        SayWaiting);
    if (!lock.Held()) {
        PrintError(lock.Error());
        return kExitFailed;
    }
    const FileCommands commands(
        context.folders, context.settings.rewriteFrom, context.settings.rewriteTo,
        DaemonFolderFor(context.settings, engineName, context.folders.downloadsFolder));

    // Every named item must exist before anything starts.
    std::vector<DownloadRequest> requests;
    std::vector<std::string> items = items_;
    if (items.empty()) items.push_back("");
    for (const std::string& name : items) {
        TreeItem item;
        std::string error;
        if (!FindTreeItem(context, name, item, error)) {
            PrintError(error);
            return kExitFailed;
        }
        if (item.isFolder) {
            for (auto& request : commands.RequestsForFolder(item.path))
                requests.push_back(std::move(request));
        } else {
            const std::size_t slash = item.path.rfind('/');
            requests.push_back(
                commands.RequestForFile(item.path.substr(0, slash), item.path.substr(slash + 1)));
        }
    }
    // A file already downloaded is done; an item named twice (or a file
    // inside a named folder) is fetched once.
    DownloadPlan plan = commands.PlanDownloads(requests, force_);
    // Links of copies in the user's disk lead to their file servers through
    // the account; the copies go once every file of the tree is here.
    HttpClient accountHttp;
    std::unique_ptr<AccountRoute> route = SignedInRoute(context, accountHttp);
    if (route && !plan.queue.empty() &&
        !SavedCopiesFile(context.folders.shareFolder).Load().current.empty())
        std::cerr << "正在获取 " << plan.queue.size() << " 个网盘副本的下载地址..." << std::endl;
    PrepareTreeDownloads(plan, commands, route.get(), kSignInHint);
    const auto cleanUp = [&] {
        if (!route) return;
        for (const std::string& message :
             route->CleanUp([&commands] { return commands.AllDownloaded(); }))
            std::cerr << message << std::endl;
    };
    for (const std::string& target : plan.finished)
        std::cout << "完成 " << target << " (此前已下载; --force 重新下载)" << std::endl;
    for (const DownloadPlan::Refused& refused : plan.refused) {
        std::cout << "失败 " << refused.target << std::endl;
        std::cerr << "  原因: " << refused.reason << std::endl;
    }
    const int skipped = static_cast<int>(plan.finished.size());
    int refusedCount = static_cast<int>(plan.refused.size());
    const std::vector<DownloadRequest>& unique = plan.queue;
    if (unique.empty()) {
        if (skipped + refusedCount == 0) {
            std::cerr << "没有可下载的文件" << std::endl;
            return kExitOk;
        }
        std::cerr << Summary(0, skipped, refusedCount, commands.FilesFolder()) << std::endl;
        cleanUp();
        return refusedCount == 0 ? kExitOk : kExitFailed;
    }
    // A row as the user knows it: at its target, not in its partial folder.
    auto shown = [&commands](const DownloadRow& row) {
        const std::string target = commands.TargetFor(row.saveFolder);
        return target.empty() ? row : AtTarget(row, target);
    };
    // The link of each queued file, by its partial folder, for the failure probe.
    auto linkOf = [&unique](const DownloadRow& row) {
        for (const DownloadRequest& request : unique)
            if (request.saveFolder == row.saveFolder && request.fileName == row.fileName)
                return request.downloadUrl;
        return std::string();
    };

    DynamicBindingTable table({}, [](std::string_view caption, std::string_view text) {
        std::cerr << caption << ": " << text << std::endl;
    });
    EngineChoice choice =
        MakeDownloadEngine(context.settings, engineName, table, context.folders.downloadsFolder);
    // A missing engine is a failure for scripts, not a clean end.
    if (table.Failed()) return kExitFailed;
    if (!choice.engine) {
        PrintError(choice.error);
        return kExitFailed;
    }
    if (!choice.problems.empty()) std::cerr << choice.problems << std::flush;
    DownloadEngine& engine = *choice.engine;
    engine.SetRetryWindow(context.settings.downloadRetryWindowSeconds);

    LoopTimer timer;
    SilentStatus status;
    DownloadList list(engine, timer, status);
    list.SetJobs(jobs_);
    list.SetActivePeriod(kMonitorPeriodMs);
    ProgressDisplay display(LiveTerminal(), static_cast<int>(unique.size()));

    interrupted = false;
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);

    list.QueueDownloads(unique);
    // A task the engine refused (handle 0) would never report; it fails here.
    for (std::size_t i = list.TaskHandles().size(); i-- > 0;) {
        if (list.TaskHandles()[i] != 0) continue;
        display.FileFailed(shown(list.Rows()[i]), engine.FailReason(list.TaskHandles()[i]));
        list.OnMenuCommand(static_cast<int>(i) + 1, kDownloadMenuDelete);
    }

    // The engine started a file over: its partial data belonged to a file of
    // another size. Said once per file.
    std::set<std::int32_t> restarted;
    auto sayRestarted = [&](std::size_t row) {
        if (!restarted.insert(list.TaskHandles()[row]).second) return;
        display.Clear();
        std::cerr << "重新下载 " << list.Rows()[row].fileName
                  << ": 上次未下载完的部分与服务器上的文件大小不同 (文件已变), 已从头下载"
                  << std::endl;
    };
    std::uint32_t changes = 0;
    TaskInfoRecord watchInfo;
    watchInfo.Init();
    while (timer.Period() != 0) {
        if (table.Failed()) return kExitFailed;
        if (interrupted) {
            display.Clear();
            PauseAll(list);
            // A daemon keeps its tasks after this process: they go, and the
            // partial files with their control files let the next get resume.
            if (choice.remote) list.OnMenuCommand(0, kDownloadMenuDeleteAll);
            std::cerr << "已暂停: 再次运行 corvane-cli get 从已下载的部分继续" << std::endl;
            return kExitInterrupted;
        }
        const MonitorReport report = list.DownloadMonitor();
        if (report.outcome == MonitorReport::Finished) {
            // The file takes its own name only now that it is whole.
            std::string error;
            const std::string target =
                commands.CompleteDownload(report.row.saveFolder, report.row.fileName, error);
            if (target.empty())
                display.FileFailed(shown(report.row), error);
            else
                display.FileFinished(AtTarget(report.row, target));
        }
        if (report.outcome == MonitorReport::Failed) {
            std::string reason = engine.FailReason(report.row.handle);
            if (reason.empty()) reason = FailureReasonOf(report.row, linkOf(report.row));
            display.FileFailed(shown(report.row), reason);
        }
        display.Update(list);
        // A run that removed a task is followed by the next at once.
        if (report.outcome == MonitorReport::None && timer.Period() != 0) {
            changes = engine.WaitForChange(changes, timer.Period());
            ReportRestarts(list, engine, watchInfo, sayRestarted);
        }
    }
    display.Clear();
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    const int failed = display.Failed() + refusedCount;
    std::cerr << Summary(display.Finished(), skipped, failed, commands.FilesFolder()) << std::endl;
    cleanUp();
    return failed == 0 ? kExitOk : kExitFailed;
}

}  // namespace corvane::cli
