// The services every view and loader of the front end reaches: time, randomness, the
// local store, per-window state and settings. Created once in main and passed down.
#pragma once

namespace zv::base {
class Clock;
class Random;
}  // namespace zv::base

namespace zv::app {

class BackendClient;
class DataServices;
class LocalStore;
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
};

}  // namespace zv::app
