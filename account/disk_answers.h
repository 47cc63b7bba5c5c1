#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Readers of the answers of the user's own disk. Every reader takes any text
// and never throws: numbers may come as JSON numbers or strings (fs_ids beyond
// 2^53 included), members may be missing; parsed is false for a text that is
// not a JSON object.
namespace corvane {

// "Who am I": /api/gettemplatevariable.
struct WhoAmIAnswer {
    bool parsed = false;
    int errnoValue = 0;
    int loginstate = 0;
    std::string bdstoken, uk, username;
    // Signed in: errno 0, loginstate 1 and a bdstoken.
    bool SignedIn() const {
        return parsed && errnoValue == 0 && loginstate == 1 && !bdstoken.empty();
    }
};
WhoAmIAnswer ParseWhoAmI(std::string_view answer);

// One saved copy: where it came from in the share and where it is now.
struct SavedCopy {
    std::string from;  // the shared item's path
    std::uint64_t fromFsId = 0;
    std::string to;  // the copy's full path in the user's disk
    std::uint64_t toFsId = 0;
};

// /share/transfer: an immediate list, or a task to poll.
struct TransferAnswer {
    bool parsed = false;
    int errnoValue = 0;
    std::string taskId;  // empty when the answer came at once
    std::vector<SavedCopy> copies;
    struct Failed {
        std::uint64_t fsId = 0;
        std::string path;
        int errnoValue = 0;
    };
    std::vector<Failed> failed;  // info[] items with an errno
    long long targetFileNums = 0, targetFileNumsLimit = 0;
    std::string showMsg;
};
TransferAnswer ParseTransfer(std::string_view answer);

// /share/taskquery.
struct TaskAnswer {
    bool parsed = false;
    int errnoValue = 0;
    int taskErrno = 0;
    std::string status;  // "pending", "running", "success", "failed"
    std::vector<SavedCopy> copies;
};
TaskAnswer ParseTaskQuery(std::string_view answer);

// An item of /api/list or /api/filemetas.
struct DiskItem {
    std::uint64_t fsId = 0;
    std::string path;
    std::string name;
    std::uint64_t size = 0;
    bool isdir = false;
    std::string dlink;
};
struct DiskItemsAnswer {
    bool parsed = false;
    int errnoValue = 0;
    std::vector<DiskItem> items;  // "list" of /api/list, "info" of /api/filemetas
};
DiskItemsAnswer ParseDiskList(std::string_view answer);
DiskItemsAnswer ParseFileMetas(std::string_view answer);

// /api/create and /api/filemanager: errno, the created path, the task id.
struct WriteAnswer {
    bool parsed = false;
    int errnoValue = 0;
    std::string path;
    std::string taskId;
    int firstItemErrno = 0;  // first info[] errno that is not 0
};
WriteAnswer ParseWrite(std::string_view answer);

// The error answer of a download host: {"error_code":31045,...}; 0 when none.
int ParseHostErrorCode(std::string_view answer);

// Whether the service restricts the account's downloads and saves:
// /api/checkapl/download, {errno, anti: {ban_status, start_time, end_time,
// ban_reason, ban_msg, ban_times, ...}}.
struct AccountHealthAnswer {
    bool parsed = false;
    int errnoValue = 0;
    bool restricted = false;  // ban_status set
    long long endTime = 0;    // seconds since the epoch; 0 unknown
    std::string reason;       // ban_msg, else ban_reason
    long long banTimes = 0;
};
AccountHealthAnswer ParseAccountHealth(std::string_view answer);

// An answer that says "too many requests": errno or error_code 31034.
bool IsRateLimited(std::string_view answer);

}  // namespace corvane
