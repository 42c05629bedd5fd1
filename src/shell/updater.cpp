/*
 * Reads the "updates" settings and runs one update attempt through the states in UpdateStatus.
 * check() parses the public key, fetches and parses the manifest on a worker thread, then compares
 * the offered version with the running one and parks the offer as available. accept() downloads,
 * verifies the minisign signature and hands the package to the installer, also on a worker thread.
 * The shared State holds the status, the key, the cancel flag and the single worker. Results
 * return through loop.post and are applied only if State still exists. Each public call checks the
 * current state first, so the order must be check, then accept or decline.
 */
#include "shell/updater.hpp"

#include "base/log.hpp"
#include "net/event_loop.hpp"
#include "shell/minisign.hpp"

#include <boost/json.hpp>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

// Passed to posix_spawnp so that xdg-open inherits this process's environment.
extern char** environ;

namespace zv::shell {

namespace json = boost::json;
namespace fs = std::filesystem;

// A missing file or a missing "updates" object gives empty strings, which check() treats as never
// checking. A value that is present but has the wrong type is an error, not a silent default.
Result<UpdateSettings> load_update_settings(const fs::path& file) {
    UpdateSettings s;
    std::ifstream in(file);
    if (!in) return s;  // No file: every default.
    std::stringstream text;
    text << in.rdbuf();
    boost::system::error_code ec;
    const json::value root = json::parse(text.str(), ec);
    if (ec || !root.is_object()) return fail("Settings file " + file.string() + " is not a JSON object");
    const auto* updates = root.as_object().if_contains("updates");
    if (!updates) return s;
    if (!updates->is_object()) return fail("Settings: updates must be an object");
    const auto& o = updates->as_object();
    // An absent key keeps the default and succeeds. It returns false only when the key exists with
    // a non-string value, such as "publicKey": 5.
    auto read = [&](std::string_view key, std::string& into) -> bool {
        const auto* v = o.if_contains(key);
        if (!v) return true;
        if (!v->is_string()) return false;
        into = std::string(v->as_string());
        return true;
    };
    if (!read("manifestUrl", s.manifest_url)) return fail("Settings: updates.manifestUrl must be text");
    if (!read("publicKey", s.public_key)) return fail("Settings: updates.publicKey must be text");
    return s;
}

// posix_spawnp searches PATH without a shell, so the package path reaches xdg-open as exactly one
// argument. It blocks until xdg-open exits, and exit code zero means only that the hand-over
// succeeded.
Result<void> open_with_system_installer(const fs::path& package) {
    std::string program = "xdg-open";
    std::string argument = package.string();
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    if (const int rc = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ); rc != 0)
        return fail(fmt::format("Cannot start xdg-open: {}", std::strerror(rc)));
    int status = 0;
    // Retries when a signal interrupts the wait; any other error abandons the child.
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return fail("Lost track of xdg-open");
    // A child killed by a signal has no exit code, so it is reported as status -1.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return fail(fmt::format("xdg-open could not open the package (status {})",
                                WIFEXITED(status) ? WEXITSTATUS(status) : -1));
    return {};
}

// Owned through shared_ptr so that a posted result can hold a weak_ptr and be dropped once the
// Updater is destroyed.
struct Updater::State : std::enable_shared_from_this<State> {
    State(net::EventLoop& l, UpdaterOptions o) : loop(l), options(std::move(o)) {}

    net::EventLoop& loop;
    UpdaterOptions options;
    UpdateStatus status;
    std::function<void(const UpdateStatus&)> on_change;
    std::optional<minisign::PublicKey> key;
    // Its address is placed in the fetch limits so the destructor can ask a running fetch to stop
    // before joining the worker.
    std::atomic<bool> cancel{false};
    std::thread worker;

    // Every transition goes through here so that on_change sees each state. Calling it without a
    // reason clears any earlier reason.
    void set(UpdateState state, std::string reason = {}) {
        status.state = state;
        status.reason = std::move(reason);
        if (on_change) on_change(status);
    }

    // Runs `work` on a fresh worker thread and `done` with its result back on the loop, unless
    // the updater is gone by then.
    template <class T>
    void run_in_background(std::function<Result<T>()> work, std::function<void(State&, Result<T>)> done) {
        if (worker.joinable()) worker.join();  // The previous step has already posted its result.
        // The worker uses loop only to post its result. The thread object stays in State until the
        // next step or the destructor joins it.
        worker = std::thread([weak = weak_from_this(), work = std::move(work), done = std::move(done), &loop = loop] {
            auto result = work();
            // Mutable so that the captured result can be moved into done.
            loop.post([weak, done, result = std::move(result)]() mutable {
                if (auto self = weak.lock()) done(*self, std::move(result));
            });
        });
    }

    static Result<UpdateOffer> fetch_offer(const std::string& url, const std::string& platform,
                                           const FetchLimits& limits) {
        auto body = fetch_text(url, limits);
        if (!body) return body.error();
        return read_manifest(*body, platform);
    }

