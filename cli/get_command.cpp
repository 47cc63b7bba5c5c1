#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <set>
#include <thread>
#include <vector>

#include "app/download_list.h"
#include "app/file_commands.h"
#include "cli/arguments.h"
#include "cli/cli_context.h"
#include "cli/commands.h"
#include "cli/progress_display.h"
#include "download/binding_table.h"
#include "download/engine_factory.h"
#include "download/task_records.h"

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
}

int GetCommand::Run(const std::string& configPath) {
    const std::string& engineName = engineName_;
    CliContext context;
    if (!LoadContext(configPath, context)) return kExitUsage;
    const FileCommands commands(context.folders, context.settings.rewriteFrom,
                                context.settings.rewriteTo);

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
    // An item named twice (or a file inside a named folder) is fetched once.
    std::set<std::string> seen;
    std::vector<DownloadRequest> unique;
    for (auto& request : requests) {
        std::string target = request.saveFolder;
        if (!target.empty() && target.back() != '/') target += '/';
        if (seen.insert(target + request.fileName).second) unique.push_back(std::move(request));
    }
    if (unique.empty()) {
        std::cerr << "没有可下载的文件" << std::endl;
        return kExitOk;
    }

    DynamicBindingTable table(
        {},
        [](std::string_view caption, std::string_view text) {
            std::cerr << caption << ": " << text << std::endl;
        },
        // A missing engine is a failure for scripts, not a clean end.
        [](int) { std::exit(kExitFailed); });
    EngineChoice choice =
        MakeDownloadEngine(context.settings, engineName, table, context.folders.downloadsFolder);
    if (!choice.engine) {
        PrintError(choice.error);
        return kExitFailed;
    }
    if (!choice.problems.empty()) std::cerr << choice.problems << std::flush;
    DownloadEngine& engine = *choice.engine;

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
        display.FileFailed(list.Rows()[i], engine.FailReason(list.TaskHandles()[i]));
        list.OnMenuCommand(static_cast<int>(i) + 1, kDownloadMenuDelete);
    }

    std::uint32_t changes = 0;
    while (timer.Period() != 0) {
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
        if (report.outcome == MonitorReport::Finished) display.FileFinished(report.row);
        if (report.outcome == MonitorReport::Failed)
            display.FileFailed(report.row, engine.FailReason(report.row.handle));
        display.Update(list);
        // A run that removed a task is followed by the next at once.
        if (report.outcome == MonitorReport::None && timer.Period() != 0)
            changes = engine.WaitForChange(changes, timer.Period());
    }
    display.Clear();
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    std::cerr << "所有文件下载完成! " << display.Finished() << " 个完成, " << display.Failed()
              << " 个失败; 下载目录: " << context.folders.downloadsFolder << std::endl;
    return display.Failed() == 0 ? kExitOk : kExitFailed;
}

}  // namespace corvane::cli
