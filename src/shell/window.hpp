// The desktop window: one native window (GTK 3) whose web view (WebKitGTK) shows the
// pages the core serves on loopback. This header is the whole surface the rest of the
// program sees, so another platform's window could stand in for it.
//
// The window runs on the main thread (the toolkit's thread); the core runs on its own loop.
// The window reports to the core through WindowEvents, whose callbacks run on the window's
// thread and should only post to the core. The core reaches the window through the
// thread-safe calls (present, open_uri, close).
//
//   auto window = shell::Window::create({.url = "http://127.0.0.1:41213/", .launch_secret = secret},
//                                       {.on_focus_changed = [&](bool f) { loop.post(...); }});
//   if (!window) { fmt::print(stderr, "{}\n", shell::startup_failure_message); return 1; }
//   (*window)->run();   // until the window is closed or close() is called
#pragma once

#include "base/result.hpp"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zv::shell {

/// The one line printed when the window was asked for and could not be started.
inline constexpr std::string_view startup_failure_message = "Failed to run the application.";

/// True when the environment names a display to open a window on (DISPLAY or WAYLAND_DISPLAY).
[[nodiscard]] bool display_available();

struct WindowOptions {
    /// The first page: the core's address on loopback.
    std::string url;
    /// Handed to the web view as the core's HttpOnly, SameSite=Strict "zv_secret" cookie
    /// for the url's host before the first page loads.
    std::string launch_secret;
    std::string label = "main";
    std::string initial_title = "Zorvane";
    /// Set by the start-up hook, once the window exists.
    std::string title = "Zorvane V1.0.7";
    int width = 1600;
    int height = 1000;
    int min_width = 1200;
    int min_height = 700;
    /// The desktop's name for the program (matches the .desktop file and the window class).
    std::string application_id = "com.zorvane.app";
};

/// Calls from the window, on the window's thread.
struct WindowEvents {
    std::function<void(bool focused)> on_focus_changed;
    /// The page tried to leave the core's pages (a link to another site, a new window, a
    /// dropped file). The window never shows foreign pages; the owner decides what to do.
    std::function<void(std::string url)> on_external_url;
    /// The first page finished loading, with its HTTP status.
    std::function<void(int status)> on_page_loaded;
};

class Window {
public:
    /// Opens the display, creates the window and starts loading the first page. Fails when
    /// there is no display to open or the web view cannot start. Main thread only.
    [[nodiscard]] static Result<std::unique_ptr<Window>> create(WindowOptions options, WindowEvents events);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    /// Runs the window's event loop until the window is closed or close() is called. Returns
    /// an error when the web view could not start; main thread only.
    [[nodiscard]] Result<void> run();

    /// Thread-safe: brings the window to the front and gives it focus.
    void present();
    /// Thread-safe: hands `url` to the system's default program for it (the scope check is
    /// the caller's). Returns at once; a failure to launch is logged.
    [[nodiscard]] Result<void> open_uri(std::string url);
    /// Thread-safe: closes the window and makes run() return.
    void close();

    /// Opaque: named here only so the toolkit's callbacks in window.cpp can reach it.
    struct Impl;

private:
    explicit Window(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

}  // namespace zv::shell
