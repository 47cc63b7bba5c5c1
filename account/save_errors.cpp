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

std::string LoginExpiredText() {
    return "登录已失效：请在浏览器登录 pan.baidu.com，重新复制含 BDUSS 和 STOKEN 的 Cookie，"
           "再用 corvane-cli login（或菜单“账号”）重新登录；已解析的内容都还在";
}

std::string SaveErrorText(int code) {
    switch (code) {
        case kLoginExpired:
        case -6:
        case -4:
        case 31045:
            return LoginExpiredText();
        case kSignedOut:
            return "尚未登录：请先用 corvane-cli login（或菜单“账号”）登录网盘账号";
        case kSaveTaskTimeout:
            return "网盘的后台任务迟迟没有完成，请稍后再试";
        case kCopiesMissing:
            return "转存的副本在网盘里找不到，请重新解析";
        case -9:
            return "提取码错误，或分享会话已过期：请重新解析";
        case -12:
            return "提取码错误";
        case -62:
        case -19:
            return "百度要求输入验证码：请先在浏览器里打开一次这个链接，稍后再试";
        case 2:
            return "目标文件夹不存在，或分享数据已过期";
        case 12:
        case -33:
        case 120:
        case 130:
            return "一次转存的文件太多（非会员每次至多 500 个），按文件夹逐个转存也未成功";
        case -10:
        case -32:
        case 20:
            return "网盘空间不足：请清理网盘后再试";
        case 111:
        case 1504:
            return "百度正忙于另一次转存，多次重试仍未成功，请稍后再试";
        case -70:
        case -65:
            return "转存太快，百度暂停了这个账号的转存：请至少等 10 分钟后再试";
        case 132:
            return "百度要求安全验证：请在浏览器打开 pan.baidu.com，按提示完成短信或邮箱验证后再试";
        case 9013:
            return "这个百度账号被限制转存和下载（errno 9013）：百度称原因是使用了非官方客户端；"
                   "解封时间见 pan.baidu.com/embed/service，修改百度账号密码并重新登录可解除";
        case kAccountRestricted:
            return "这个网盘账号的下载和转存已被百度限制";
        case 200025:
            return "分享的提取码或凭证已失效（errno 200025）：请重新打开分享，重新解析";
        case 31034:
            return "请求过于频繁，百度暂时拒绝服务（errno 31034）：请过一会儿再试";
        case 9019:
            return "百度要求这个账号先通过验证：请在浏览器登录 pan.baidu.com 完成验证后再试";
        case 105:
        case 115:
        case 116:
        case 117:
        case 145:
            return "分享已不存在、已取消、已过期或被禁止访问";
        case -7:
            return "文件夹名含非法字符";
        case -8:
            return "网盘里已有同名的文件或文件夹";
        case 31326:
        case 31362:
            return "下载被拒绝（客户端校验未通过）";
        case 31360:
            return "下载链接已过期";
        case 31066:
            return "网盘里的副本已不存在";
        default:
            return "网盘操作失败(errno " + std::to_string(code) + ")";
    }
}

}  // namespace corvane
