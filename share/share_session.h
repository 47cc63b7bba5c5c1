#pragma once

#include <string>
#include <string_view>

#include "share/share_entry.h"
#include "support/http_request.h"

namespace corvane {

class HttpClient;

// Where the session sends its requests.
struct ShareServiceConfig {
    std::string apiBaseUrl = "https://pan.baidu.com";  // scheme and host of every API request
};

// The part of a text between the first start marker and the next end marker
// after it; empty when either is missing.
std::string TextBetween(std::string_view text, std::string_view start, std::string_view end);

// The program's own result codes besides the service's errno values.
inline constexpr int kLinkMissing = -997;      // "链接不存在" on the share page
inline constexpr int kPageDataMissing = -998;  // no loadable page data
inline constexpr int kUnknownCaptchaKind = -999;
inline constexpr int kTransportFailed = -996;  // "网络请求失败" + the transport message

// The client of the share service's web API. Holds what must survive between
// requests: the cookie text, the last captcha identifier and the proxy account.
class ShareSession {
public:
    ShareSession(HttpClient& http, ShareServiceConfig config);

    void SetProxy(const std::string& address, const std::string& user, const std::string& password);
    bool ClearCookies();
    std::string GetCookies() const;
    static std::string RemoveBackslashes(std::string_view text);
    static std::string MakeLogId();
    static std::string RandomDigits(int count);  // 0 means 19
    static int ReadErrno(std::string_view answer);
    // Message of a result code: the service's errno table, -996..-999, else
    // "未知错误ID:" and the code. After -996 the transport message is appended.
    std::string ErrorText(int code) const;

    int VerifyPassword(const std::string& shareLink, const std::string& password,
                       const std::string& captchaAnswer);
    // kind -20 (download step) or -62 (access step); the picture's bytes into image.
    int GetCaptcha(std::string& image, int kind);
    int ListFolder(const std::string& uk, const std::string& shareid, const std::string& folderPath,
                   ShareEntryList& entries);
    // 0 done; -997, -998, -996; else the service's errno. resumePosition is the
    // 1-based index of the record whose link request failed.
    int Resolve(const std::string& shareLink, ShareEntryList& entries, int& resumePosition,
                const std::string& password, const std::string& captchaAnswer);

    // Items skipped because their names could not be placed safely, etc.
    // (left to the implementation; see the header's final form)

private:
    HttpClient& http_;
    ShareServiceConfig config_;
    std::string vcode_str;
    std::string cookie_text;
    std::string proxy_address;
    std::string proxy_user;
    std::string proxy_password;
    std::string lastTransportError_;
};

}  // namespace corvane
