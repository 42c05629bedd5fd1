// One running program per data folder. The first launch takes the folder's instance lock
// and listens on a Unix socket only its own user can reach; a later launch finds the lock
// taken and hands its request (a deep link, or just "show yourself") to the first one
// through that socket, then exits. With --data-dir each folder has its own instance, so
// tests never meet each other.
//
//   auto instance = shell::SingleInstance::claim(paths.data_dir);
//   if (!(*instance)->primary()) return (*instance)->send({.deep_link = url}) ? 0 : 1;
//   (*instance)->serve([&](const shell::InstanceRequest& r) { ...; return std::string(); });
#pragma once

#include "base/result.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zv::shell {

/// What a later launch asks of the running instance.
struct InstanceRequest {
    /// A zorvane:// address to deliver; absent when the launch only wants the window shown.
    std::optional<std::string> deep_link;
};

class SingleInstance {
public:
    /// Runs on the listening thread; returns a short text for the later launch (the
    /// address to open in browser mode, or nothing).
    using Handler = std::function<std::string(const InstanceRequest&)>;

    /// Takes the instance lock of `data_dir`, or finds it held by a running instance.
    [[nodiscard]] static Result<std::unique_ptr<SingleInstance>> claim(const std::filesystem::path& data_dir);

    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    /// True when this process holds the lock: it is the running instance.
    [[nodiscard]] bool primary() const;

    /// Later launch: hands `request` to the running instance and returns its answer text.
    /// Waits a few seconds for an instance that is still starting. Refused requests and
    /// instances that cannot be reached are errors.
    [[nodiscard]] Result<std::string> send(const InstanceRequest& request);

    /// Running instance: starts answering later launches on a thread of its own. Only
    /// deep links that pass is_deep_link() reach `handler`; others are refused.
    [[nodiscard]] Result<void> serve(Handler handler);

    /// The socket the running instance listens on (empty before serve()).
    [[nodiscard]] std::filesystem::path socket_path() const;

private:
    struct Impl;
    explicit SingleInstance(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace zv::shell
