#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "app/download_request.h"
#include "app/status_sink.h"
#include "download/download_engine.h"

namespace corvane {

// The timer that runs DownloadMonitor. A period of 0 means stopped; setting a
// period on a stopped timer starts it with an immediate first run.
class MonitorTimer {
public:
    virtual ~MonitorTimer() = default;
    virtual int Period() const = 0;
    virtual void SetPeriod(int milliseconds) = 0;
};

// One task of the download list, as data; the cell texts are made from it
// where it is shown (CellTexts).
struct DownloadRow {
    std::string fileName;
    std::string saveFolder;
    std::string downloadUrl;
    std::string userAgent;         // the client the host wants; empty: the engine's own
    int connections = 0;           // per file; 0: the engine's own number
    std::int64_t listedSize = -1;  // the share's size of the file; -1: unknown
    std::string treePath;          // the link file relative to the share tree; empty: unknown
    // What lay on disk when the task was listed (a restored task's progress
    // before the engine answers with its own); -1: unknown.
    std::int64_t onDisk = -1;
    std::int32_t handle = 0;  // the engine's task
    bool userPaused = false;  // paused by the user: the monitor does not start it again
    // Failed, but kept for a new task on its partial file (see SetFailureHold):
    // neither running nor holding a place until then.
    bool held = false;
    // Started outside its place (Start): the monitor watches it although
    // the engine may still call it idle.
    bool startSent = false;

    // The engine's last answer for the task; kUnknown before the first one.
    TaskState stat = TaskState::kUnknown;
    std::int32_t failCode = 0;  // the engine's reason when failed
    std::int64_t totalSize = 0;
    std::int64_t totalDownload = 0;
    std::int32_t speedBytes = 0;
    float fraction = 0;

    DownloadRequest Request() const {
        return {downloadUrl, saveFolder, fileName, userAgent, connections, listedSize, treePath};
    }
};

// The rows in queue order. A deque: finished rows leave from near the front,
// and a vector would move every row behind them each time.
using DownloadRows = std::deque<DownloadRow>;

// What a row's task is doing, as the "下载状态" column names it.
enum class RowState {
    Waiting,      // "等待中": queued, started by the monitor when a place is free
    Paused,       // "暂停中": paused by the user
    Requesting,   // "请求中"
    Downloading,  // "下载中"
    Stopping,     // "结束请求"
};

// Column titles of the download list, in order.
inline constexpr const char* kDownloadColumns[] = {"文件名", "大小",     "下载速度",
                                                   "已下载", "下载状态", "任务句柄"};

// How the rows left the list since it was last empty.
struct DownloadTally {
    int finished = 0;
    int failed = 0;
    int deleted = 0;
};

// What one monitor run did.
struct MonitorReport {
    enum Outcome { None, Finished, Failed };
    Outcome outcome = None;  // a row that left the list in this run
    DownloadRow row;         // that row, as it was last shown
    bool completed = false;  // the list became empty: the completion message was shown
    DownloadTally tally;     // when completed: how the rows left the list
};

// The status message when the list has become empty: it says what happened.
std::string CompletionMessage(const DownloadTally& tally);

// The download list over the engine: one row per engine task, in queue order.
// The first Jobs() rows that the user has not paused keep downloading; the
// others wait.
class DownloadList {
public:
    DownloadList(DownloadEngine& engine, MonitorTimer& timer, StatusSink& status);
    ~DownloadList();
    DownloadList(const DownloadList&) = delete;
    DownloadList& operator=(const DownloadList&) = delete;

    // How many rows keep downloading at a time (default 4).
    void SetJobs(int jobs);
    int Jobs() const { return jobs_; }
    // The timer period set when downloads are queued or started (default 1000 ms).
    void SetActivePeriod(int milliseconds);
    int ActivePeriod() const { return activePeriod_; }

    // Creates a task per request and starts those within the first Jobs()
    // places. With paused, the rows come in paused by the user and nothing
    // starts (the tasks left unfinished by the previous run).
    void QueueDownloads(const std::vector<DownloadRequest>& requests, bool paused = false);
    // Removes the rows whose task the engine refused to create (handle 0):
    // they would never report. They count as failed.
    std::vector<DownloadRow> TakeRefused();
    // Asked about each row whose task failed: true keeps the row, held,
    // instead of reporting it failed. The holder then gives it a new task
    // (ReplaceTask) or lets it fail (ReleaseHeld).
    using FailureHold = std::function<bool(const DownloadRow& row)>;
    void SetFailureHold(FailureHold hold) { hold_ = std::move(hold); }
    // Drops a row's task and creates one for url on the same folder and name,
    // so the engine resumes from the partial file. Returns the new handle; 0
    // when the row is not listed or the engine refused (TakeRefused takes it).
    std::int32_t ReplaceTask(std::int32_t handle, const std::string& url);
    // A held row is reported failed by the next monitor run.
    void ReleaseHeld(std::int32_t handle);
    // The user's commands, on one task by its handle (false, and nothing
    // done, when it is not listed) or on every row.
    // Start: starts the task (again) and clears its paused mark.
    bool Start(std::int32_t handle);
    // Stops the task and marks it paused: the monitor does not start it
    // again, and the next waiting row takes its place.
    bool Pause(std::int32_t handle);
    // Removes the row and the engine's task; the partial file stays.
    bool Delete(std::int32_t handle);
    // The same on every row.
    void StartAll();
    void PauseAll();
    void DeleteAll();
    // One run of the monitor.
    MonitorReport DownloadMonitor();

    const DownloadRows& Rows() const { return rows_; }
    // The rows' task handles, in row order.
    std::vector<std::int32_t> TaskHandles() const;
    // The row (from 1) of a task; 0 when it is not listed.
    int RowOf(std::int32_t handle) const;
    // Rows the user has not paused: downloading or waiting their turn.
    int ActiveCount() const;
    // Grows whenever a row is added or removed.
    std::uint64_t Revision() const { return revision_; }
    // The requests of every listed row, in order (what a restart lists again).
    std::vector<DownloadRequest> Unfinished() const;

    static RowState StateOf(const DownloadRow& row);
    // Cell texts.
    static std::string SizeText(std::int64_t bytes);
    static std::string SpeedText(std::int32_t bytesPerSecond);
    static std::string PercentText(float fraction);
    static std::string StateText(RowState state);
    // The six cells of a row, in column order.
    static std::vector<std::string> CellTexts(const DownloadRow& row);

private:
    void StartTimerIfStopped();
    void StartWaitingRows();
    std::int32_t CreateTaskFor(const DownloadRequest& request);
    void RemoveRow(std::size_t index);
    // Something outside the monitor changed the rows: the next run looks at
    // every row again.
    void Touched() { idleFrom_ = kNoIdleTail; }

    DownloadRow* Find(std::int32_t handle);

    DownloadEngine& engine_;
    MonitorTimer& timer_;
    StatusSink& status_;
    int jobs_ = 4;
    int activePeriod_ = 1000;
    FailureHold hold_;
    DownloadRows rows_;
    // From this row on, the last monitor run found every row idle and without
    // a place, and nothing has changed them since.
    static constexpr std::size_t kNoIdleTail = static_cast<std::size_t>(-1);
    std::size_t idleFrom_ = kNoIdleTail;
    std::uint64_t revision_ = 0;
    DownloadTally tally_;
};

}  // namespace corvane
