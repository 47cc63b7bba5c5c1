/*
 * Turns what is known about a failed download (engine fail code, probed HTTP status, transport
 * error and the service's JSON error code) into a retry decision and a message for the user.
 * ClassifyDownloadFailure and DownloadFailureText both look at a listed service code first, then
 * the HTTP status, then the fail code, in that order. ServiceErrorOf supplies the service code
 * from a probe's response body.
 */
#include "download/failure_text.h"

#include <nlohmann/json.hpp>

namespace corvane {
namespace {

constexpr const char* kResolveAgain = ": 请重新解析分享 (corvane-cli resolve) 后再下载";

bool Has(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

bool BadCertificate(const std::string& error) {
    // Matched as plain case-sensitive substrings, so a lower-case "ssl" would not count.
    return Has(error, "certificate") || Has(error, "SSL") || Has(error, "TLS");
}

std::string TransportText(const std::string& error) {
    // The certificate test comes first, so an error mentioning both SSL and a timeout is reported
    // as a certificate problem.
    if (BadCertificate(error)) return "文件服务器的证书无效, 已拒绝连接 (" + error + ")";
    if (Has(error, "resolve host") || Has(error, "Could not resolve"))
        return "无法解析文件服务器的域名 (" + error + "): 请检查网络和 DNS";
    if (Has(error, "timed out") || Has(error, "Timeout"))
        return "文件服务器长时间没有回应 (" + error + "): 请稍后再试";
    return "无法连接文件服务器 (" + error + "): 请检查网络后再试";
}

// The words for the file server's own error code; empty for a code without them.
std::string ServiceText(int code) {
    const std::string tag = " (错误码 " + std::to_string(code) + ")";
    switch (code) {
        case kServiceSignedOut:
            return "网盘账号的登录已失效" + tag + ": 请用 corvane-cli login 重新登录后再下载";
        case kServiceFileGone:
            return "网盘中这个文件的副本已不存在" + tag + kResolveAgain;
        case kServiceAccountBlocked:
            return "网盘账号已被服务方限制, 无法下载" + tag +
                   ": 请在网盘网页版登录查看原因 (修改密码后可能解除), 之后再下载";
        case kServiceExpired:
        case kServiceExpiredOnServer:
            return "下载地址已过期" + tag + kResolveAgain;
        case kServiceNotAuthorized:
        case kServiceNotAuthorizedAgain:
            return "文件服务器暂时拒绝了这个账号 (user is not authorized, 错误码 " +
                   std::to_string(code) + "): 请稍后再试";
        default:
            return {};
    }
}

}  // namespace

int ServiceErrorOf(const std::string& body) {
    // Parsing with exceptions off yields a discarded value on bad JSON, which is not an object, so
    // a malformed body gives 0.
    const nlohmann::json answer = nlohmann::json::parse(body, nullptr, false);
    if (!answer.is_object()) return 0;
    // "error_code" is tried before "errno"; a key that holds neither an integer nor a digit string
    // falls through to the next one.
    for (const char* key : {"error_code", "errno"}) {
        const auto it = answer.find(key);
        if (it == answer.end()) continue;
        if (it->is_number_integer()) return it->get<int>();
        if (it->is_string()) {
            const std::string& digits = it->get_ref<const std::string&>();
            // Nine digits at most always fit an int, so stoi cannot throw here: "31045" gives
            // 31045, while "-1" or "1e3" is skipped.
            if (!digits.empty() && digits.size() < 10 &&
                digits.find_first_not_of("0123456789") == std::string::npos)
                return std::stoi(digits);
        }
    }
    return 0;
}

FailureKind ClassifyDownloadFailure(const DownloadFailure& failure) {
    switch (failure.serviceError) {
        case kServiceExpired:
        case kServiceExpiredOnServer:
            return FailureKind::kAddressExpired;
        case kServiceNotAuthorized:
        case kServiceNotAuthorizedAgain:
            return FailureKind::kShortBlock;
        case kServiceSignedOut:
            return FailureKind::kSignedOut;
        case kServiceFileGone:
            return FailureKind::kFileGone;
        case kServiceAccountBlocked:
            return FailureKind::kAccountBlocked;
        default:
            break;
    }
    // This is reached only when the service code is not one listed above; any other status of 400
    // or more, such as 404, is final.
    if (failure.httpStatus == 403 || failure.httpStatus == 410) return FailureKind::kAddressExpired;
    if (failure.httpStatus >= 400) return FailureKind::kFinal;
    // A timeout or a broken connection that outlasted the engine's own
    // retries; an unknown failure counts when the server could not be reached.
    if (failure.failCode == 2 || failure.failCode == 6) return FailureKind::kConnectionLost;
    // Fail code 1 counts as a lost connection only with a probe transport error that is not a
    // certificate failure. "Could not resolve host" makes it renewable, while "SSL handshake
    // failed" makes it final.
    if (failure.failCode == 1 && !failure.transportError.empty() &&
        !BadCertificate(failure.transportError))
        return FailureKind::kConnectionLost;
    return FailureKind::kFinal;
}

bool FailureNeedsProbe(std::int32_t failCode) {
    return failCode == 1 || failCode == 22;
}

std::string DownloadFailureText(const DownloadFailure& failure) {
    if (std::string text = ServiceText(failure.serviceError); !text.empty()) return text;
    const int status = failure.httpStatus;
    // 403 and 410 share the advice to resolve again, matching ClassifyDownloadFailure, which
    // treats both as an expired address.
    if (status == 403 || status == 410)
        return "下载链接已过期或被拒绝 (HTTP " + std::to_string(status) + ")" + kResolveAgain;
    if (status == 404) return std::string("服务器上没有这个文件 (HTTP 404)") + kResolveAgain;
    // Transport text is used only for codes worth probing; a transport error recorded with fail
    // code 9 still yields the disk-space text.
    if (!failure.transportError.empty() && FailureNeedsProbe(failure.failCode))
        return TransportText(failure.transportError);
    const std::string& folder = failure.folder;
    // The engine reports libaria2's error codes, and 28 for a task it refused.
    switch (failure.failCode) {
        case 2:
            return "文件服务器长时间没有回应 (超时): 请稍后再试";
        case 3:
            return std::string("服务器上没有这个文件") + kResolveAgain;
        case 5:
            return "下载速度过低, 已放弃: 请稍后再试";
        case 6:
            return "与文件服务器的连接出错 (网络错误): 请检查网络后再试";
        case 8:
            return "文件服务器不支持断点续传, 无法接着下载: 请用 --force 重新下载";
        case 9:
            return "磁盘空间不足: " + folder;
        case 13:
        case 15:
        case 16:
        case 17:
            return "无法写入文件 (" + folder + "): 请检查磁盘空间和权限";
        case 18:
            return "无法创建下载目录 " + folder + ": 请检查路径和权限";
        case 19:
            return "无法解析文件服务器的域名: 请检查网络和 DNS";
        case 22:
            // Statuses 403, 404 and 410 were handled above, so this covers, for example, HTTP 500
            // with the advice to resolve again.
            if (status >= 400)
                return "文件服务器拒绝了请求 (HTTP " + std::to_string(status) + ")" + kResolveAgain;
            return std::string("文件服务器的回答有误 (链接可能已过期)") + kResolveAgain;
        case 23:
            return "文件服务器重定向次数过多";
        case 24:
            return std::string("文件服务器要求验证身份") + kResolveAgain;
        case 28:
            return "下载链接或文件名不安全, 已拒绝";
        case 29:
            return "文件服务器繁忙 (HTTP 503): 请稍后再试";
        case 32:
            return "下载的文件校验失败: 请重新下载";
        case 1:
            return "下载失败 (未知原因): 请再运行一次";
        default:
            return "下载失败 (错误码 " + std::to_string(failure.failCode) + ")";
    }
}

}  // namespace corvane
