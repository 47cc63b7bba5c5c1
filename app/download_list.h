#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/download_request.h"
#include "app/status_sink.h"

namespace corvane {

class DownloadEngine;

// The timer that runs DownloadMonitor. A period of 0 means stopped; setting a
// period on a stopped timer starts it with an immediate first run.
class MonitorTimer {
public:
    virtual ~MonitorTimer() = default;
    virtual int Period() const = 0;
    virtual void SetPeriod(int milliseconds) = 0;
};

// One row of the download list. The texts are the cells; the numbers are the
// last query's raw figures (for progress displays).
struct DownloadRow {
    std::string fileName;  // "文件名"
    std::string size;      // "大小"
    std::string speed;     // "下载速度"
    std::string percent;   // "已下载"
    std::string state;     // "下载状态"
    std::string handle;    // "任务句柄"
    int userPause = 0;     // 1 after the user paused the row

    std::string saveFolder;
    std::int32_t stat = 0;
    std::int32_t failCode = 0;  // the engine's reason when stat is 1
    std::int64_t totalSize = 0;
    std::int64_t totalDownload = 0;
    std::int32_t speedBytes = 0;
    float fraction = 0;
};

// Column titles of the download list, in order.
inline constexpr const char* kDownloadColumns[] = {"文件名", "大小",     "下载速度",
                                                   "已下载", "下载状态", "任务句柄"};

// Ids of the download menu.
enum DownloadMenuId : int {
    kDownloadMenuStart = 1,
    kDownloadMenuPause = 2,
    kDownloadMenuDelete = 3,
    kDownloadMenuRestart = 4,
    kDownloadMenuPauseAll = 5,
    kDownloadMenuDeleteAll = 6,
};

// What one monitor run did.
struct MonitorReport {
    enum Outcome { None, Finished, Failed };
    Outcome outcome = None;  // a row that left the list in this run
    DownloadRow row;         // that row, as it was last shown
    bool completed = false;  // the list became empty: "所有文件下载完成!" was shown
};

// The download list over the engine: rows parallel to the task handles.
class DownloadList {
public:
    DownloadList(DownloadEngine& engine, MonitorTimer& timer, StatusSink& status);
    ~DownloadList();
    DownloadList(const DownloadList&) = delete;
    DownloadList& operator=(const DownloadList&) = delete;

    // How many of the first rows keep downloading (default 4).
    void SetJobs(int jobs);
    int Jobs() const { return jobs_; }
    // The timer period set when downloads are queued or started (default 1000 ms).
    void SetActivePeriod(int milliseconds);
    int ActivePeriod() const { return activePeriod_; }

    void QueueDownloads(const std::vector<DownloadRequest>& requests);
    // A command of the download menu on a row (from 1); 0 or an unknown id does nothing.
    void OnMenuCommand(int row, int id);
    // One run of the monitor.
    MonitorReport DownloadMonitor();

    const std::vector<DownloadRow>& Rows() const { return rows_; }
    const std::vector<std::int32_t>& TaskHandles() const { return taskHandles_; }

    // Cell texts.
    static std::string SizeText(std::int64_t bytes);
    static std::string SpeedText(std::int32_t bytesPerSecond);
    static std::string PercentText(float fraction);

private:
    std::int32_t RowHandle(int row) const;
    void StartTimerIfStopped();

    struct Records;
    DownloadEngine& engine_;
    MonitorTimer& timer_;
    StatusSink& status_;
    std::unique_ptr<Records> records_;
    int jobs_ = 4;
    int activePeriod_ = 1000;
    std::vector<std::int32_t> taskHandles_;
    std::vector<DownloadRow> rows_;
};

}  // namespace corvane
