/*
 * Builds Outcome values and turns them into the text shown to the user. FromErrno and Failure fill
 * an Outcome's kind, api and errno or detail. OutcomeText picks a text by kind, and hands service
 * errors and the password and captcha kinds to the errno table of the Outcome's API:
 * ShareErrnoText for the share pages, DiskErrnoText for the disk. The two tables can word the same
 * errno differently, so api must be set correctly before a text is asked for.
 */
#include "support/outcome.h"

#include <map>
#include <string_view>

namespace corvane {

// Errno 0 keeps the default kind kDone with serviceErrno 0. Any other value, negative or positive,
// becomes kServiceError carrying that errno: for example, (kDisk, -8) gives kServiceError with -8,
// which reads as the disk table's same-name text.
Outcome FromErrno(ServiceApi api, int errnoValue) {
    Outcome outcome;
    outcome.api = api;
    if (errnoValue != 0) {
        outcome.kind = OutcomeKind::kServiceError;
        outcome.serviceErrno = errnoValue;
    }
    return outcome;
}

// serviceErrno stays 0, and captcha and dead stay kNone; a caller that needs them sets them
// afterwards. Of the kinds, only kTransportError makes OutcomeText read detail.
Outcome Failure(ServiceApi api, OutcomeKind kind, std::string detail) {
    Outcome outcome;
    outcome.kind = kind;
    outcome.api = api;
    outcome.detail = std::move(detail);
    return outcome;
}

// The table is a function-local static, built once on the first call. Its keys are unique, so each
// errno has one text; -9 and -12 happen to share the same wording. An unlisted code gives a
// fallback text with the number appended: 999 gives the unknown-error text ending in 999.
std::string ShareErrnoText(int code) {
    static const std::map<int, std::string_view> kMessages = {
        {0, "成功"},
        {-1, "由于您分享了违反相关法律法规的文件，分享功能已被禁用，之前分享出去的文件不受影响。"},
        {-2, "用户不存在,请刷新页面后重试"},
        {-3, "文件不存在,请刷新页面后重试"},
        {-4, "登录信息有误，请重新登录试试"},
        {-5, "host_key和user_key无效"},
        {-6, "请重新登录"},
        {-7, "该分享已删除或已取消"},
        {-8, "该分享已经过期"},
        {-9, "访问密码错误"},
        {-10, "分享外链已经达到最大上限100000条，不能再次分享"},
        {-11, "验证cookie无效"},
        {-12, "访问密码错误"},
        {-14, "对不起，短信分享每天限制20条，你今天已经分享完，请明天再来分享吧！"},
        {-15, "对不起，邮件分享每天限制20封，你今天已经分享完，请明天再来分享吧！"},
        {-16, "对不起，该文件已经限制分享！"},
        {-17, "文件分享超过限制"},
        {-20, "下载验证码错误"},
        {-30, "文件已存在"},
        {-31, "文件保存失败"},
        {-33, "一次最多支持操作999个,请重试"},
        {-62, "访问验证码错误"},
        {-70, "你分享的文件中包含病毒或疑似病毒，为了你和他人的数据安全，换个文件分享吧"},
        {2, "参数错误"},
        {3, "未登录或帐号无效"},
        {4, "存储好像出问题了，请稍候再试"},
        {108, "文件名有敏感词，优化一下吧"},
        {110, "分享次数超出限制，可以到[我的分享]中查看已分享的文件链接"},
        {112, "页面已过期，请刷新后重试"},
        {114, "当前任务不存在，保存失败"},
        {115, "该文件禁止分享"},
        // Answers of today's service that the table above does not name.
        {-19, "访问频率太快,请稍等几分钟再试"},
        {-21, "该分享已失效(已取消或不存在)"},
        {105, "链接错误,没找到文件,请检查链接是否完整"},
        {113, "签名错误,请重新解析"},
        {116, "该分享不存在"},
        {117, "该分享已过期"},
        {118, "没有下载权限(提取码的凭证无效),请重新解析"},
        {121, "一次选择的文件太多"},
        {132, "需要安全验证,请在网页上完成验证后再试"},
        {140, "链接不存在,请检查链接"},
        {8001, "已触发验证,请稍后再试"},
        {9013, "账号被限制,请换一个账号或稍后再试"},
        {9019, "需要登录并通过验证的账号才能获取下载链接"},
        {31326, "下载被拒绝(访问过于频繁),请过一段时间再试"},
    };
    if (auto it = kMessages.find(code); it != kMessages.end()) return std::string(it->second);
    return "未知错误ID:" + std::to_string(code);
}

// DiskErrnoText returns this for -6, -4 and 31045, and OutcomeText returns it for kLoginExpired,
// so an expired login reads the same whichever path reports it.
std::string LoginExpiredText() {
    return "登录已失效：请在浏览器登录 pan.baidu.com，重新复制含 BDUSS 和 STOKEN 的 Cookie，"
           "再用 corvane-cli login（或菜单“账号”）重新登录；已解析的内容都还在";
}

// Errnos that need the same action from the user share one case and one text. 0 is not listed and
// takes the default, like any other unlisted code: 404 gives the generic disk failure text with
// errno 404.
std::string DiskErrnoText(int code) {
    switch (code) {
        case -6:
        case -4:
        case 31045:
            return LoginExpiredText();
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

namespace {

// The table is chosen by api alone: every value other than kDisk uses the share table.
std::string ErrnoText(const Outcome& outcome) {
    return outcome.api == ServiceApi::kDisk ? DiskErrnoText(outcome.serviceErrno)
                                            : ShareErrnoText(outcome.serviceErrno);
}

// kNone, or a value that falls out of the switch, gives the generic link-gone text, which is also
// the kLinkMissing text.
std::string DeadText(DeadReason reason) {
    switch (reason) {
        case DeadReason::kForbidden:
            return "该分享因违规或受限无法访问";
        case DeadReason::kExpired:
            return "该分享已过期,请向分享者索取新链接";
        case DeadReason::kDeleted:
            return "分享的文件已被删除,请向分享者索取新链接";
        case DeadReason::kCancelled:
            return "该分享已被分享者取消,请向分享者索取新链接";
        case DeadReason::kNone:
            break;
    }
    return "该链接已失效";
}

}  // namespace

// kDone, kNeedsPassword and kNeedsCaptcha are read from the errno table just as service errors
// are, so a password prompt shows its API's text for -9 or -12; the captcha field is never
// consulted. The return after the switch covers a kind value outside the enum.
std::string OutcomeText(const Outcome& outcome) {
    switch (outcome.kind) {
        case OutcomeKind::kDone:
        case OutcomeKind::kNeedsPassword:
        case OutcomeKind::kNeedsCaptcha:
        case OutcomeKind::kServiceError:
            return ErrnoText(outcome);
        case OutcomeKind::kShareDead:
            return DeadText(outcome.dead);
        case OutcomeKind::kServiceMaintenance:
            return "网盘服务正在升级维护,请稍后再试";
        case OutcomeKind::kSignUnavailable: {
            std::string text = "获取下载签名失败";
            // serviceErrno 0 means the sign request gave no errno, so the bracketed code is left
            // out.
            if (outcome.serviceErrno != 0)
                text += "(错误" + std::to_string(outcome.serviceErrno) + ")";
            return text + ",请稍后再试";
        }
        case OutcomeKind::kLinkMissing:
            return "该链接已失效";
        case OutcomeKind::kPageDataMissing:
            return "JSON解析失败";
        case OutcomeKind::kUnknownCaptchaKind:
            return "常量设置不正确";
        case OutcomeKind::kLoginExpired:
            return LoginExpiredText();
        case OutcomeKind::kSignedOut:
            return "尚未登录：请先用 corvane-cli login（或菜单“账号”）登录网盘账号";
        case OutcomeKind::kAccountRestricted:
            return "这个网盘账号的下载和转存已被百度限制";
        case OutcomeKind::kCopiesMissing:
            return "转存的副本在网盘里找不到，请重新解析";
        case OutcomeKind::kTaskTimeout:
            return "网盘的后台任务迟迟没有完成，请稍后再试";
        // The disk wording always appends detail after a comma, even an empty one. The share
        // wording adds a colon and detail only when detail is non-empty.
        case OutcomeKind::kTransportError:
            // Each route words it as it always has.
            if (outcome.api == ServiceApi::kDisk) return "网络请求失败," + outcome.detail;
            return outcome.detail.empty() ? "网络请求失败" : "网络请求失败: " + outcome.detail;
    }
    return ErrnoText(outcome);
}

}  // namespace corvane
