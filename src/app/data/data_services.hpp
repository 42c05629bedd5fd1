// The data-access services one front end shares: the backend client and realtime client it
// was given, and the ones it owns: the request deduplicator, the query cache, the Activity
// manager, the function-by-address caller and the header's copy of the composite macro
// score. Created once in main (after the backend client) and reached by pages through
// AppContext::data.
//
//   DataServices data(loop, clock, backend, realtime, {.in_shell = shell.in_shell()});
//   data.start(&shell);                                       // Activity manager, focus refetch
//   ui.on_page_signal([&](const PageSignal& s) { data.handle_page_signal(s); });
#pragma once

#include "app/data/activity.hpp"
#include "app/data/dedup.hpp"
#include "app/data/invoke.hpp"
#include "app/data/query_cache.hpp"

#include <memory>

namespace zv::net {
class EventLoop;
}

namespace zv::app {

/// What pages read about live data: streams are open, data is not marked delayed, and live
/// pollers run every 2000 ms.
struct LiveDataSettings {
    bool realtime_enabled = true;
    bool delayed = false;
    base::Millis polling_interval{2000};
};
inline constexpr LiveDataSettings live_data_settings{};

class MacroScore;
class RealtimeClient;
class ShellBridge;
struct PageSignal;

class DataServices {
public:
    /// The clients must outlive this.
    DataServices(net::EventLoop& loop, base::Clock& clock, BackendClient& backend, RealtimeClient& realtime,
                 ActivityOptions activity = {});
    ~DataServices();
    DataServices(const DataServices&) = delete;
    DataServices& operator=(const DataServices&) = delete;

    /// Starts the Activity manager and follows the window (when there is a shell): focus
    /// counts as activity and fetches stale queries again, as does the page becoming visible.
    void start(ShellBridge* shell);
    /// Hands a page report (input, hidden, visible) to the Activity manager; the network
    /// coming back (online) makes the query cache fetch its stale queries again.
    void handle_page_signal(const PageSignal& signal);

    [[nodiscard]] net::EventLoop& loop() { return loop_; }
    [[nodiscard]] base::Clock& clock() { return clock_; }
    [[nodiscard]] BackendClient& backend() { return backend_; }
    [[nodiscard]] RealtimeClient& realtime() { return realtime_; }
    [[nodiscard]] RequestDeduplicator& dedup() { return dedup_; }
    [[nodiscard]] QueryCache& queries() { return queries_; }
    [[nodiscard]] ActivityManager& activity() { return activity_; }
    [[nodiscard]] FunctionCaller& functions() { return functions_; }

    /// The header's composite macro score: one copy for the window, created and started on
    /// first use, kept until the front end ends.
    [[nodiscard]] MacroScore& header_macro_score();

private:
    net::EventLoop& loop_;
    base::Clock& clock_;
    BackendClient& backend_;
    RealtimeClient& realtime_;
    RequestDeduplicator dedup_;
    QueryCache queries_;
    ActivityManager activity_;
    FunctionCaller functions_;
    base::Subscription visibility_;
    base::Subscription focus_;
    std::shared_ptr<MacroScore> header_score_;
};

}  // namespace zv::app
