#include "download/failure_text.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

// Each failure the user can meet, and the words that must tell it apart.
TEST(DownloadFailureText, SaysWhatHappenedAndWhatToDo) {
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
    for (const auto& c : cases) {
        const std::string text = DownloadFailureText(c.failure);
        EXPECT_NE(text.find(c.expected), std::string::npos)
            << c.failure.failCode << "/" << c.failure.httpStatus << ": " << text;
        EXPECT_EQ(text.find(c.notExpected), std::string::npos)
            << c.failure.failCode << "/" << c.failure.httpStatus << ": " << text;
    }
}

}  // namespace
}  // namespace corvane
