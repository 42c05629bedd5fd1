// The services every view and loader of the front end reaches: time, randomness, the
// local store, per-window state and settings. Created once in main and passed down.
#pragma once

namespace zv::base {
class Clock;
class Random;
}  // namespace zv::base

namespace zv::app {

class LocalStore;
class Windows;
struct Settings;

struct AppContext {
    base::Clock& clock;
    base::Random& random;
    LocalStore& local_store;
    Windows& windows;
    const Settings& settings;
};

}  // namespace zv::app
