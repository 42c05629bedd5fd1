// A child process for tests that run the real program (or Xvfb): started with posix_spawn
// (no shell), its output collected by a reader thread, stopped by its own pid only.
//
//   testing::Process app({zorvane, "--browser", "--data-dir", dir}, testing::child_env({{"DISPLAY", ""}}));
//   ASSERT_TRUE(app.wait_for_output("Zorvane is running at", 30s));
//   app.signal(SIGTERM);
//   EXPECT_EQ(app.wait_exit(10s), 0);
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace zv::testing {

/// This process's environment with `changes` applied; an empty value removes the variable.
inline std::vector<std::string> child_env(const std::map<std::string, std::string>& changes) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const auto name = entry.substr(0, entry.find('='));
        if (!changes.contains(name)) env.push_back(entry);
    }
    for (const auto& [name, value] : changes)
        if (!value.empty()) env.push_back(name + "=" + value);
    return env;
}

class Process {
public:
    /// Starts `argv` with `env`. Standard output and error are collected together unless
    /// `separate_stderr`; extra_fd_out, when given, receives a pipe's read end that the
    /// child sees as descriptor 3 (for Xvfb's -displayfd).
    Process(const std::vector<std::string>& argv, const std::vector<std::string>& env, int* extra_fd_out = nullptr) {
        int out[2], err[2], extra[2] = {-1, -1};
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        if (extra_fd_out && ::pipe2(extra, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        if (extra_fd_out) posix_spawn_file_actions_adddup2(&actions, extra[1], 3);
        std::vector<char*> args, envp;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        const int rc = ::posix_spawnp(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        if (extra_fd_out) {
            ::close(extra[1]);
            *extra_fd_out = extra[0];
        }
        if (rc != 0) {
            ::close(out[0]);
            ::close(err[0]);
            pid_ = -1;
            throw std::runtime_error("cannot start " + argv[0]);
        }
        if (::pipe2(stop_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        reader_ = std::thread([this, o = out[0], e = err[0]] { read_output(o, e); });
    }

    ~Process() {
        if (pid_ > 0 && !exit_code_) {
            ::kill(pid_, SIGKILL);  // Our own child, by its pid.
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        stop_reader();
        ::close(stop_[0]);
        ::close(stop_[1]);
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    [[nodiscard]] pid_t pid() const { return pid_; }

    void signal(int sig) {
        if (pid_ > 0 && !exit_code_) ::kill(pid_, sig);
    }

    /// Exit status (128 + signal for a signal), or nothing when still running after `timeout`.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!exit_code_) {
            int status = 0;
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        stop_reader();
        return exit_code_;
    }

    /// True once the collected output contains `needle`.
    bool wait_for_output(const std::string& needle, std::chrono::milliseconds timeout, bool from_stderr = false) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            return (from_stderr ? stderr_ : stdout_).find(needle) != std::string::npos || closed_;
        }) && (from_stderr ? stderr_ : stdout_).find(needle) != std::string::npos;
    }

    [[nodiscard]] std::string out() const {
        std::lock_guard lock(mutex_);
        return stdout_;
    }
    [[nodiscard]] std::string err() const {
        std::lock_guard lock(mutex_);
        return stderr_;
    }

private:
    // The child's own children (the web view's processes) may hold its pipes a little
    // longer; what they still say within a grace period is kept.
    void stop_reader() {
        if (!reader_.joinable()) return;
        {
            std::unique_lock lock(mutex_);
            changed_.wait_for(lock, std::chrono::seconds(3), [&] { return closed_; });
        }
        const char byte = 0;
        [[maybe_unused]] auto n = ::write(stop_[1], &byte, 1);
        reader_.join();
    }

    void read_output(int out_fd, int err_fd) {
        pollfd fds[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        int open = 2;
        while (open > 0) {
            if (::poll(fds, 3, -1) < 0) break;
            if (fds[2].revents != 0) break;
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || fds[i].revents == 0) continue;
                char buffer[4096];
                const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n <= 0) {
                    ::close(fds[i].fd);
                    fds[i].fd = -1;
                    --open;
                    continue;
                }
                std::lock_guard lock(mutex_);
                (i == 0 ? stdout_ : stderr_).append(buffer, static_cast<std::size_t>(n));
                changed_.notify_all();
            }
        }
        for (int i = 0; i < 2; ++i)
            if (fds[i].fd >= 0) ::close(fds[i].fd);
        std::lock_guard lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }

    pid_t pid_ = -1;
    std::optional<int> exit_code_;
    int stop_[2] = {-1, -1};
    std::thread reader_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string stdout_, stderr_;
    bool closed_ = false;
};

/// The program under test (the build passes its path in ZORVANE_BIN).
inline std::string zorvane_binary() {
    const char* bin = std::getenv("ZORVANE_BIN");
    if (!bin || !*bin) throw std::runtime_error("ZORVANE_BIN is not set");
    return bin;
}

}  // namespace zv::testing
