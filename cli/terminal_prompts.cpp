#include "cli/terminal_prompts.h"

#include <bsd/readpassphrase.h>
#include <signal.h>
#include <unistd.h>
#include <cstring>

#include <algorithm>
#include <atomic>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "cli/progress_display.h"
#include "cli/terminal_picture.h"
#include "share/share_session.h"

namespace corvane::cli {
namespace {

// The captcha picture on a terminal: at most this many columns and rows.
constexpr int kPictureColumns = 60;
constexpr int kPictureRows = 12;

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

// The answer that fetches a new captcha picture.
constexpr const char* kNewPicture = "r";
// The longest answer read from a terminal.
constexpr std::size_t kAnswerSize = 1024;

std::atomic<int> caughtSignal{0};

extern "C" void OnQuestionSignal(int signal) {
    caughtSignal = signal;
}

// While a question is asked, Ctrl-C and SIGTERM are taken as "give up":
// readpassphrase restores the terminal, then raises them again, here.
class QuestionSignals {
public:
    QuestionSignals() {
        caughtSignal = 0;
        struct sigaction action {};
        action.sa_handler = OnQuestionSignal;
        ::sigemptyset(&action.sa_mask);
        ::sigaction(SIGINT, &action, &previousInt_);
        ::sigaction(SIGTERM, &action, &previousTerm_);
    }
    ~QuestionSignals() {
        ::sigaction(SIGINT, &previousInt_, nullptr);
        ::sigaction(SIGTERM, &previousTerm_, nullptr);
    }
    QuestionSignals(const QuestionSignals&) = delete;
    QuestionSignals& operator=(const QuestionSignals&) = delete;

private:
    struct sigaction previousInt_ {};
    struct sigaction previousTerm_ {};
};

}  // namespace

std::string ReadAnswer(const std::string& question, bool hidden, bool& interrupted) {
    std::string line;
    if (::isatty(STDIN_FILENO) != 0) {
        QuestionSignals signals;
        std::cerr << std::flush;
        char buffer[kAnswerSize];
        const char* answer = ::readpassphrase(question.c_str(), buffer, sizeof(buffer),
                                              hidden ? RPP_ECHO_OFF : RPP_ECHO_ON);
        if (answer != nullptr) line = answer;
        ::explicit_bzero(buffer, sizeof(buffer));
        if (caughtSignal != 0) {
            interrupted = true;
            line.clear();
        }
        return line;
    }
    std::cerr << question << std::flush;
    if (!std::getline(std::cin, line)) line.clear();
    // A piped answer is not echoed: end the question's line ourselves.
    std::cerr << "\n";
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

std::string TerminalPrompts::Ask(const std::string& question, bool hidden) {
    if (interrupted_) return {};
    return ReadAnswer(question, hidden, interrupted_);
}

std::string TerminalPrompts::PromptPassword() {
    EndProgressLine();
    return Ask("请输入提取密码: ", true);
}

void TerminalPrompts::ShowCaptcha(ShareSession& session) {
    std::string image;
    std::string errorText;
    if (!FetchCaptchaImage(session, image, errorText)) {
        std::cerr << "验证码获取失败 (" << errorText << ")\n";
        return;
    }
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
    if (!liveProgress_) return;
    std::string drawError;
    const std::string drawn =
        DrawPicture(image, std::min(TerminalWidth() - 1, kPictureColumns), kPictureRows, drawError);
    if (drawn.empty())
        std::cerr << "验证码图片无法显示 (" << drawError << ")\n";
    else
        std::cerr << drawn;
}

std::string TerminalPrompts::PromptCaptcha(ShareSession& session) {
    EndProgressLine();
    for (;;) {
        ShowCaptcha(session);
        const std::string answer =
            Ask(liveProgress_ ? "请输入验证码 (r 换一张): " : "请输入验证码: ", false);
        if (answer != kNewPicture) return answer;
    }
}

void TerminalPrompts::ShowWarning(const std::string& text) {
    EndProgressLine();
    std::cerr << "提示: " << WithoutCarriageReturns(text) << std::endl;
}

void TerminalPrompts::WaitResponsive(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace corvane::cli
