#include "shell/single_instance.hpp"

#include "base/log.hpp"
#include "shell/deep_link.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace zv::shell {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view lock_file_name = "instance.lock";
constexpr std::string_view socket_file_name = "instance.sock";
/// One request line: "open " and the longest deep link we accept, and then some.
constexpr std::size_t max_line = 2 * max_deep_link_length;
/// How long a later launch waits for an instance that has the lock but is not listening yet.
constexpr auto startup_wait = 10s;
constexpr auto poll_step = 50ms;
/// How long either side waits for the other to send its line.
constexpr int io_timeout_seconds = 3;

std::string errno_text() { return std::strerror(errno); }

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// FNV-1a: a stable name for a data folder's socket in the shared runtime folder.
std::uint64_t fnv1a(std::string_view s) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

bool fits_sun_path(const fs::path& p) { return p.native().size() < sizeof(sockaddr_un{}.sun_path); }

sockaddr_un address_of(const fs::path& p) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, p.c_str(), p.native().size());
    return addr;
}

// The per-user runtime folder is where sockets belong; the data folder (private, 0700) is
// the fallback where there is none or the path would be too long for a socket address.
std::optional<fs::path> choose_socket_path(const fs::path& data_dir) {
    std::vector<fs::path> candidates;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
        std::error_code ec;
        const fs::path dir(runtime);
        if (fs::is_directory(dir, ec)) {
            const auto canonical = fs::weakly_canonical(data_dir, ec);
            candidates.push_back(dir /
                                 fmt::format("zorvane-{:016x}.sock", fnv1a((ec ? data_dir : canonical).native())));
        }
    }
    candidates.push_back(data_dir / socket_file_name);
    for (const auto& c : candidates)
        if (fits_sun_path(c)) return c;
    return std::nullopt;
}

void set_timeouts(int fd) {
    timeval tv{.tv_sec = io_timeout_seconds, .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads one line (without its "\n"); nothing when the peer is silent, closes early or
// sends more than max_line.
std::optional<std::string> read_line(int fd) {
    std::string line;
    char buffer[512];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        line.append(buffer, static_cast<std::size_t>(n));
        if (const auto nl = line.find('\n'); nl != std::string::npos) {
            line.resize(nl);
            return line;
        }
        if (line.size() > max_line) return std::nullopt;
    }
}

std::string read_file_text(int fd) {
    std::string text;
    char buffer[512];
    off_t offset = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        offset += n;
        if (text.size() > 4096) break;  // A path, never longer.
    }
    return text;
}

}  // namespace

struct SingleInstance::Impl {
    fs::path data_dir;
    Fd lock;
    bool primary = false;
    // Running instance only:
    Fd listener;
    Fd wake_read, wake_write;
    fs::path socket_path;
    Handler handler;
    std::thread thread;

    ~Impl() {
        if (thread.joinable()) {
            const char byte = 0;
            [[maybe_unused]] auto n = ::write(wake_write.get(), &byte, 1);
            thread.join();
        }
        listener.reset();
        if (!socket_path.empty()) ::unlink(socket_path.c_str());
        // Closing the lock file releases the lock for the next launch.
    }

    void run() {
        for (;;) {
            pollfd fds[2] = {{listener.get(), POLLIN, 0}, {wake_read.get(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                log::error("[Shell] Instance socket failed: {}", errno_text());
                return;
            }
            if (fds[1].revents != 0) return;
            if ((fds[0].revents & POLLIN) == 0) continue;
            Fd client(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (client) answer(client.get());
        }
    }

    void answer(int fd) {
        // Step 1: only this user's processes may talk to the instance.
        ucred peer{};
        socklen_t len = sizeof peer;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::geteuid()) {
            log::warn("[Shell] Ignored a request from another user on the instance socket");
            return;
        }
        set_timeouts(fd);
        // Step 2: one request line, "activate" or "open <zorvane:// address>".
        auto line = read_line(fd);
        if (!line) return;
        InstanceRequest request;
        constexpr std::string_view open_prefix = "open ";
        if (line->starts_with(open_prefix)) {
            std::string url = line->substr(open_prefix.size());
            if (!is_deep_link(url)) {
                write_all(fd, "refused not a zorvane:// address\n");
                return;
            }
            request.deep_link = std::move(url);
        } else if (*line != "activate") {
            write_all(fd, "refused unknown request\n");
            return;
        }
        // Step 3: hand it over and answer.
        std::string reply;
        try {
            reply = handler(request);
        } catch (const std::exception& e) {
            log::error("[Shell] Request from a later launch failed: {}", e.what());
            write_all(fd, "refused internal error\n");
            return;
        }
        write_all(fd, reply.empty() ? std::string("ok\n") : "ok " + reply + "\n");
    }
};

SingleInstance::SingleInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SingleInstance::~SingleInstance() = default;

Result<std::unique_ptr<SingleInstance>> SingleInstance::claim(const fs::path& data_dir) {
    auto impl = std::make_unique<Impl>();
    impl->data_dir = data_dir;
    const auto lock_path = data_dir / lock_file_name;
    impl->lock = Fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!impl->lock) return fail(fmt::format("Cannot open {}: {}", lock_path.string(), errno_text()));
    if (::flock(impl->lock.get(), LOCK_EX | LOCK_NB) == 0) {
        impl->primary = true;
        // A path left by an instance that ended without cleaning up is stale now.
        if (::ftruncate(impl->lock.get(), 0) != 0)
            return fail(fmt::format("Cannot reset {}: {}", lock_path.string(), errno_text()));
    } else if (errno != EWOULDBLOCK) {
        return fail(fmt::format("Cannot lock {}: {}", lock_path.string(), errno_text()));
    }
    return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(impl)));
}

