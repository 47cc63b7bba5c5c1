/* libxldl: Corvane's download engine, a C interface over libaria2.
 *
 * Every function may be called from any thread; the calls are carried to the
 * engine's own thread and answered there. No function throws. Records are the
 * packed little-endian layouts below (texts are NUL-terminated UTF-16LE).
 */
#ifndef CORVANE_XLDL_H
#define CORVANE_XLDL_H

#include <stdint.h>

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
    uint8_t nReserved1[4];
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

/* Signatures of the seven functions (documented in full where they are declared below). */
XL_EXPORT int XL_Init(void);
XL_EXPORT XL_HANDLE XL_CreateTask(const void* taskParam);
XL_EXPORT int XL_StartTask(XL_HANDLE task);
XL_EXPORT int XL_StopTask(XL_HANDLE task);
XL_EXPORT int XL_ForceStopTask(XL_HANDLE task);
XL_EXPORT int XL_DeleteTask(XL_HANDLE task);
XL_EXPORT int XL_QueryTaskInfoEx(XL_HANDLE task, void* taskInfo);

#ifdef __cplusplus
}
#endif

#endif /* CORVANE_XLDL_H */
