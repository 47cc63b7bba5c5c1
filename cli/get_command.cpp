#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "app/account_downloads.h"
#include "app/account_route.h"
#include "app/data_folder_lock.h"
#include "app/download_flow.h"
#include "app/download_list.h"
#include "app/file_commands.h"
#include "cli/arguments.h"
#include "cli/cli_context.h"
#include "cli/commands.h"
#include "cli/progress_display.h"
#include "download/binding_table.h"
#include "download/engine_factory.h"
#include "support/http_request.h"

namespace corvane::cli {
namespace {

// The monitor's period here: between runs get sleeps until the engine reports
// a change of a task's state, or this long for the progress display.
constexpr int kMonitorPeriodMs = 200;
// Files planned before the first download starts: a few places' worth. The
// rest are planned a batch per monitor run while these download, so places
// freed meanwhile are filled again between batches.
constexpr std::size_t kFirstBatch = 32;
constexpr std::size_t kLaterBatch = 64;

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

void SayWaiting(const std::string& holder) {
    std::cerr << holder << " 正在使用数据目录, 等它结束..." << std::endl;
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

// What planning found before any download: files already there, files
// fetched again, files that cannot be fetched.
void ShowPlan(const DownloadPlan& plan) {
    for (const std::string& target : plan.finished)
        std::cout << "完成 " << target << " (此前已下载; --force 重新下载)" << std::endl;
    for (const DownloadPlan::Replaced& replaced : plan.replaced)
        std::cerr << "重新下载 " << replaced.target << ": " << replaced.reason << std::endl;
    for (const DownloadPlan::Refused& refused : plan.refused) {
        std::cout << "失败 " << refused.target << std::endl;
        std::cerr << "  原因: " << refused.reason << std::endl;
    }
}

void Append(DownloadPlan& plan, DownloadPlan more) {
    const auto append = [](auto& into, auto& from) {
        into.insert(into.end(), std::make_move_iterator(from.begin()),
                    std::make_move_iterator(from.end()));
    };
    append(plan.queue, more.queue);
    append(plan.finished, more.finished);
    append(plan.replaced, more.replaced);
    append(plan.refused, more.refused);
}

}  // namespace

void GetCommand::Define(CLI::App& app) {
    app.footer("Ctrl-C pauses; the next get resumes from the partial files.");
    app.add_option("ITEM", items_, "files or folders of the share tree (none: all of it)")
        ->check(kNotEmpty);
    app.add_option("--jobs", jobs_, "how many files download at a time")
        ->type_name("N")
        ->default_val(4)
        ->check(InRange(kMinJobs, kMaxJobs));
    app.add_option("--engine", engineName_,
                   "builtin, or aria2 for the daemons of [aria2] endpoints (default: [download] "
                   "engine of the settings)")
        ->check(OneOf({"builtin", "aria2"}));
    app.add_flag("--force", force_, "download files again even when they are already there");
    app.add_flag("--proxy", proxy_,
                 "the account's requests (links, deletes) through the proxy of the settings; "
                 "the downloads stay direct");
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
    // inside a named folder) is fetched once. Where the links lead straight
    // to the share's file servers, the first files start while the rest are
    // planned.
    DownloadPlanner planner(commands, force_);
    const SavedCopies copies = SavedCopiesFile(context.folders.shareFolder).Load();
    // A tree resolved through the account: each file is saved when it is
    // downloaded (AccountDownloads).
    const bool deferred = copies.deferred;
    const bool inBatches = !commands.OnDaemon() && copies.current.empty() && !deferred;
    std::size_t planned = inBatches ? std::min(requests.size(), kFirstBatch) : requests.size();
    DownloadPlan plan = planner.Plan(std::span(requests).first(planned));
    // Nothing to start yet: there is no start to hasten.
    if (plan.queue.empty() && planned < requests.size()) {
        Append(plan, planner.Plan(std::span(requests).subspan(planned)));
        planned = requests.size();
    }
    // Links of copies in the user's disk lead to their file servers through
    // the account; the copies go once every file of the tree is here.
    HttpClient accountHttp;
    std::unique_ptr<AccountRoute> route = SignedInRoute(context, accountHttp);
    if (route && proxy_ && context.settings.proxyAddress.empty()) {
        PrintError("未设置代理服务器: 请在设置文件的 [proxy] address 填写 host:port");
        return kExitFailed;
    }
    if (route) route->UseProxy(proxy_);
    // A tree resolved through the account saves each file when it is
    // downloaded, a batch at a time.
    std::unique_ptr<AccountDownloads> saves;
    if (deferred && !plan.queue.empty()) {
        if (!route) {
            AccountDownloads::RefuseSignedOut(plan, commands, kSignInHint);
        } else {
            saves = std::make_unique<AccountDownloads>(*route, commands);
            saves->Take(plan);
        }
    }
    if (route && !plan.queue.empty() &&
        !SavedCopiesFile(context.folders.shareFolder).Load().current.empty())
        std::cerr << "正在获取 " << plan.queue.size() << " 个网盘副本的下载地址..." << std::endl;
    PrepareTreeDownloads(plan, commands, route.get(), kSignInHint);
    const auto cleanUp = [&] {
        if (!route) return;
        // Copies of files that are whole go, and those no download needs
        // (a copy made by link, one whose file is complete).
        int dropped = 0;
        if (saves)
            for (const std::string& message : saves->DropUnneeded(dropped))
                std::cerr << message << std::endl;
        for (const std::string& message :
             route->CleanUp([&commands] { return commands.AllDownloaded(); }))
            std::cerr << message << std::endl;
    };
    ShowPlan(plan);
    int skipped = static_cast<int>(plan.finished.size());
    int refusedCount = static_cast<int>(plan.refused.size());
    const std::vector<DownloadRequest>& unique = plan.queue;
    const int toFetch = static_cast<int>(unique.size()) + (saves ? saves->Waiting() : 0);
    if (toFetch == 0) {
        if (skipped + refusedCount == 0) {
            std::cerr << "没有可下载的文件" << std::endl;
            return kExitOk;
        }
        std::cerr << Summary(0, skipped, refusedCount, commands.FilesFolder()) << std::endl;
        cleanUp();
        return refusedCount == 0 ? kExitOk : kExitFailed;
    }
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
    ProgressDisplay display(LiveTerminal(), toFetch);

    interrupted = false;
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);

