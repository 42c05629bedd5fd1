// The start-up prefetch: shortly after a window's front end starts, warm the stock data of
// three likely symbols (the window's stock tabs, the stored ticker, then AAPL, NVDA, MSFT,
// TSLA, SPY) whose stored prices are missing or older than five minutes. Failures are
// ignored; nothing is shown.
//
//   StartupPrefetch prefetch(backend, clock, local_store, windows);
//   prefetch.run(window_id);   // once, when the window's first page starts
#pragma once

#include "base/clock.hpp"
#include "base/weak_ptr.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::app {

class BackendClient;
class LocalStore;
class Windows;

/// The three symbols to look at, in order, from the window's "stock-tabs" and the stored
/// app state (either may be absent or unreadable, which skips it).
[[nodiscard]] std::vector<std::string> prefetch_candidates(const std::optional<std::string>& stock_tabs,
                                                           const std::optional<std::string>& app_state);

/// Stale: no row, a failed read, or `updated_at` more than five minutes before `now_ms`.
inline constexpr std::int64_t prefetch_stale_after_ms = 300'000;
[[nodiscard]] bool prefetch_stale(const std::optional<std::string>& updated_at, std::int64_t now_ms);

inline constexpr base::Millis prefetch_first_wait{2000};
inline constexpr base::Millis prefetch_wait_between{500};

class StartupPrefetch {
public:
    StartupPrefetch(BackendClient& backend, base::Clock& clock, LocalStore& store, Windows& windows);
    ~StartupPrefetch();
    StartupPrefetch(const StartupPrefetch&) = delete;
    StartupPrefetch& operator=(const StartupPrefetch&) = delete;

    /// Starts the prefetch for window `window_id` (each window once).
    void run(const std::string& window_id);
    /// Stops the window's prefetch if it is still waiting (the window went away).
    void cancel(const std::string& window_id);
    /// Windows whose prefetch is still under way.
    [[nodiscard]] std::size_t running() const { return jobs_.size(); }

private:
    struct Job;
    void check_next(const std::string& window_id);
    void call_next(const std::string& window_id);
    void finish(const std::string& window_id);

    BackendClient& backend_;
    base::Clock& clock_;
    LocalStore& store_;
    Windows& windows_;
    std::map<std::string, std::unique_ptr<Job>> jobs_;
    base::WeakPtrFactory<StartupPrefetch> weak_factory_{this};
};

}  // namespace zv::app
