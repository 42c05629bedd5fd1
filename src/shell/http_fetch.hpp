// Blocking HTTP(S) downloads for the updater, on its worker thread (libcurl). Every
// transfer is bounded: a size limit, a connect timeout, a stall timeout, and a cancel flag
// that the owner sets to stop it early.
//
//   std::atomic<bool> cancel{false};
//   auto body = shell::fetch_text(url, {.max_bytes = 1 << 20, .cancel = &cancel});
//   auto saved = shell::fetch_to_file(package_url, path, {.max_bytes = 512 << 20, .cancel = &cancel});
#pragma once

#include "base/result.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>

namespace zv::shell {

struct FetchLimits {
    std::size_t max_bytes = 1u << 20;
    std::chrono::seconds connect_timeout{10};
    /// The transfer fails when less than one byte a second arrives for this long.
    std::chrono::seconds stall_timeout{30};
    /// Checked while the transfer runs; true stops it.
    const std::atomic<bool>* cancel = nullptr;
};

/// GETs an http(s) address and returns the body. HTTP errors (4xx, 5xx) are failures.
[[nodiscard]] Result<std::string> fetch_text(const std::string& url, const FetchLimits& limits);

/// GETs an http(s) address into `file` (created owner-only; removed again on failure).
[[nodiscard]] Result<void> fetch_to_file(const std::string& url, const std::filesystem::path& file,
                                         const FetchLimits& limits);

}  // namespace zv::shell
