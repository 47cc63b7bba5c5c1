#include "download/failure_text.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

// Each failure the user can meet, and the words that must tell it apart.
TEST(DownloadFailureText, SaysWhatHappenedAndWhatToDo) {
    // Each case pairs a required substring with a forbidden one. The forbidden one catches a text
    // that matches too broadly, such as a certificate hint on a refused connection. The two 403
    // cases with fail code 22 check two parts of the same text.
    const struct {
        DownloadFailure failure;
        const char* expected;  // part of the text
        const char* notExpected;
    } cases[] = {
        {{1, "/d", 0, "Failed to connect to 127.0.0.1 port 9: Connection refused"},
         "无法连接文件服务器",
         "证书"},
        {{1, "/d", 0, "SSL certificate problem: self-signed certificate"}, "证书无效", "无法连接"},
        {{1, "/d", 0, "Could not resolve host: nowhere.invalid"}, "域名", "证书"},
        {{1, "/d", 0, "Operation timed out after 15000 milliseconds"}, "没有回应", "证书"},
        {{22, "/d", 403, ""}, "请重新解析分享", "证书"},
        {{22, "/d", 403, ""}, "已过期", "错误码"},
        {{3, "/d", 404, ""}, "没有这个文件", "错误码"},
        {{22, "/d", 500, ""}, "HTTP 500", "证书"},
        {{1, "/d", 0, ""}, "未知原因", "证书"},
        {{2, "/d", 0, ""}, "超时", "错误码"},
        {{6, "/d", 0, ""}, "网络错误", "证书"},
        {{9, "/data/下载目录", 0, ""}, "磁盘空间不足: /data/下载目录", "错误码"},
        {{16, "/data/下载目录", 0, ""}, "无法写入文件 (/data/下载目录)", "错误码"},
        {{18, "/data/下载目录/a", 0, ""}, "无法创建下载目录 /data/下载目录/a", "错误码 18"},
        {{28, "/d", 0, ""}, "不安全", "错误码"},
        {{29, "/d", 0, ""}, "稍后再试", "错误码"},
        {{77, "/d", 0, ""}, "错误码 77", "证书"},
    };
    // Each failure message includes the fail code and HTTP status with the text, so a failing row
    // can be found in the table.
    for (const auto& c : cases) {
        const std::string text = DownloadFailureText(c.failure);
        EXPECT_NE(text.find(c.expected), std::string::npos)
            << c.failure.failCode << "/" << c.failure.httpStatus << ": " << text;
        EXPECT_EQ(text.find(c.notExpected), std::string::npos)
            << c.failure.failCode << "/" << c.failure.httpStatus << ": " << text;
    }
}

// The file server's own error code, read from its refusal, says more than the
// status and decides whether another address can help.
TEST(DownloadFailureText, TheServersErrorCodeSaysWhatToDo) {
    // The expected kind is what decides whether another address can help. For example, with fail
    // code 22 and status 403, service error 31326 gives kShortBlock, 31045 gives kSignedOut, and 0
    // falls back to kAddressExpired.
    const struct {
        std::int32_t failCode;
        int status;
        int serviceError;
        FailureKind kind;
        const char* expected;  // part of the text
    } cases[] = {
        {22, 403, 31360, FailureKind::kAddressExpired, "已过期 (错误码 31360)"},
        {22, 403, 31064, FailureKind::kAddressExpired, "已过期 (错误码 31064)"},
        {22, 403, 0, FailureKind::kAddressExpired, "已过期或被拒绝"},
        {22, 410, 0, FailureKind::kAddressExpired, "HTTP 410"},
        {22, 403, 31326, FailureKind::kShortBlock, "稍后再试"},
        {22, 403, 31626, FailureKind::kShortBlock, "user is not authorized"},
        {22, 403, 31045, FailureKind::kSignedOut, "corvane-cli login"},
        {22, 403, 31066, FailureKind::kFileGone, "corvane-cli resolve"},
        {22, 403, 9013, FailureKind::kAccountBlocked, "已被服务方限制"},
        {3, 404, 0, FailureKind::kFinal, "没有这个文件"},
        {22, 500, 0, FailureKind::kFinal, "HTTP 500"},
        {6, 0, 0, FailureKind::kConnectionLost, "网络错误"},
        {2, 0, 0, FailureKind::kConnectionLost, "超时"},
        {9, 0, 0, FailureKind::kFinal, "磁盘空间不足"},
    };
    for (const auto& c : cases) {
        // Unlike the first table, this one also sets the service error, the fifth member; the
        // first table's rows leave it at its default.
        DownloadFailure failure{c.failCode, "/d", c.status, "", c.serviceError};
        const std::string text = DownloadFailureText(failure);
        EXPECT_EQ(ClassifyDownloadFailure(failure), c.kind) << c.serviceError << ": " << text;
        EXPECT_NE(text.find(c.expected), std::string::npos) << c.serviceError << ": " << text;
    }
}

// With fail code 1, classification depends on the error text. A refused connection counts as lost,
// while certificate trouble or an empty text counts as final, so retrying elsewhere is not
// attempted.
TEST(DownloadFailureText, AnUnreachableServerIsALostConnectionButABadCertificateIsNot) {
    EXPECT_EQ(ClassifyDownloadFailure({1, "/d", 0, "Connection refused", 0}),
              FailureKind::kConnectionLost);
    EXPECT_EQ(ClassifyDownloadFailure({1, "/d", 0, "SSL certificate problem", 0}),
              FailureKind::kFinal);
    EXPECT_EQ(ClassifyDownloadFailure({1, "/d", 0, "", 0}), FailureKind::kFinal);
}

TEST(ServiceErrorOf, ReadsTheCodeAsNumberOrDigits) {
    const struct {
        const char* body;
        int code;
    } cases[] = {
        {R"({"error_code":31360,"error_msg":"expire time out error"})", 31360},
        {R"({"error_code":"31064"})", 31064},
        {R"({"errno":9013})", 9013},
        {R"({"error_code":"x1"})", 0},
        {"{", 0},
        {"", 0},
        {"<html>403 Forbidden</html>", 0},
        {"[31360]", 0},
    };
    // The code is read from error_code or errno, either as a number or as a string of digits. Any
    // other form gives 0: a non-digit string, broken JSON, an empty body, HTML or a JSON array.
    for (const auto& c : cases) EXPECT_EQ(ServiceErrorOf(c.body), c.code) << c.body;
}

}  // namespace
}  // namespace corvane
