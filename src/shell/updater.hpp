// The signed update check. Once at start it fetches the configured manifest; when that
// names a newer version for this platform, the offer (version and release notes) waits for
// the user's consent. On consent the package is downloaded, its minisign signature checked
// against the configured public key, and only then handed to the system's installer.
// Anything that goes wrong (no manifest, a malformed one, a signature that does not verify)
// is logged and installs nothing; the program runs on.
//
//   shell::Updater updater(loop, {.current_version = "1.0.7", .settings = *update_settings,
//                                 .download_dir = paths.data_dir / "updates"});
//   updater.on_change([](const shell::UpdateStatus& s) { if (s.state == shell::UpdateState::available) prompt(s); });
//   updater.check();        // later, on consent: updater.accept();
#pragma once

#include "base/result.hpp"
#include "shell/http_fetch.hpp"
#include "shell/update_manifest.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zv::net {
class EventLoop;
}

namespace zv::shell {

/// The "updates" object of the settings file.
struct UpdateSettings {
    /// "manifestUrl": address of update.json. Empty (the default): never check.
    std::string manifest_url;
    /// "publicKey": the publisher's minisign public key (see minisign::parse_public_key).
    std::string public_key;
};

/// Reads the "updates" object of the settings file; a missing file or object gives the defaults.
[[nodiscard]] Result<UpdateSettings> load_update_settings(const std::filesystem::path& settings_file);

/// Hands a verified package to the system. Runs on the updater's worker thread.
using PackageInstaller = std::function<Result<void>(const std::filesystem::path& package)>;

/// Opens the package with the desktop's own installer (xdg-open, no shell), which shows the
/// package, asks the user and takes the privileges it needs. Waits only for the hand-over.
[[nodiscard]] Result<void> open_with_system_installer(const std::filesystem::path& package);

enum class UpdateState {
    idle,  ///< not checked (no manifest address, or check() not called)
    checking,
    up_to_date,
    available,            ///< an offer waits for accept() or decline()
    downloading,          ///< downloading and verifying
    handed_to_installer,  ///< verified and handed over: offer a restart once it is installed
    declined,
    failed,  ///< see reason; nothing was installed
};

struct UpdateStatus {
    UpdateState state = UpdateState::idle;
    std::optional<UpdateOffer> offer;
    std::string reason;             ///< why the last step failed, when it did
    std::filesystem::path package;  ///< the verified package, once downloaded
};

struct UpdaterOptions {
    std::string current_version;
    UpdateSettings settings;
    /// Where packages are downloaded (created owner-only).
    std::filesystem::path download_dir;
    std::string platform = std::string(current_platform());
    PackageInstaller installer = open_with_system_installer;
    FetchLimits manifest_limits{.max_bytes = 1u << 20};
    FetchLimits package_limits{.max_bytes = 512u << 20};
};

/// Lives on the core loop: every call and every callback happens there. Network work runs
/// on a worker thread that the destructor stops and joins.
class Updater {
public:
    Updater(net::EventLoop& loop, UpdaterOptions options);
    ~Updater();
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    /// Fetches the manifest (once; a no-op without a manifest address).
    void check();
    /// The user's consent to the offer: download, verify, hand to the installer.
    void accept();
    /// The user said no: the offer is dropped for this run.
    void decline();

    [[nodiscard]] const UpdateStatus& status() const;
    /// Called on every change of status().
    void on_change(std::function<void(const UpdateStatus&)> fn);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace zv::shell