    // Every file that leaves the list is shown finished at its target or
    // failed with its reason, also while an interrupt pauses the rest.
    DownloadFlow flow(list, engine, commands, [&display](const DownloadEvent& event) {
        switch (event.kind) {
            case DownloadEvent::Kind::Finished:
                display.FileFinished(event.row);
                break;
            case DownloadEvent::Kind::Failed:
                display.FileFailed(event.row, event.reason);
                break;
            case DownloadEvent::Kind::Restarted:
                // Its partial data belonged to a file of another size.
                display.Clear();
                std::cerr << "重新下载 " << event.row.fileName
                          << ": 上次未下载完的部分与服务器上的文件大小不同 (文件已变), 已从头下载"
                          << std::endl;
                break;
            case DownloadEvent::Kind::Renewing:
                display.Clear();
                std::cerr << event.row.fileName << ": " << event.reason << std::endl;
                break;
        }
    });
    flow.SetSource(saves.get());
    // Addresses that expire or are refused while downloading are renewed
    // from the copies; the download goes on from its partial file.
    if (saves)
        flow.SetAddressRenewer(
            [&saves](const DownloadRequest& request, const DownloadFailure& failure) {
                return saves->RenewFor(request, failure);
            });
    if (saves)
        std::cerr << "正在转存并获取 " << saves->Waiting() << " 个文件的下载地址..." << std::endl;
    flow.Queue(unique);
    const auto planMore = [&] {
        const std::size_t count = std::min(kLaterBatch, requests.size() - planned);
        const DownloadPlan more = planner.Plan(std::span(requests).subspan(planned, count));
        planned += count;
        if (!more.finished.empty() || !more.replaced.empty() || !more.refused.empty()) {
            display.Clear();
            ShowPlan(more);
        }
        skipped += static_cast<int>(more.finished.size());
        refusedCount += static_cast<int>(more.refused.size());
        display.AddFiles(static_cast<int>(more.queue.size()));
        flow.Queue(more.queue);
    };

    std::uint32_t changes = 0;
    while (flow.HasWork() || planned < requests.size()) {
        if (table.Failed()) return kExitFailed;
        if (interrupted) {
            display.Clear();
            flow.PauseAllAndSettle(
                [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); });
            // Every file finished or failed while pausing: the run is over.
            // Files not planned yet are left for the next run.
            if (list.Rows().empty() && !(saves && saves->HasMore()) && planned == requests.size())
                break;
            // A daemon keeps its tasks after this process: they go, and the
            // partial files with their control files let the next get resume.
            if (choice.remote) list.DeleteAll();
            std::cerr << "已暂停: 再次运行 corvane-cli get 从已下载的部分继续" << std::endl;
            return kExitInterrupted;
        }
        if (planned < requests.size()) planMore();
        const MonitorReport report = flow.Run();
        display.Update(list);
        // A run that removed a task is followed by the next at once, and so
        // is one with files still to plan.
        if (report.outcome == MonitorReport::None && timer.Period() != 0 &&
            planned == requests.size()) {
            changes = engine.WaitForChange(changes, timer.Period());
            flow.CheckRestarts();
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