    static Result<fs::path> download_and_verify(const UpdateOffer& offer, const minisign::PublicKey& key,
                                                const fs::path& dir, const FetchLimits& limits,
                                                const PackageInstaller& installer) {
        // Step 1: the signature must be readable before anything is downloaded.
        auto signature = minisign::parse_signature(offer.signature);
        if (!signature) return fail("the signature is unreadable: " + signature.error().message);
        // Step 2: download into an owner-only folder, under a name of our own.
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec) return fail("cannot create " + dir.string() + ": " + ec.message());
        ::chmod(dir.c_str(), 0700);
        // The name comes only from the offered version: version 1.2.0 gives zorvane-1.2.0.deb. The
        // download is written to zorvane-1.2.0.deb.part first.
        const fs::path package = dir / fmt::format("zorvane-{}.deb", offer.version.str());
        fs::path partial = package;
        partial += ".part";
        if (auto got = fetch_to_file(offer.url, partial, limits); !got)
            return fail("download failed: " + got.error().message);
        // Step 3: verify; a package that does not verify is deleted and never opened.
        if (auto ok = minisign::verify_file(key, *signature, partial); !ok) {
            fs::remove(partial, ec);
            return fail("the signature does not verify: " + ok.error().message);
        }
        // Renamed only after verification, so the final .deb name is given only to a download that
        // verified.
        fs::rename(partial, package, ec);
        if (ec) return fail("cannot keep the package: " + ec.message());
        // Step 4: hand it to the system.
        if (auto handed = installer(package); !handed)
            return fail("the installer did not start: " + handed.error().message);
        return package;
    }
};

Updater::Updater(net::EventLoop& loop, UpdaterOptions options)
    : state_(std::make_shared<State>(loop, std::move(options))) {}

// Raises cancel first so that an in-flight fetch can return early, then joins. A result posted
// later finds the weak pointer expired and is ignored.
Updater::~Updater() {
    state_->cancel = true;
    if (state_->worker.joinable()) state_->worker.join();
}

const UpdateStatus& Updater::status() const { return state_->status; }

void Updater::on_change(std::function<void(const UpdateStatus&)> fn) { state_->on_change = std::move(fn); }

// Runs only from idle, so any call after the first outcome does nothing. The key is parsed before
// any network work, so a bad key fails without fetching.
void Updater::check() {
    State& s = *state_;
    if (s.status.state != UpdateState::idle) return;
    const auto& settings = s.options.settings;
    if (settings.manifest_url.empty()) return;  // No address: this build does not update itself.

    auto key = minisign::parse_public_key(settings.public_key);
    if (!key) {
        log::warn("[Updater] Not checking for updates: {}", key.error().message);
        return s.set(UpdateState::failed, key.error().message);
    }
    s.key = *key;
    log::info("[Updater] Checking for updates at {}", settings.manifest_url);
    s.set(UpdateState::checking);
    s.run_in_background<UpdateOffer>(
        [url = settings.manifest_url, platform = s.options.platform, limits = s.options.manifest_limits,
         cancel = &s.cancel] {
            auto l = limits;
            l.cancel = cancel;  // The state outlives the worker: the destructor joins it.
            return State::fetch_offer(url, platform, l);
        },
        [](State& self, Result<UpdateOffer> offer) {
            if (!offer) {
                log::warn("[Updater] No update: {}", offer.error().message);
                return self.set(UpdateState::failed, offer.error().message);
            }
            // If the running version does not parse, any offer counts as newer. With current
            // version 1.0.7, an offer of 1.0.7 gives up_to_date and an offer of 1.1.0 gives
            // available.
            const auto current = Version::parse(self.options.current_version);
            if (current && !(offer->version > *current)) {
                log::info("[Updater] Zorvane {} is up to date (the manifest offers {})", self.options.current_version,
                          offer->version.str());
                return self.set(UpdateState::up_to_date);
            }
            log::info("[Updater] Zorvane {} is available", offer->version.str());
            self.status.offer = std::move(*offer);
            self.set(UpdateState::available);
        });
}

void Updater::accept() {
    State& s = *state_;
    // The worker receives copies of the offer, key, directory, limits and installer, so nothing it
    // reads can change on the loop while it runs.
    if (s.status.state != UpdateState::available || !s.status.offer || !s.key) return;
    log::info("[Updater] Downloading Zorvane {}", s.status.offer->version.str());
    s.set(UpdateState::downloading);
    s.run_in_background<fs::path>(
        [offer = *s.status.offer, key = *s.key, dir = s.options.download_dir, limits = s.options.package_limits,
         installer = s.options.installer, cancel = &s.cancel] {
            auto l = limits;
            l.cancel = cancel;  // The state outlives the worker: the destructor joins it.
            return State::download_and_verify(offer, key, dir, l, installer);
        },
        [](State& self, Result<fs::path> package) {
            if (!package) {
                log::warn("[Updater] Not installed: {}", package.error().message);
                return self.set(UpdateState::failed, package.error().message);
            }
            log::info(
                "[Updater] Signature verified; {} handed to the system installer. Restart Zorvane once it is "
                "installed.",
                package->filename().string());
            // Stored before the state change so that the on_change callback already sees the
            // package path.
            self.status.package = *package;
            self.set(UpdateState::handed_to_installer);
        });
}

// Only an available offer can be declined. Declined is final for this run, because check() starts
// only from idle.
void Updater::decline() {
    State& s = *state_;
    if (s.status.state != UpdateState::available) return;
    log::info("[Updater] Update to {} declined", s.status.offer->version.str());
    s.set(UpdateState::declined);
}

}  // namespace zv::shell
