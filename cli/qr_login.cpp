/*
 * Runs the QR-code sign-in from the terminal. RunQrLogin copies the account and wait settings from
 * the CLI context and gives SignInByQr three hooks. One draws each new code as half blocks on a
 * live terminal and writes it as a PNG into the data folder, one prints each stage, and one
 * reports whether Ctrl-C or SIGTERM came. StopSignals holds those two signals only while
 * SignInByQr runs; afterwards the picture is removed, whatever the outcome, and the outcome
 * becomes the exit code.
 */
#include "cli/qr_login.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <iostream>

#include "account/account_store.h"
#include "account/qr_sign_in.h"
#include "app/qr_code.h"
#include "cli/arguments.h"
#include "cli/progress_display.h"
#include "support/http_request.h"

namespace corvane::cli {
namespace {

constexpr int kPngScale = 8;

// Set by the signal handler and read by the cancelled hook; each StopSignals resets it, so a
// signal from an earlier wait cancels nothing.
std::atomic<bool> stopRequested{false};

extern "C" void OnStopSignal(int) {
    stopRequested = true;
}

// Ctrl-C and SIGTERM set a flag the wait asks; the old handlers come back
// at the end, whatever way it ends.
class StopSignals {
public:
    StopSignals() {
        stopRequested = false;
        struct sigaction action {};
        // sa_flags stays 0: without SA_RESTART, an interrupted system call returns EINTR instead
        // of resuming.
        action.sa_handler = OnStopSignal;
        ::sigemptyset(&action.sa_mask);
        ::sigaction(SIGINT, &action, &previousInt_);
        ::sigaction(SIGTERM, &action, &previousTerm_);
    }
    ~StopSignals() {
        ::sigaction(SIGINT, &previousInt_, nullptr);
        ::sigaction(SIGTERM, &previousTerm_, nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    struct sigaction previousInt_ {};
    struct sigaction previousTerm_ {};
};

// The code's picture, readable only by its owner: whoever holds it could
// scan it first.
bool WritePicture(const std::string& path, const std::string& png) {
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    ::fchmod(fd, 0600);
    std::size_t done = 0;
    while (done < png.size()) {
        const ssize_t n = ::write(fd, png.data() + done, png.size() - done);
        // A failed or empty write ends the loop; the size check below then reports it.
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    // True only when every byte was written and the file closed without error.
    return ::close(fd) == 0 && done == png.size();
}

const char* StageText(QrStage stage, bool drawn) {
    switch (stage) {
        case QrStage::kWaiting:
            // The wording depends on whether the code was drawn above or exists only as the
            // picture.
            return drawn ? "等待扫描: 请用手机百度网盘 App 扫描上面的二维码"
                         : "等待扫描: 请用手机百度网盘 App 扫描二维码图片";
        case QrStage::kScanned:
            return "已扫描, 请在手机上确认";
        case QrStage::kRefreshing:
            return "已过期, 正在刷新";
        case QrStage::kSignedIn:
            return "已登录";
    }
    // Reached only for a value outside the listed stages.
    return "";
}

}  // namespace

int RunQrLogin(const CliContext& context, int waitSeconds) {
    AccountConfig config;
    config.apiBaseUrl = context.settings.apiBaseUrl;
    config.passportBaseUrl = context.settings.passportBaseUrl;
    config.timeoutSeconds = context.settings.stallTimeoutSeconds;
    QrSignInOptions options;
    options.wait = std::chrono::seconds(waitSeconds);
    options.checkFolder = context.settings.saveFolder;

    const bool terminal = LiveTerminal();
    std::error_code ec;
    // Errors are ignored here; an unusable folder shows up as the picture failing to be written.
    std::filesystem::create_directories(context.folders.dataDir, ec);
    const std::string picture = context.folders.dataDir + "/qr-login.png";

    QrSignInHooks hooks;
    hooks.showCode = [&](const QrTicket& ticket) {
        const std::optional<QrMatrix> matrix = EncodeQr(ticket.text);
        if (!matrix) {
            std::cerr << "二维码无法生成\n";
            return;
        }
        // Half blocks only on a live terminal; the picture file is written either way.
        if (terminal) std::cerr << "\n" << QrHalfBlocks(*matrix);
        if (WritePicture(picture, QrPng(*matrix, kPngScale)))
            std::cerr << "二维码图片: " << picture << "\n";
        else
            std::cerr << "二维码图片无法写入: " << picture << "\n";
    };
    hooks.showStage = [terminal](QrStage stage, const std::string&) {
        // The signed-in stage prints nothing here, since the final line with the username follows.
        if (stage != QrStage::kSignedIn) std::cerr << StageText(stage, terminal) << std::endl;
    };
    hooks.cancelled = [] { return stopRequested.load(); };

    HttpClient http;
    const AccountStore store(AccountStore::PathIn(context.folders.dataDir));
    QrSignInResult result;
    {
        // The block limits the signal handlers to the sign-in itself.
        StopSignals signals;
        result = SignInByQr(http, config, options, hooks, store);
    }
    // The error-code overload, so a picture never written throws nothing.
    std::filesystem::remove(picture, ec);
    if (result.outcome == QrOutcome::kCancelled) {
        std::cerr << "\n" << result.message << std::endl;
        return kExitInterrupted;
    }
    if (!result.Ok()) {
        PrintError("登录失败: " + result.message);
        return kExitFailed;
    }
    std::cout << "已登录: " << result.username << std::endl;
    return kExitOk;
}

}  // namespace corvane::cli
