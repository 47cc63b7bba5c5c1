#pragma once

#include <string>

#include "app/parse_command.h"

namespace corvane::cli {

// The parse command's prompts on a terminal or a pipe: status lines and
// questions on stderr, answers one line each from stdin. End of input or an
// empty line closes a prompt.
class TerminalPrompts : public ParsePrompts {
public:
    // Captcha pictures are written into captchaFolder.
    // On a terminal (liveProgress) the position of the link requests is kept
    // up to date on one line, elsewhere it is not printed; and a captcha's
    // picture is also drawn there.
    TerminalPrompts(std::string captchaFolder, bool liveProgress);

    // True once the user interrupted a question (Ctrl-C, SIGTERM): the
    // prompt was closed and the run should end with kExitInterrupted.
    bool Interrupted() const { return interrupted_; }

    void ShowStatus(const std::string& message) override;
    void SetStatusText(const std::string& text) override;
    std::string PromptPassword() override;
    std::string PromptCaptcha(ShareSession& session, CaptchaKind kind) override;
    void ShowWarning(const std::string& text) override;
    void WaitResponsive(int milliseconds) override;
    void ShowLinkProgress(int position, int last) override;

private:
    // Ends the progress line before anything else is written, and writes a
    // held round status.
    void EndProgressLine();
    // Fetches a captcha picture, writes it to a file and, on a terminal,
    // draws it there.
    void ShowCaptcha(ShareSession& session, CaptchaKind kind);
    std::string Ask(const std::string& question, bool hidden);

    std::string captchaFolder_;
    bool liveProgress_ = false;
    bool progressShown_ = false;
    bool interrupted_ = false;
    // "正在解析第N个文件" is written only once the round goes on without a
    // question: before one it would claim files are resolved that are not.
    std::string heldStatus_;
};

// Asks the question and reads one line. On a terminal (/dev/tty): without
// echo when hidden is set, and Ctrl-C, SIGTERM and Ctrl-Z, whenever they
// come, restore the terminal (Ctrl-Z asks again after fg); `interrupted` is
// set for the first two. Elsewhere the question goes to stderr and the
// line comes from stdin. Empty at end of input.
std::string ReadAnswer(const std::string& question, bool hidden, bool& interrupted);

}  // namespace corvane::cli
