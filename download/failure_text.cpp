#include "download/failure_text.h"

namespace corvane {
namespace {

constexpr const char* kResolveAgain = ": 请重新解析分享 (corvane-cli resolve) 后再下载";

bool Has(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

std::string TransportText(const std::string& error) {
    if (Has(error, "certificate") || Has(error, "SSL") || Has(error, "TLS"))
        return "文件服务器的证书无效, 已拒绝连接 (" + error + ")";
    if (Has(error, "resolve host") || Has(error, "Could not resolve"))
        return "无法解析文件服务器的域名 (" + error + "): 请检查网络和 DNS";
    if (Has(error, "timed out") || Has(error, "Timeout"))
        return "文件服务器长时间没有回应 (" + error + "): 请稍后再试";
    return "无法连接文件服务器 (" + error + "): 请检查网络后再试";
}

}  // namespace

bool FailureNeedsProbe(std::int32_t failCode) {
    return failCode == 1 || failCode == 22;
}

std::string DownloadFailureText(const DownloadFailure& failure) {
    const int status = failure.httpStatus;
    if (status == 403 || status == 410)
        return "下载链接已过期或被拒绝 (HTTP " + std::to_string(status) + ")" + kResolveAgain;
    if (status == 404) return std::string("服务器上没有这个文件 (HTTP 404)") + kResolveAgain;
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
