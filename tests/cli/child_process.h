#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace corvane::testing {

// A program run as a child with its stdin fed from a text and its stdout and
// stderr collected.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const std::string& input) {
        int in[2], out[2], err[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
            ::pipe2(err, O_CLOEXEC) != 0)
            return;
        // Made before the fork: the child may only make async-signal-safe
        // calls, or it can hang on an allocator lock another thread of this
        // process (a local server's) held when it forked.
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        // The inputs are small: they fit the pipe's buffer.
        if (!input.empty()) (void)!::write(in[1], input.data(), input.size());
        ::close(in[1]);
        out_ = out[0];
        err_ = err[0];
    }
    ~ChildProcess() {
        if (pid_ > 0 && code_ == kRunning) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
        if (err_ >= 0) ::close(err_);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void Signal(int signal) const { ::kill(pid_, signal); }
    pid_t Pid() const { return pid_; }

    // Reads until both streams end, then reaps the child. -1 on time-out
    // (the child is killed).
    int Wait(std::chrono::seconds timeout = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (out_ >= 0 || err_ >= 0) {
            pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || ::poll(fds, 2, static_cast<int>(left.count())) <= 0) {
                ::kill(pid_, SIGKILL);
                break;
            }
            Drain(fds[0], out_, stdout_);
            Drain(fds[1], err_, stderr_);
        }
        int status = 0;
        ::waitpid(pid_, &status, 0);
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return code_;
    }

    const std::string& Out() const { return stdout_; }
    const std::string& Err() const { return stderr_; }

private:
    static constexpr int kRunning = -2;

    static void Drain(const pollfd& fd, int& handle, std::string& into) {
        if (handle < 0 || fd.revents == 0) return;
        char buffer[4096];
        const ssize_t got = ::read(handle, buffer, sizeof(buffer));
        if (got > 0) {
            into.append(buffer, static_cast<std::size_t>(got));
        } else {
            ::close(handle);
            handle = -1;
        }
    }

    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    int code_ = kRunning;
    std::string stdout_, stderr_;
};

}  // namespace corvane::testing
