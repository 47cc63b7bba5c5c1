/* libxldl: Corvane's download engine, a C interface over libaria2.
 *
 * Every function may be called from any thread; the calls are carried to the
 * engine's own thread and answered there. No function throws. Records are the
 * packed little-endian layouts below (texts are NUL-terminated UTF-16LE).
 */
#ifndef CORVANE_XLDL_H
#define CORVANE_XLDL_H

#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h> /* char16_t of the text fields */
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define XL_EXPORT __attribute__((visibility("default")))

/* A task handle: positive for a task the engine knows; 0 is never a task. */
typedef int32_t XL_HANDLE;

/* Task states in XL_TaskInfo.stat. */
enum {
    XL_STAT_FAILED = 1,
    XL_STAT_PAUSED = 2,
    XL_STAT_DOWNLOADING = 3,
    XL_STAT_FINISHED = 4,
    XL_STAT_START_PENDING = 5,
    XL_STAT_STOP_PENDING = 6
};

/* Bits of XL_TaskInfo.nReserved1[0], the task's notices. */
enum {
    /* The partial file left by an earlier run belonged to a file of another
     * size on the server; it was discarded and the download started over. */
    XL_NOTICE_RESTARTED = 1
};

#pragma pack(push, 1)
/* The description of a new task: 26564 bytes. */
typedef struct XL_TaskParam {
    uint8_t nReserved[4];
    char16_t szTaskUrl[2084];
    char16_t szRefUrl[2084];
    char16_t szCookies[4096];
    char16_t szFilename[260];
    uint8_t szReserved0[520];
    char16_t szSavePath[260];
    uint8_t hReserved[4];
    int32_t bReserved;
    uint8_t szReserved1[128];
    uint8_t szReserved2[128];
    int32_t IsOnlyOriginal;
    uint32_t nReserved1;
    int32_t DisableAutoRename;
    int32_t IsResume;
    uint8_t reserved[8192];
} XL_TaskParam;

/* A task's progress: 1429 bytes. */
typedef struct XL_TaskInfo {
    int32_t stat;
    int32_t fail_code;
    char16_t szFilename[260];
    uint8_t szReserved0[520];
    int64_t nTotalSize;
    int64_t nTotalDownload;
    float fPercent;
    uint8_t nReserved0[4];
    int32_t nSrcTotal;
    int32_t nSrcUsing;
    uint8_t nReserved1[4]; /* [0]: XL_NOTICE_* bits */
    uint8_t nReserved2[4];
    uint8_t nReserved3[4];
    uint8_t nReserved4[4];
    uint8_t nReserved5[8];
    int64_t nDonationP2P;
    uint8_t nReserved6[8];
    int64_t nDonationOrgin;
    int64_t nDonationP2S;
    uint8_t nReserved7[8];
    uint8_t nReserved8[8];
    int32_t nSpeed;
    int32_t nSpeedP2S;
    int32_t nSpeedP2P;
    uint8_t bIsOriginUsable;
    float fHashPercent;
    int32_t IsCreatingFile;
    uint8_t reserved[256];
} XL_TaskInfo;
#pragma pack(pop)

/* Starts the engine (its thread and the download session) once; later calls
 * do nothing. The other functions start it themselves when it is not running.
 * Returns 1 when the engine runs, 0 when it could not be started. */
XL_EXPORT int XL_Init(void);

/* Creates a task from an XL_TaskParam record (read during the call only) and
 * returns its handle, or 0 for a null record or when the engine cannot run.
 * The task waits paused (stat 2) and fetches nothing until XL_StartTask.
 * The file is szSavePath/szFilename (the name from the server when empty).
 * szRefUrl and szCookies, when not empty, are sent as the Referer and Cookie
 * headers. DisableAutoRename: an existing file of that name is replaced;
 * otherwise the new file gets a free name ("name.1.ext"). IsResume: a partial
 * file that an earlier run left with its control file "<file>.aria2" is
 * continued, also after that process was killed; otherwise the download
 * starts over. A task whose address is not http, https or ftp, or whose
 * referrer or cookie text holds a line break, fails when started (stat 1,
 * fail_code 28). IsOnlyOriginal is accepted and has no effect: every byte
 * comes from the original address. */
