// The services every view and loader of the front end reaches: time, randomness, the
// local store, per-window state and settings. Created once in main and passed down.
#pragma once

namespace zv::base {
class Clock;
class Random;
}  // namespace zv::base

namespace zv::app {

class AppStore;
class BackendClient;
class DataServices;
class ChartWidgetProbe;
class HeaderStatus;
class LocalStore;
class SessionService;
class StartupPrefetch;
class Windows;
struct Settings;

struct AppContext {
    base::Clock& clock;
    base::Random& random;
    LocalStore& local_store;
    Windows& windows;
    const Settings& settings;
    /// The backend the front end talks to (embedded or hosted); null in tests without one.
    BackendClient* backend = nullptr;
    /// Shared data access (deduplicator, query cache, Activity manager); null in tests without one.
    DataServices* data = nullptr;
    /// The session service, the application state, the header's status and the start-up
    /// prefetch of the frame; null in tests that do without them.
    SessionService* session = nullptr;
    AppStore* app_store = nullptr;
    HeaderStatus* header_status = nullptr;
    StartupPrefetch* prefetch = nullptr;
    /// Whether the chart vendor's widget may be shown; null: never (our own chart).
    ChartWidgetProbe* chart_widget = nullptr;
};

}  // namespace zv::app
