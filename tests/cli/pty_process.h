#pragma once

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace corvane::testing {

// A program run on a pseudo-terminal, as a user at a terminal runs it: its
// stdin, stdout and stderr are the terminal, and what it writes there
// (echoed input included) is collected.
class PtyProcess {
public:
    // columns: the terminal's width (0: the system's default).
    explicit PtyProcess(const std::vector<std::string>& argv, unsigned short columns = 0) {
        winsize size{};
        size.ws_row = 24;
        size.ws_col = columns;
        // Made before the fork: the child may only make async-signal-safe
        // calls, or it can hang on an allocator lock another thread of this
        // process (a local server's) held when it forked.
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        pid_ = ::forkpty(&master_, nullptr, nullptr, columns > 0 ? &size : nullptr);
        if (pid_ == 0) {
            // A clean start, as a shell gives its commands: the test runner
            // may have blocked or ignored job-control signals.
            sigset_t none;
            ::sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            for (int signal : {SIGINT, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU, SIGWINCH})
                ::signal(signal, SIG_DFL);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
    }
    ~PtyProcess() {
        if (pid_ > 0 && code_ == kRunning) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) ::close(master_);
    }
    PtyProcess(const PtyProcess&) = delete;
    PtyProcess& operator=(const PtyProcess&) = delete;

    bool Started() const { return pid_ > 0 && master_ >= 0; }

    // Collects output until it holds `text` at or after `from` (true) or the
    // time is up or the terminal closed (false).
    bool ReadUntil(const std::string& text, std::chrono::seconds timeout, std::size_t from = 0) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (output_.find(text, from) == std::string::npos) {
            if (!ReadSome(deadline)) return false;
        }
        return true;
    }

    // Types a line as a user does: the Enter key sends a carriage return.
    void TypeLine(const std::string& line) {
        const std::string keys = line + "\r";
        (void)!::write(master_, keys.data(), keys.size());
    }

    // Sends keys as typed, control characters included ("\x03" is Ctrl-C).
    void Type(const std::string& keys) { (void)!::write(master_, keys.data(), keys.size()); }

    void Signal(int signal) { ::kill(pid_, signal); }

    // Whether the terminal echoes what is typed (its settings outlive the
    // program while the test holds the terminal).
    bool Echoes() const {
        termios settings{};
        return ::tcgetattr(master_, &settings) == 0 && (settings.c_lflag & ECHO) != 0;
    }

    // Collects output until the program ends, then reaps it: its exit code,
    // or -1 on time-out (the program is killed).
    int Wait(std::chrono::seconds timeout = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (ReadSome(deadline)) {
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            code_ = -1;
            return code_;
        }
        int status = 0;
        ::waitpid(pid_, &status, 0);
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return code_;
    }

    // True when the program closed its terminal (ended) within the time.
    bool EndsWithin(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (ReadSome(deadline)) {
        }
        return std::chrono::steady_clock::now() < deadline;
    }

    const std::string& Output() const { return output_; }

private:
    static constexpr int kRunning = -1000;

    // False once the terminal closed (the program ended) or the time is up.
    bool ReadSome(std::chrono::steady_clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd fd{master_, POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return false;
        char buffer[4096];
        const ssize_t n = ::read(master_, buffer, sizeof(buffer));
        if (n <= 0) return false;  // EIO: the last holder of the terminal closed it
        output_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int master_ = -1;
    int code_ = kRunning;
    std::string output_;
};

}  // namespace corvane::testing
