// The readers of the account's answers and the cookie filter on arbitrary
// texts: none may crash, and the filter never lets a refused text through.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "account/cookie_filter.h"
#include "account/disk_answers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    corvane::WhoAmIAnswer who = corvane::ParseWhoAmI(input);
    if (who.SignedIn() && who.bdstoken.empty()) __builtin_trap();
    corvane::TransferAnswer transfer = corvane::ParseTransfer(input);
    // An answer with a list of copies is never also a task to poll.
    if (!transfer.taskId.empty() && !transfer.copies.empty()) __builtin_trap();
    corvane::ParseTaskQuery(input);
    corvane::ParseDiskList(input);
    corvane::ParseFileMetas(input);
    corvane::ParseWrite(input);
    corvane::ParseHostErrorCode(input);
    corvane::ParseAccountHealth(input);
    corvane::IsRateLimited(input);
    corvane::AccountCookie cookie = corvane::FilterAccountCookie(input);
    if (cookie.ok) {
        if (cookie.cookie.find("STOKEN=") == std::string::npos) __builtin_trap();
        if (cookie.cookie.size() > corvane::kMaxAccountCookieBytes) __builtin_trap();
        if (cookie.cookie.find_first_of("\r\n") != std::string::npos) __builtin_trap();
    } else if (cookie.error.empty()) {
        __builtin_trap();
    }
    return 0;
}
