// The services every view and loader of the front end reaches: time, randomness, the local
// store, per-window state, settings, the data services (and through them the backend), the
// session, the application state, the header's status, the start-up prefetch and the
// chart-widget probe. Made once in main, after every service it names, and passed down; in
// tests the page fixture builds a full one.
//
//   BackendClient& backend = view.app().data.backend();
//   if (view.app().session.is_authenticated()) ...
#pragma once

namespace zv::base {
class Clock;
class Random;
}  // namespace zv::base

namespace zv::app {

class AppStore;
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
    /// Shared data access (deduplicator, query cache, Activity manager) and the one way to
    /// the backend the front end talks to (embedded or hosted): `data.backend()`.
    DataServices& data;
    SessionService& session;
    AppStore& app_store;
    HeaderStatus& header_status;
    StartupPrefetch& prefetch;
    /// Whether the chart vendor's widget may be shown instead of our own chart.
    ChartWidgetProbe& chart_widget;
};

}  // namespace zv::app
