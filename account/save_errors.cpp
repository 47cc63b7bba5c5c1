/*
 * Turns the errno of a write to the user's disk into what the save route does next, and turns a
 * restricted account's health answer into one message for the user; the end time, reason and ban
 * count are added only when each is present.
 */
#include "account/save_errors.h"

#include <ctime>

namespace corvane {

SaveAction TransferAction(int errnoValue) {
    switch (errnoValue) {
        case 0:
        case 4:
            return SaveAction::kDone;
        case 12:
        case -33:
        case 120:
        case 130:
            return SaveAction::kSplit;
        case 111:
        case 1504:
            return SaveAction::kBackOff;
        case 2:
            return SaveAction::kRecreate;
        default:
            return SaveAction::kStop;
    }
}

std::string RestrictionText(const AccountHealthAnswer& health) {
    std::string text = "这个网盘账号的下载和转存已被百度限制";
    if (health.endTime > 0) {
        const std::time_t end = static_cast<std::time_t>(health.endTime);
        std::tm local{};
        char when[32] = {};
        // The end time is added only when it converts to local time and fits the buffer; otherwise
        // it is left out without notice.
        if (localtime_r(&end, &local) != nullptr &&
            std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", &local) > 0)
            text += std::string("，至 ") + when;
    }
    if (!health.reason.empty()) text += "，原因: " + health.reason;
    if (health.banTimes > 0) text += "（第 " + std::to_string(health.banTimes) + " 次）";
    return text +
           "。百度称常见原因是使用了非官方客户端；详情见 pan.baidu.com/embed/service，"
           "修改百度账号密码并重新登录可解除";
}

}  // namespace corvane
