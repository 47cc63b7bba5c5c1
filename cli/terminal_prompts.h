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
    // up to date on one line; elsewhere it is not printed.
    TerminalPrompts(std::string captchaFolder, bool liveProgress);

    void ShowStatus(const std::string& message) override;
    void SetStatusText(const std::string& text) override;
    std::string PromptPassword() override;
    std::string PromptCaptcha(ShareSession& session) override;
    void ShowWarning(const std::string& text) override;
    void WaitResponsive(int milliseconds) override;
    void ShowLinkProgress(int position, int last) override;

private:
    // Ends the progress line before anything else is written.
    void EndProgressLine();

    std::string captchaFolder_;
    bool liveProgress_ = false;
    bool progressShown_ = false;
};

// Asks the question on stderr and reads one line of stdin; without echo when
// stdin is a terminal and hidden is set. Empty at end of input.
std::string ReadAnswer(const std::string& question, bool hidden);

}  // namespace corvane::cli
