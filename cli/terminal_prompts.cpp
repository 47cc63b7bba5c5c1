#include "cli/terminal_prompts.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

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
// The longest answer read from a terminal: a whole browser "Cookie:" header
// pasted at login fits (a terminal's line holds at most 4095 characters).
constexpr std::size_t kAnswerSize = 4096;

std::atomic<int> caughtSignal{0};

extern "C" void OnQuestionSignal(int signal) {
    caughtSignal = signal;
}

void WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

// While a question waits on a terminal, Ctrl-C and SIGTERM give up and
// Ctrl-Z stops the program. They stay blocked except inside ppoll, which
// unblocks them only while it waits: one that comes at any moment, even
// between the prompt and the wait, ends the wait (a handler that merely runs
// before a blocking read would leave the read waiting for a key).
class QuestionSignals {
public:
    QuestionSignals() {
        caughtSignal = 0;
        sigset_t blocked;
        ::sigemptyset(&blocked);
        for (int signal : kSignals) ::sigaddset(&blocked, signal);
        ::sigprocmask(SIG_BLOCK, &blocked, &previousMask_);
        waitMask_ = previousMask_;
        for (int signal : kSignals) ::sigdelset(&waitMask_, signal);
        struct sigaction action {};
        action.sa_handler = OnQuestionSignal;
        ::sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < std::size(kSignals); ++i)
            ::sigaction(kSignals[i], &action, &previous_[i]);
    }
    ~QuestionSignals() {
        for (std::size_t i = 0; i < std::size(kSignals); ++i)
            ::sigaction(kSignals[i], &previous_[i], nullptr);
        ::sigprocmask(SIG_SETMASK, &previousMask_, nullptr);
    }
    QuestionSignals(const QuestionSignals&) = delete;
    QuestionSignals& operator=(const QuestionSignals&) = delete;

    const sigset_t& WaitMask() const { return waitMask_; }
    // Ctrl-Z: stops the program as the shell expects (the terminal already
    // restored); back in the foreground, the question is asked again.
    void StopHere() {
        struct sigaction stop {};
        stop.sa_handler = SIG_DFL;
        ::sigemptyset(&stop.sa_mask);
        struct sigaction mine {};
        ::sigaction(SIGTSTP, &stop, &mine);
        ::raise(SIGTSTP);
        sigset_t tstp;
        ::sigemptyset(&tstp);
        ::sigaddset(&tstp, SIGTSTP);
        ::sigprocmask(SIG_UNBLOCK, &tstp, nullptr);  // the stop happens here
        ::sigprocmask(SIG_BLOCK, &tstp, nullptr);
        ::sigaction(SIGTSTP, &mine, nullptr);
        caughtSignal = 0;
    }

private:
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGTSTP};
    sigset_t previousMask_{};
    sigset_t waitMask_{};
    struct sigaction previous_[std::size(kSignals)]{};
};

// One line from the terminal, without echo when hidden. Empty with
// interrupted set on Ctrl-C or SIGTERM; the terminal is as it was either way.
std::string AskTerminal(const std::string& question, bool hidden, bool& interrupted) {
    const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    const int in = tty >= 0 ? tty : STDIN_FILENO;
    const int out = tty >= 0 ? tty : STDERR_FILENO;
    QuestionSignals signals;
    std::string line;
    for (;;) {
        termios saved{};
        const bool quiet = hidden && ::tcgetattr(in, &saved) == 0;
        if (quiet) {
            termios noEcho = saved;
            noEcho.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
            ::tcsetattr(in, TCSAFLUSH, &noEcho);
        }
        WriteAll(out, question);
        line.clear();
        bool ended = false;
        while (!ended && caughtSignal == 0) {
            pollfd ready{in, POLLIN, 0};
            if (::ppoll(&ready, 1, nullptr, &signals.WaitMask()) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            char buffer[256];
            const ssize_t n = ::read(in, buffer, sizeof buffer);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) break;  // end of input
            for (ssize_t i = 0; i < n && !ended; ++i) {
                if (buffer[i] == '\n' || buffer[i] == '\r')
                    ended = true;
                else if (line.size() < kAnswerSize - 1)
                    line += buffer[i];
            }
            ::explicit_bzero(buffer, sizeof buffer);
        }
        if (quiet) ::tcsetattr(in, TCSAFLUSH, &saved);
        WriteAll(out, "\n");
        if (caughtSignal == SIGTSTP) {
            ::explicit_bzero(line.data(), line.size());
            signals.StopHere();
            continue;
        }
        if (caughtSignal != 0) {
            interrupted = true;
            ::explicit_bzero(line.data(), line.size());
            line.clear();
        }
        break;
    }
    if (tty >= 0) ::close(tty);
    return line;
}

}  // namespace

std::string ReadAnswer(const std::string& question, bool hidden, bool& interrupted) {
    std::string line;
    if (::isatty(STDIN_FILENO) != 0) {
        std::cerr << std::flush;
        return AskTerminal(question, hidden, interrupted);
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
    if (message.starts_with("正在解析第")) {
        heldStatus_ = message;
        return;
    }
    std::cerr << "当前状态:" << message << std::endl;
}

void TerminalPrompts::SetStatusText(const std::string& text) {
    EndProgressLine();
    std::cerr << text << std::endl;
}

void TerminalPrompts::ShowLinkProgress(int position, int /*last*/) {
    if (!progressShown_) EndProgressLine();
    if (!liveProgress_) return;
    progressShown_ = true;
    // Back to the line's start and clear it: the position is redrawn in place.
    std::cerr << "\r\x1b[K当前状态:正在解析第" << position << "个文件" << std::flush;
}

void TerminalPrompts::EndProgressLine() {
    if (progressShown_) {
        progressShown_ = false;
        std::cerr << "\r\x1b[K";
    }
    if (!heldStatus_.empty()) {
        std::cerr << "当前状态:" << heldStatus_ << std::endl;
        heldStatus_.clear();
    }
}

std::string TerminalPrompts::Ask(const std::string& question, bool hidden) {
    if (interrupted_) return {};
    return ReadAnswer(question, hidden, interrupted_);
}

std::string TerminalPrompts::PromptPassword() {
    heldStatus_.clear();
    EndProgressLine();
    return Ask("请输入提取密码: ", true);
}

void TerminalPrompts::ShowCaptcha(ShareSession& session, CaptchaKind kind) {
    std::string image;
    std::string errorText;
    if (!FetchCaptchaImage(session, image, errorText, kind)) {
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

std::string TerminalPrompts::PromptCaptcha(ShareSession& session, CaptchaKind kind) {
    heldStatus_.clear();
    EndProgressLine();
    // The access step's captcha guards the share itself: said so, as the
    // service's page does.
    const std::string question = kind == CaptchaKind::kAccess ? "请输入访问验证码" : "请输入验证码";
    for (;;) {
        ShowCaptcha(session, kind);
        const std::string answer = Ask(question + (liveProgress_ ? " (r 换一张): " : ": "), false);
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
