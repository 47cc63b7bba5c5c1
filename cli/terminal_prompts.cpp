#include "cli/terminal_prompts.h"

#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "share/share_session.h"

namespace corvane::cli {
namespace {

// The picture's own format decides the file's ending, so viewers open it.
std::string PictureExtension(const std::string& bytes) {
    if (bytes.rfind("\x89PNG", 0) == 0) return ".png";
    if (bytes.rfind("\xFF\xD8", 0) == 0) return ".jpg";
    if (bytes.rfind("GIF8", 0) == 0) return ".gif";
    return ".img";
}

std::string WithoutCarriageReturns(std::string text) {
    std::string out;
    for (char c : text)
        if (c != '\r') out += c;
    return out;
}

class EchoOff {
public:
    EchoOff() {
        if (::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved_) == 0) {
            termios quiet = saved_;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            active_ = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
        }
    }
    ~EchoOff() {
        if (active_) {
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
            std::cerr << "\n";
        }
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    termios saved_{};
    bool active_ = false;
};

}  // namespace

std::string ReadAnswer(const std::string& question, bool hidden) {
    std::string line;
    {
        // Echo goes off before the question shows: whatever the user types
        // once it is there is neither echoed nor flushed away.
        std::unique_ptr<EchoOff> quiet;
        if (hidden) quiet = std::make_unique<EchoOff>();
        std::cerr << question << std::flush;
        if (!std::getline(std::cin, line)) line.clear();
    }
    // A piped answer is not echoed: end the question's line ourselves.
    if (!::isatty(STDIN_FILENO)) std::cerr << "\n";
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

TerminalPrompts::TerminalPrompts(std::string captchaFolder, bool liveProgress)
    : captchaFolder_(std::move(captchaFolder)), liveProgress_(liveProgress) {}

void TerminalPrompts::ShowStatus(const std::string& message) {
    EndProgressLine();
    std::cerr << "当前状态:" << message << std::endl;
}

void TerminalPrompts::SetStatusText(const std::string& text) {
    EndProgressLine();
    std::cerr << text << std::endl;
}

void TerminalPrompts::ShowLinkProgress(int position, int /*last*/) {
    if (!liveProgress_) return;
    progressShown_ = true;
    // Back to the line's start and clear it: the position is redrawn in place.
    std::cerr << "\r\x1b[K当前状态:正在解析第" << position << "个文件" << std::flush;
}

void TerminalPrompts::EndProgressLine() {
    if (!progressShown_) return;
    progressShown_ = false;
    std::cerr << "\r\x1b[K";
}

std::string TerminalPrompts::PromptPassword() {
    EndProgressLine();
    return ReadAnswer("请输入提取密码: ", true);
}

std::string TerminalPrompts::PromptCaptcha(ShareSession& session) {
    EndProgressLine();
    std::string image;
    std::string errorText;
    if (FetchCaptchaImage(session, image, errorText)) {
        std::error_code ec;
        std::filesystem::create_directories(captchaFolder_, ec);
        const std::string path = captchaFolder_ + "/captcha" + PictureExtension(image);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(image.data(), static_cast<std::streamsize>(image.size()));
        out.close();
        if (out)
            std::cerr << "验证码图片: " << path << "\n";
        else
            std::cerr << "验证码图片无法写入: " << path << "\n";
    } else {
        std::cerr << "验证码获取失败 (" << errorText << ")\n";
    }
    return ReadAnswer("请输入验证码: ", false);
}

void TerminalPrompts::ShowWarning(const std::string& text) {
    EndProgressLine();
    std::cerr << "提示: " << WithoutCarriageReturns(text) << std::endl;
}

void TerminalPrompts::WaitResponsive(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace corvane::cli