bool SingleInstance::primary() const { return impl_->primary; }

fs::path SingleInstance::socket_path() const { return impl_->socket_path; }

Result<void> SingleInstance::serve(Handler handler) {
    Impl& s = *impl_;
    if (!s.primary) return fail("Only the running instance serves later launches");
    if (s.thread.joinable()) return fail("Already serving later launches");
    auto path = choose_socket_path(s.data_dir);
    if (!path) return fail("No folder with a short enough path for the instance socket");

    // Step 1: a fresh socket at the path; one left there belonged to an instance that is gone
    // (we hold the lock).
    ::unlink(path->c_str());
    Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener) return fail("Cannot create the instance socket: " + errno_text());
    const auto addr = address_of(*path);
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        return fail(fmt::format("Cannot bind {}: {}", path->string(), errno_text()));
    s.socket_path = *path;
    ::chmod(path->c_str(), 0600);
    if (::listen(listener.get(), 8) != 0) return fail("Cannot listen on the instance socket: " + errno_text());

    // Step 2: the wake-up pipe that ends the listening thread.
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail("Cannot create a pipe: " + errno_text());
    s.wake_read = Fd(pipe_fds[0]);
    s.wake_write = Fd(pipe_fds[1]);
    s.listener = std::move(listener);
    s.handler = std::move(handler);

    // Step 3: tell later launches where to knock: the socket path goes into the lock file.
    const std::string& text = path->native();
    if (::pwrite(s.lock.get(), text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
        return fail("Cannot record the instance socket: " + errno_text());

    s.thread = std::thread([&s] { s.run(); });  // Impl joins the thread before it goes.
    return {};
}

Result<std::string> SingleInstance::send(const InstanceRequest& request) {
    Impl& s = *impl_;
    if (s.primary) return fail("This is the running instance");
    if (request.deep_link && !is_deep_link(*request.deep_link)) return fail("Not a zorvane:// address");

    // Step 1: the running instance writes its socket path into the lock file once it listens.
    fs::path path;
    const auto deadline = std::chrono::steady_clock::now() + startup_wait;
    for (;;) {
        path = read_file_text(s.lock.get());
        if (!path.empty()) break;
        if (std::chrono::steady_clock::now() >= deadline) return fail("The running instance does not answer");
        std::this_thread::sleep_for(poll_step);
    }
    if (!fits_sun_path(path)) return fail("The running instance recorded an unusable socket path");

    // Step 2: one line there, one line back.
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return fail("Cannot create a socket: " + errno_text());
    const auto addr = address_of(path);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        return fail("Cannot reach the running instance: " + errno_text());
    set_timeouts(fd.get());
    const std::string line = request.deep_link ? "open " + *request.deep_link + "\n" : std::string("activate\n");
    if (!write_all(fd.get(), line)) return fail("Cannot reach the running instance: " + errno_text());
    auto reply = read_line(fd.get());
    if (!reply) return fail("The running instance did not answer");
    if (*reply == "ok") return std::string();
    if (reply->starts_with("ok ")) return reply->substr(3);
    if (reply->starts_with("refused ")) return fail("The running instance refused the request: " + reply->substr(8));
    return fail("The running instance gave an unexpected answer");
}

}  // namespace zv::shell