XL_EXPORT XL_HANDLE XL_CreateTask(const void* taskParam);

/* Starts a created task, resumes a paused one, or restarts a stopped or failed
 * one from its partial file. The call returns at once: the task shows stat 5
 * until the download runs (3); a finished task stays finished. Returns 1 when
 * the handle is known, else 0 and nothing happens. */
XL_EXPORT int XL_StartTask(XL_HANDLE task);

/* Pauses a running task, keeping its partial file for XL_StartTask. The task
 * shows stat 6 until it has stopped, then 2. Returns 1 when the handle is
 * known, else 0. */
XL_EXPORT int XL_StopTask(XL_HANDLE task);

/* Stops a task for good and closes its connections; its partial file and
 * control file stay on disk, so a later task for the same file can resume.
 * The task shows stat 6, then 2; it is usually deleted next. Returns 1 when
 * the handle is known, else 0. */
XL_EXPORT int XL_ForceStopTask(XL_HANDLE task);

/* Forgets a task: a download still running is stopped, files stay on disk,
 * and the handle becomes unknown at once. Returns 1 when the handle was known,
 * else 0. */
XL_EXPORT int XL_DeleteTask(XL_HANDLE task);

/* Fills an XL_TaskInfo record with the task's latest state and returns 1;
 * returns 0 and leaves the record untouched for an unknown handle or a null
 * record. Filled: stat (XL_STAT_*), fail_code (the download library's error
 * code when stat is 1: 3 not found, 6 network problem, 22 bad response ...),
 * szFilename (the file's actual name), nTotalSize (0 until the server told
 * it), nTotalDownload, fPercent (0 to 1), nSpeed and nSpeedP2S (bytes per
 * second), nSrcTotal (connections the task may use) and nSrcUsing (open
 * connections), bIsOriginUsable, nReserved1[0] (XL_NOTICE_* bits); every other
 * field is 0. The state is at most a tenth of a second old; the call does not
 * wait for the engine.
 * A download whose server stops answering (refused or broken connections,
 * time-outs, a busy server) is tried again, resuming its partial file, until
 * it has failed without progress for the retry window (XL_SetRetryWindow);
 * meanwhile it shows stat 5. A partial file whose recorded length differs from
 * the server's file is discarded and the download starts over, once, with
 * XL_NOTICE_RESTARTED set. */
XL_EXPORT int XL_QueryTaskInfoEx(XL_HANDLE task, void* taskInfo);

/* Sets how a task presents itself to the server and how many connections it
 * may open, for a host that accepts only a given client (the net-disk's
 * download hosts want "pan.baidu.com") and an account that is throttled per
 * connection. userAgent: a NUL-terminated UTF-16LE text of at most 511
 * characters without line breaks or other control characters; NULL or empty
 * keeps the engine's default. connections: 1 to 16, or 0 for the engine's
 * default (8). Takes effect when the task is next started from its address
 * (XL_StartTask of a created, failed or stopped task); call it before
 * XL_StartTask. The task records are not changed by this call. Returns 1
 * when the handle is known and both values are valid, else 0 and nothing
 * changes. */
XL_EXPORT int XL_SetTaskClient(XL_HANDLE task, const char16_t* userAgent, int32_t connections);

/* Sets how long, in seconds, a failing download is tried again (default 60;
 * 0 or less: not at all) for every task. Returns 1 when the engine runs, else
 * 0. Not one of the seven calls of the original engine: callers look it up
 * and do without it when it is missing. */
XL_EXPORT int XL_SetRetryWindow(int32_t seconds);

/* An addition to the seven calls above, so a caller need not poll: waits
 * until the state (stat) of some task changed after the change numbered
 * `seen`, or timeoutMs milliseconds passed, and returns the latest change
 * number. Pass 0 the first time and the returned number afterwards; a
 * return equal to `seen` means nothing changed. Progress counters (bytes,
 * speed) are not changes: query them on the time-out. */
XL_EXPORT uint32_t XL_WaitTaskChange(uint32_t seen, int32_t timeoutMs);

#ifdef __cplusplus
}
#endif

#endif /* CORVANE_XLDL_H */
