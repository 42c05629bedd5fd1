// A TLS server on loopback for the client tests, since the program itself serves no TLS:
// `openssl s_server` with a fresh self-signed certificate for "localhost", answering GET
// requests with its status page. Started with posix_spawn (no shell), stopped by its own pid.
//
//   auto peer = TlsPeer::start(dir.path());
//   if (!peer) GTEST_SKIP() << "openssl is not installed";
//   client.request({.url = "https://localhost:" + std::to_string(peer->port()) + "/"}, ...);
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace zv::testing {

class TlsPeer {
public:
    /// Makes the certificate in `dir` and starts the server; nothing when openssl is missing
    /// or does not start.
    static std::unique_ptr<TlsPeer> start(const std::filesystem::path& dir) {
        const auto cert = (dir / "cert.pem").string();
        const auto key = (dir / "key.pem").string();
        if (run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                 "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=localhost", "-addext",
                 "subjectAltName=DNS:localhost"}) != 0)
            return nullptr;
        auto peer = std::unique_ptr<TlsPeer>(new TlsPeer(cert));
        if (!peer->launch({"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", cert, "-key", key, "-www"}))
            return nullptr;
        return peer;
    }

    ~TlsPeer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (out_ >= 0) ::close(out_);
    }
    TlsPeer(const TlsPeer&) = delete;
    TlsPeer& operator=(const TlsPeer&) = delete;

    [[nodiscard]] std::uint16_t port() const { return port_; }
    /// The self-signed certificate, for a client told to trust it.
    [[nodiscard]] const std::string& certificate() const { return cert_; }

private:
    explicit TlsPeer(std::string cert) : cert_(std::move(cert)) {}

    static pid_t spawn(const std::vector<std::string>& argv, int stdout_fd) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (stdout_fd >= 0)
            posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
        else
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        pid_t pid = -1;
        if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    static int run(const std::vector<std::string>& argv) {
        const pid_t pid = spawn(argv, -1);
        if (pid < 0) return -1;
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    /// Starts the server and reads its "ACCEPT 127.0.0.1:<port>" line.
    bool launch(const std::vector<std::string>& argv) {
        int pipe_fds[2];
        if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
        pid_ = spawn(argv, pipe_fds[1]);
        ::close(pipe_fds[1]);
        out_ = pipe_fds[0];
        if (pid_ < 0) return false;
        std::string seen;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0) continue;
            char buf[256];
            const ssize_t n = ::read(out_, buf, sizeof buf);
            if (n <= 0) return false;
            seen.append(buf, static_cast<std::size_t>(n));
            const auto at = seen.find("ACCEPT 127.0.0.1:");
            const auto eol = at == std::string::npos ? std::string::npos : seen.find('\n', at);
            if (eol != std::string::npos) {
                port_ = static_cast<std::uint16_t>(std::stoi(seen.substr(at + 17, eol - at - 17)));
                return port_ != 0;
            }
        }
        return false;
    }

    std::string cert_;
    pid_t pid_ = -1;
    int out_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace zv::testing
