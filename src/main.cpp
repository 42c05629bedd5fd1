// zorvane: the desktop trading dashboard. One executable: it serves the user interface on
// loopback (to its window, or to a browser with --browser) and runs the embedded backend.
#include "app/context.hpp"
#include "app/local_store.hpp"
#include "app/not_found_page.hpp"
#include "app/router.hpp"
#include "app/settings.hpp"
#include "app/ui_server.hpp"
#include "app/window_state.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/random.hpp"
#include "net/event_loop.hpp"
#include "pages/overview/home_page.hpp"

#include <fmt/format.h>

#include <sys/stat.h>

#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view version = "1.0.7";

constexpr std::string_view usage =
    "Usage: zorvane [--browser] [--port N] [--data-dir DIR] [--config FILE] [--no-update-check]\n"
    "       zorvane --help | --version\n"
    "\n"
    "Zorvane Trading Dashboard: market overview, stocks, crypto, options, macro, research,\n"
    "a trade journal and a community, in one window or in your browser.\n"
    "\n"
    "Options:\n"
    "  --browser           Serve the interface to a browser instead of opening a window;\n"
    "                      prints the address to open.\n"
    "  --port N            Port of the interface on 127.0.0.1 (default 0: any free port).\n"
    "  --data-dir DIR      Keep all data and settings in DIR (default: the XDG data folder,\n"
    "                      ~/.local/share/zorvane, and settings in ~/.config/zorvane).\n"
    "  --config FILE       Read settings from FILE instead of settings.json.\n"
    "  --no-update-check   Do not look for a newer version at start.\n"
    "  --help              Show this text.\n"
    "  --version           Show the version.\n";

struct CommandLine {
    bool browser = false;
    bool help = false;
    bool show_version = false;
    bool no_update_check = false;
    std::uint16_t port = 0;
    zv::base::PathOverrides paths;
};

std::optional<CommandLine> parse(int argc, char** argv, std::string& error) {
    CommandLine cl;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        auto value = [&](std::string_view name) -> std::optional<std::string_view> {
            if (i + 1 >= argc) {
                error = fmt::format("{} needs a value", name);
                return std::nullopt;
            }
            return std::string_view(argv[++i]);
        };
        if (arg == "--browser") {
            cl.browser = true;
        } else if (arg == "--help" || arg == "-h") {
            cl.help = true;
        } else if (arg == "--version") {
            cl.show_version = true;
        } else if (arg == "--no-update-check") {
            cl.no_update_check = true;
        } else if (arg == "--port") {
            auto v = value(arg);
            if (!v) return std::nullopt;
            unsigned port = 0;
            auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), port);
            if (ec != std::errc{} || end != v->data() + v->size() || port > 65535) {
                error = fmt::format("--port expects a number from 0 to 65535, got \"{}\"", *v);
                return std::nullopt;
            }
            cl.port = static_cast<std::uint16_t>(port);
        } else if (arg == "--data-dir") {
            auto v = value(arg);
            if (!v) return std::nullopt;
            cl.paths.data_dir = std::string(*v);
        } else if (arg == "--config") {
            auto v = value(arg);
            if (!v) return std::nullopt;
            cl.paths.config_file = std::string(*v);
        } else {
            error = fmt::format("unknown option \"{}\"", arg);
            return std::nullopt;
        }
    }
    return cl;
}

int run(const CommandLine& cl) {
    using namespace zv;
    const auto paths = base::resolve_paths(cl.paths);
    std::error_code ec;
    std::filesystem::create_directories(paths.data_dir, ec);
    if (ec) {
        fmt::print(stderr, "zorvane: cannot create the data folder {}: {}\n", paths.data_dir.string(), ec.message());
        return 1;
    }
    ::chmod(paths.data_dir.c_str(), 0700);
    log::init({.file = paths.log_file()});

    auto settings = app::load_settings(paths.config_file);
    if (!settings) {
        fmt::print(stderr, "zorvane: {}\n", settings.error().message);
        return 1;
    }

    net::EventLoop loop;
    base::SystemRandom random;
    auto local_store = app::LocalStore::open(paths.local_store_file());
    app::Windows windows;
    app::AppContext context{.clock = loop.clock(),
                            .random = random,
                            .local_store = local_store,
                            .windows = windows,
                            .settings = *settings};

    app::Router router;
    pages::overview::add_routes(router);
    router.set_not_found(app::make_not_found_page);

    app::UiServer ui(loop, context, router, {.port = cl.port});
    auto port = ui.start();
    if (!port) {
        fmt::print(stderr, "zorvane: {}\n", port.error().message);
        return 1;
    }
    log::info("Zorvane {} started; data in {}", version, paths.data_dir.string());
    fmt::print("Zorvane is running at http://127.0.0.1:{}/\n", *port);
    std::fflush(stdout);

    loop.on_termination([&](int) {
        log::info("Zorvane stopping");
        ui.stop();
        loop.stop();
    });
    loop.run();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    auto cl = parse(argc, argv, error);
    if (!cl) {
        fmt::print(stderr, "zorvane: {}\n\n{}", error, usage);
        return 2;
    }
    if (cl->help) {
        fmt::print("{}", usage);
        return 0;
    }
    if (cl->show_version) {
        fmt::print("Zorvane {}\n", version);
        return 0;
    }
    try {
        return run(*cl);
    } catch (const std::exception& e) {
        fmt::print(stderr, "zorvane: failed to run the application: {}\n", e.what());
        return 1;
    }
}
