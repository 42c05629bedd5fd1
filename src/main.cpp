// zorvane: the desktop trading dashboard. One executable: it serves the user interface on
// loopback (to its window, or to a browser with --browser) and runs the embedded backend.
#include "app/backend_client.hpp"
#include "app/chart_widget.hpp"
#include "app/context.hpp"
#include "app/data/data_services.hpp"
#include "app/data/macro_loaders.hpp"
#include "app/frame/app_state.hpp"
#include "app/frame/frame.hpp"
#include "app/frame/header_status.hpp"
#include "app/frame/prefetch.hpp"
#include "app/local_store.hpp"
#include "app/realtime_client.hpp"
#include "app/ui/router.hpp"
#include "app/session/session_service.hpp"
#include "app/settings.hpp"
#include "app/shell_bridge.hpp"
#include "app/ui/toast.hpp"
#include "app/ui/ui_server.hpp"
#include "app/ui/window_state.hpp"
#include "backend/analyst/ai_functions.hpp"
#include "backend/backend.hpp"
#include "backend/public_schema.hpp"
#include "market/demo/demo_market.hpp"
#include "base/clock.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/random.hpp"
#include "net/event_loop.hpp"
#include "pages/auth/auth_pages.hpp"
#include "pages/crypto/crypto_page.hpp"
#include "pages/equities/stocks_page.hpp"
#include "pages/journal/journal_page.hpp"
#include "pages/macro/macro_page.hpp"
#include "pages/markets/indexes_page.hpp"
#include "pages/markets/news_page.hpp"
#include "pages/options/options_page.hpp"
#include "pages/overview/daily_brief.hpp"
#include "pages/overview/runtime_page.hpp"
#include "pages/watchlists/watchlist_page.hpp"
#include "shell/deep_link.hpp"
#include "shell/single_instance.hpp"
#include "shell/updater.hpp"
#include "shell/window.hpp"

#include <fmt/format.h>

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr std::string_view version = "1.0.7";

constexpr std::string_view usage =
    "Usage: zorvane [--browser] [--port N] [--data-dir DIR] [--config FILE] [--no-update-check] [--verbose]\n"
    "               [zorvane://...]\n"
    "       zorvane backend [--bind ADDR] [--port N] [--data-dir DIR]   (see zorvane backend --help)\n"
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
    "  --verbose           Show every log line in the terminal too (by default the terminal\n"
    "                      shows warnings and errors; the full log is zorvane.log in the data folder).\n"
    "  zorvane://...       A link for Zorvane (the desktop passes it); when Zorvane is already\n"
    "                      running with the same data folder, the link goes to it.\n"
    "  --help              Show this text.\n"
    "  --version           Show the version.\n";

struct CommandLine {
    bool browser = false;
    bool help = false;
    bool show_version = false;
    bool no_update_check = false;
    bool verbose = false;
    std::uint16_t port = 0;
    std::optional<std::string> deep_link;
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
        } else if (arg == "--verbose") {
            cl.verbose = true;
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
        } else if (zv::shell::is_deep_link(arg) && !cl.deep_link) {
            cl.deep_link = std::string(arg);
        } else {
            error = fmt::format("unknown option \"{}\"", arg);
            return std::nullopt;
        }
    }
    return cl;
}

// What the pages show about an update: the offer with its buttons, progress, the result.
std::optional<zv::app::TitledToast> update_notice(const zv::shell::UpdateStatus& s) {
    using zv::app::TitledToast;
    using zv::shell::UpdateState;
    const std::string version = s.offer ? s.offer->version.str() : std::string();
    switch (s.state) {
        case UpdateState::available:
            return TitledToast{.title = "Zorvane " + version + " is available",
                               .description = s.offer ? s.offer->notes : std::string(),
                               .actions = {{"Install", "update-accept"}, {"Later", "update-decline"}},
                               .timeout_ms = 0};
        case UpdateState::downloading:
            return TitledToast{.title = "Downloading Zorvane " + version,
                               .description = "The package is checked before it is installed.",
                               .timeout_ms = 0};
        case UpdateState::handed_to_installer:
            return TitledToast{
                .title = "Zorvane " + version + " is ready to install",
                .description = "Finish the installation in the window that opened, then restart Zorvane.",
                .actions = {{"Restart now", "restart"}},
                .timeout_ms = 0};
        case UpdateState::failed:
            return s.offer ? std::optional(TitledToast{.title = "The update was not installed",
                                                       .description = s.reason,
                                                       .variant = TitledToast::Variant::destructive})
                           : std::nullopt;
        default:
            return std::nullopt;
    }
}

// The demo market as the settings describe it: its seed and, when set, its clock.
zv::market::DemoOptions demo_market_options(const zv::app::MarketSettings& settings) {
    using namespace zv;
    market::DemoOptions demo{.seed = settings.seed};
    if (const auto& start = settings.demo_clock) {
        // The demo world runs from the set moment on, in step with the real clock (and on the
        // backend's thread, so it reads the system clock rather than a loop's).
        const auto offset = *start - std::chrono::time_point_cast<base::Millis>(std::chrono::system_clock::now());
        demo.now = [offset] {
            return (std::chrono::time_point_cast<base::Millis>(std::chrono::system_clock::now()) + offset)
                .time_since_epoch()
                .count();
        };
        log::info("[Market] Demo clock set to {}", base::to_iso8601(*start));
    }
    return demo;
}

// The AI functions as the settings describe them: the model named there, or the built-in
// analyst, with market readings from the demo world on its own clock.
zv::backend::analyst::AiOptions ai_options(const zv::app::AiSettings& ai, const zv::market::World& world,
                                           std::function<zv::market::TimeMs()> now) {
    using namespace zv;
    return {
        .model = {.url = ai.url, .model = ai.model, .key = ai.key, .timeout = std::chrono::seconds(ai.timeout_seconds)},
        .rate_limit = {.calls = ai.calls_per_minute, .window = std::chrono::minutes(1)},
        .world = &world,
        .now = std::move(now)};
}

// zorvane backend ...: the backend alone, for several users on a network, and its operator
// commands.
constexpr std::string_view backend_usage =
    "Usage: zorvane backend [--bind ADDR] [--port N] [--data-dir DIR] [--config FILE] [--verbose]\n"
    "       zorvane backend grant-role EMAIL ROLE [--data-dir DIR]\n"
    "\n"
    "Runs the Zorvane backend alone (accounts, tables, functions, storage, realtime), so that\n"
    "several Zorvane programs can share it. It listens on 127.0.0.1 unless --bind says otherwise.\n"
    "grant-role gives an account a role (admin or moderator). The terminal shows warnings and\n"
    "errors (every line with --verbose); the full log is zorvane-backend.log in the data folder.\n";

int run_backend(int argc, char** argv) {
    using namespace zv;
    std::string bind = "127.0.0.1";
    unsigned port = 0;
    base::PathOverrides overrides;
    bool verbose = false;
    std::vector<std::string_view> words;
    for (int i = 2; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            fmt::print("{}", backend_usage);
            return 0;
        } else if (arg == "--bind" && has_value) {
            bind = argv[++i];
        } else if (arg == "--port" && has_value) {
            const std::string_view v = argv[++i];
            auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), port);
            if (ec != std::errc{} || end != v.data() + v.size() || port > 65535) {
                fmt::print(stderr, "zorvane backend: --port expects a number from 0 to 65535, got \"{}\"\n\n{}", v,
                           backend_usage);
                return 2;
            }
        } else if (arg == "--data-dir" && has_value) {
            overrides.data_dir = std::string(argv[++i]);
        } else if (arg == "--config" && has_value) {
            overrides.config_file = std::string(argv[++i]);
        } else if (arg == "--verbose") {
            verbose = true;
        } else if (!arg.starts_with("--")) {
            words.push_back(arg);
        } else {
            fmt::print(stderr, "zorvane backend: unknown option \"{}\"\n\n{}", arg, backend_usage);
            return 2;
        }
    }
    const auto paths = base::resolve_paths(overrides);
    const auto backend_dir = paths.data_dir / "backend";
    // The folders, like every file in them, are the operator's alone.
    std::error_code ec;
    if (!base::make_private_dir(paths.data_dir, ec) || !base::make_private_dir(backend_dir, ec)) {
        fmt::print(stderr, "zorvane backend: cannot create the data folder {}: {}\n", paths.data_dir.string(),
                   ec.message());
        return 1;
    }
    log::init({.file = paths.data_dir / "zorvane-backend.log",
               .console_level = verbose ? log::Level::debug : log::Level::warn});

    if (!words.empty()) {
        if (words.size() != 3 || words[0] != "grant-role") {
            fmt::print(stderr, "zorvane backend: unknown command\n\n{}", backend_usage);
            return 2;
        }
        auto db = backend::Db::open(backend_dir / "backend.db");
        if (!db) {
            fmt::print(stderr, "zorvane backend: {}\n", db.error().message);
            return 1;
        }
        const auto migrations = backend::all_migrations();
        if (auto applied = db->migrate(migrations); !applied) {
            fmt::print(stderr, "zorvane backend: {}\n", applied.error().message);
            return 1;
        }
        if (auto granted = backend::grant_role(*db, words[1], words[2]); !granted) {
            fmt::print(stderr, "zorvane backend: {}\n", granted.error().message);
            return 1;
        }
        fmt::print("Granted {} to {}\n", words[2], words[1]);
        return 0;
    }

    // A shared backend serves the demo market only (seed and clock from the settings): it
    // hands no vendor key to its users.
    auto settings = app::load_settings(paths.config_file);
    if (!settings) {
        fmt::print(stderr, "zorvane backend: {}\n", settings.error().message);
        return 1;
    }
    backend::BackendOptions options;
    options.bind = bind;
    options.port = static_cast<std::uint16_t>(port);
    options.data_dir = backend_dir;
    options.watchlist_link_host = settings->market.watchlist_host;
    backend::Backend server(std::move(options));
    auto demo_options = demo_market_options(settings->market);
    auto world_now = demo_options.now;
    market::DemoMarket demo(server, std::move(demo_options));
    backend::analyst::AiFunctions ai(server, ai_options(settings->ai, demo.world(), std::move(world_now)));
    if (auto started = server.start(); !started) {
        fmt::print(stderr, "zorvane backend: {}\n", started.error().message);
        return 1;
    }
    if (auto started = demo.start(); !started) log::warn("[Market] {}", started.error().message);
    // The waiting loop only listens for the stop signal; the backend runs on its own thread.
    net::EventLoop waiter;
    waiter.on_termination([&](int) { waiter.stop(); });
    fmt::print("Backend listening at http://{}:{}\nPublic key: {}\n",
               bind.find(':') != std::string::npos ? "[" + bind + "]" : bind, server.port(), server.anon_key());
    std::fflush(stdout);
    log::info("[Backend] Listening at {}:{}", bind, server.port());
    waiter.run();
    ai.stop();
    demo.stop();
    server.stop();
    return 0;
}

// A later launch: hand the request to the running instance and say what happened.
int hand_over(zv::shell::SingleInstance& instance, const CommandLine& cl) {
    auto reply = instance.send({.deep_link = cl.deep_link});
    if (!reply) {
        fmt::print(stderr, "zorvane: Zorvane is already running with this data folder, but {}\n",
                   reply.error().message);
        return 1;
    }
    if (cl.deep_link)
        fmt::print("Zorvane is already running; the link was handed to it.\n");
    else if (!reply->empty())
        fmt::print("Zorvane is already running at {}\n", *reply);
    else
        fmt::print("Zorvane is already running; its window was brought to the front.\n");
    return 0;
}

// The reason goes to the log file only: the terminal gets the one fixed line.
int startup_failure(const zv::base::Paths& paths, std::string_view reason) {
    zv::log::init({.file = paths.log_file(), .to_stderr = false});
    zv::log::error("[Shell] {}", reason);
    fmt::print(stderr, "{}\n", zv::shell::startup_failure_message);
    return 1;
}

// Runs the program until it stops; `restart` says whether the user asked for a restart
// (after an update), which main() does once everything of this run is gone.
int run(const CommandLine& cl, bool& restart) {
    using namespace zv;
    const auto paths = base::resolve_paths(cl.paths);
    std::error_code ec;
    if (!base::make_private_dir(paths.data_dir, ec)) {
        fmt::print(stderr, "zorvane: cannot create the data folder {}: {}\n", paths.data_dir.string(), ec.message());
        return 1;
    }
    log::init({.file = paths.log_file(), .console_level = cl.verbose ? log::Level::debug : log::Level::warn});

    // Step 1: one instance per data folder; a later launch hands its link over and ends.
    auto claimed = shell::SingleInstance::claim(paths.data_dir);
    if (!claimed) {
        fmt::print(stderr, "zorvane: {}\n", claimed.error().message);
        return 1;
    }
    std::unique_ptr<shell::SingleInstance> instance = std::move(*claimed);
    if (!instance->primary()) return hand_over(*instance, cl);

    auto settings = app::load_settings(paths.config_file);
    if (!settings) {
        fmt::print(stderr, "zorvane: {}\n", settings.error().message);
        return 1;
    }
    auto update_settings = shell::load_update_settings(paths.config_file);
    if (!update_settings) {
        fmt::print(stderr, "zorvane: {}\n", update_settings.error().message);
        return 1;
    }

    // Step 2: a window when there is a display to show it on and no browser was asked for.
    bool window_mode = !cl.browser;
    if (window_mode && !shell::display_available()) {
        fmt::print(stderr,
                   "zorvane: no display to open a window on (DISPLAY and WAYLAND_DISPLAY are unset), so the "
                   "interface is served to a browser instead, as --browser does.\n");
        window_mode = false;
    }

    // Step 3: the core and its UI server. In window mode only the window holds the secret.
    net::EventLoop loop;
    base::SystemRandom random;
    auto local_store = app::LocalStore::open(paths.local_store_file());
    app::Windows windows;
    app::AppStore app_store(local_store);
    app::HeaderStatus header_status;
    // The session service answers "loading" until the backend client below is ready.
    app::SessionService session(loop.clock());

    app::Router router;
    app::add_frame_routes(router, {{"/", pages::overview::make_daily_brief_page},
                                   {"/stocks", pages::equities::make_stocks_page},
                                   {"/crypto", pages::crypto::make_crypto_page},
                                   {"/journal", pages::journal::make_journal_page},
                                   {"/options", pages::options::make_options_page},
                                   {"/macro", pages::macro::make_macro_page},
                                   {"/indexes", pages::markets::make_indexes_page},
                                   {"/news", pages::markets::make_news_page},
                                   {"/runtime", pages::overview::make_runtime_page},
                                   {"/watchlist", pages::watchlists::make_watchlist_page},
                                   {"/auth", pages::auth::make_auth_page},
                                   {"/reset-password", pages::auth::make_reset_password_page}});
    router.set_not_found(app::make_frame_not_found_page);

    const std::string secret = window_mode ? base::secure_token(32) : std::string();
    // The pages' services come below, once the backend stands; the loop serves nothing before.
    app::UiServer ui(loop, *settings, router,
                     {.port = cl.port, .launch_secret = window_mode ? std::optional(secret) : std::nullopt});
    auto port = ui.start();
    if (!port) {
        fmt::print(stderr, "zorvane: {}\n", port.error().message);
        return 1;
    }
    const std::string address = fmt::format("http://127.0.0.1:{}/", *port);

    // Step 4: the window, on this (the main) thread. It only posts to the core's loop.
    std::unique_ptr<shell::Window> window;
    app::ShellBridge::Launcher launcher;
    if (window_mode)
        launcher = [&window](const std::string& url) -> Result<void> {
            if (!window) return fail("The window is not open");
            return window->open_uri(url);
        };
    app::ShellBridge bridge({.in_shell = window_mode, .launcher = std::move(launcher)});
    if (window_mode) {
        auto created = shell::Window::create(
            {.url = address, .launch_secret = secret, .title = fmt::format("Zorvane V{}", version)},
            {.on_focus_changed =
                 [&loop, &bridge](bool focused) {
                     loop.post([&bridge, focused] { bridge.window_focus_changed(focused); });
                 },
             .on_external_url =
                 [&loop, &bridge](std::string url) {
                     loop.post([&bridge, url = std::move(url)] {
                         if (auto opened = bridge.open_external(url); !opened)
                             log::warn("[Shell] Not opened with the system: {}", opened.error().message);
                     });
                 }});
        if (!created) return startup_failure(paths, created.error().message);
        window = std::move(*created);
    }
    ui.set_shell(bridge);

    // Step 4b, once the window stands: the backend: a hosted project when the settings name one, else our own,
    // embedded on loopback with its data in <data>/backend.
    std::unique_ptr<backend::Backend> embedded;
    std::unique_ptr<market::DemoMarket> demo_market;              // stops before the backend it serves
    std::unique_ptr<backend::analyst::AiFunctions> ai_functions;  // likewise
    std::filesystem::path outbox;                                 // where the embedded backend's mail goes
    app::BackendConfig backend_config{.base_url = settings->backend.url, .anon_key = settings->backend.anon_key};
    if (backend_config.base_url.empty()) {
        backend::BackendOptions options;
        options.data_dir = paths.data_dir / "backend";
        options.site_urls = {address.substr(0, address.size() - 1)};
        options.watchlist_link_host = settings->market.watchlist_host;
        outbox = options.data_dir / "outbox";  // it has no mail server
        embedded = std::make_unique<backend::Backend>(std::move(options));
        // The demo market answers the embedded backend's market functions; the quote stream
        // is the user's own when the settings name one.
        market::DemoOptions demo = demo_market_options(settings->market);
        demo.quote_stream = {.url = settings->market.quote_stream.url, .key = settings->market.quote_stream.key};
        auto world_now = demo.now;
        demo_market = std::make_unique<market::DemoMarket>(*embedded, std::move(demo));
        ai_functions = std::make_unique<backend::analyst::AiFunctions>(
            *embedded, ai_options(settings->ai, demo_market->world(), std::move(world_now)));
        if (auto started = embedded->start(); !started) {
            fmt::print(stderr, "zorvane: the embedded backend did not start: {}\n", started.error().message);
            return 1;
        }
        if (auto started = demo_market->start(); !started) log::warn("[Market] {}", started.error().message);
        backend_config = {.base_url = embedded->base_url(), .anon_key = embedded->anon_key()};
        log::info("[Backend] Embedded backend at {}", embedded->base_url());
    }
    app::BackendClient backend_client(loop, loop.clock(), local_store, backend_config);
    // Whether figures are demo ones is what the backend says of its market (ours, a shared
    // `zorvane backend` or a hosted project), not where it runs; until it answers they count
    // as demo, so nothing simulated ever reads live.
    backend_client.market_source([&header_status](Result<std::optional<std::string>> stated) {
        if (!stated) return log::warn("[Backend] Could not read the backend's market: {}", stated.error().message);
        header_status.set_market_source(app::stated_market_source(*stated));
    });
    backend_client.start_auto_refresh();
    // The session service follows the client's session and finishes the sign-ins that come
    // back through an address: in a browser to the page, in the window as a zorvane:// deep
    // link when the desktop knows us as its handler, else to our plain address on this
    // computer (opened in a browser, without the window's secret).
    session.start(
        backend_client,
        {.origin = address,
         .shell = &bridge,
         .loop = &loop,
         .desktop_handler = window_mode && shell::deep_link_handler_registered(shell::desktop_dirs_from_environment()),
         .outbox = outbox});
    if (window_mode)
        ui.on_sign_in_return([&session](std::string_view query) { return session.finish_window_return(query); });
    // A finished sign-in brings the window to the front (from a browser, where it happened).
    auto window_sign_ins = session.on_window_sign_in([&window](const Result<app::SignInFlow>&) {
        if (window) window->present();
    });
    app::StartupPrefetch prefetch(backend_client, loop.clock(), local_store, windows);
    // A window that goes away before its prefetch ran stops waiting for it.
    ui.on_window_gone([&prefetch](const std::string& window_id) { prefetch.cancel(window_id); });
    app::ChartWidgetProbe chart_widget(loop, loop.clock(), settings->charts);

    // Step 4c: shared data access: realtime channels, deduplicator, query cache, Activity manager.
    app::RealtimeClient realtime(loop, loop.clock(), backend_config, [&backend_client]() -> std::optional<std::string> {
        if (const auto& s = backend_client.session()) return s->access_token;
        return std::nullopt;
    });
    app::DataServices data(loop, loop.clock(), backend_client, realtime, {.in_shell = window_mode});
    app::AppContext context{.clock = loop.clock(),
                            .random = random,
                            .local_store = local_store,
                            .windows = windows,
                            .settings = *settings,
                            .data = data,
                            .session = session,
                            .app_store = app_store,
                            .header_status = header_status,
                            .prefetch = prefetch,
                            .chart_widget = chart_widget};
    ui.set_app(context);
    ui.on_page_signal([&data](const app::PageSignal& s) { data.handle_page_signal(s); });
    loop.post([&data, &bridge] { data.start(&bridge); });
    // The header's badges follow the Activity manager and the composite macro score.
    auto dormant_badge =
        data.activity().on_dormant_change([&header_status](bool dormant) { header_status.set_dormant(dormant); });
    auto& macro_score = data.header_macro_score();
    auto macro_badge = macro_score.on_change([&header_status, &macro_score] {
        const auto reading = macro_score.reading();
        if (reading.score)
            header_status.set_macro_score(reading.score->score, std::string(reading.score->regime));
        else
            header_status.set_macro_score(std::nullopt);
    });

    // Step 5: later launches reach this one (their links go to the bridge on the loop).
    auto served = instance->serve([&loop, &bridge, &window, &address](const shell::InstanceRequest& request) {
        if (request.deep_link) loop.post([&bridge, link = *request.deep_link] { bridge.deliver_deep_link(link); });
        if (window) window->present();
        return window ? std::string() : address;
    });
    if (!served) log::warn("[Shell] Later launches cannot reach this one: {}", served.error().message);
    if (cl.deep_link) loop.post([&bridge, link = *cl.deep_link] { bridge.deliver_deep_link(link); });

    // Step 6: the signed update check, in the background.
    shell::Updater updater(loop, {.current_version = std::string(version),
                                  .settings = *update_settings,
                                  .download_dir = paths.data_dir / "updates"});
    // The offer and its progress reach every page as a notice with its buttons.
    bool restart_requested = false;
    std::function<void()> stop_everything;
    base::Timer restart_timer;
    ui.add_command("update-accept", [&updater] { updater.accept(); });
    ui.add_command("update-decline", [&updater] { updater.decline(); });
    ui.add_command("restart", [&] {
        // Answer the page first; the run then stops and main() starts the new one.
        restart_requested = true;
        restart_timer = loop.clock().call_after(std::chrono::milliseconds(200), [&] {
            if (stop_everything) stop_everything();
        });
    });
    updater.on_change([&ui](const shell::UpdateStatus& s) { ui.set_notice(update_notice(s)); });
    if (!cl.no_update_check) updater.check();

    log::info("Zorvane {} started; data in {}", version, paths.data_dir.string());
    int exit_code = 0;
    if (!window) {
        // Ready for a stop request before anyone learns the address.
        stop_everything = [&] {
            log::info("Zorvane stopping");
            ui.stop();
            loop.stop();
        };
        loop.on_termination([&](int) { stop_everything(); });
        fmt::print("Zorvane is running at {}\n", address);
        std::fflush(stdout);
        loop.run();
    } else {
        // The core runs on its own thread while the window's loop runs on this one.
        stop_everything = [&] {
            log::info("Zorvane stopping");
            window->close();
        };
        loop.on_termination([&](int) { stop_everything(); });
        std::thread core([&loop] { loop.run(); });
        auto ran = window->run();
        loop.post([&] {
            ui.stop();
            loop.stop();
        });
        core.join();
        if (!ran)
            exit_code = startup_failure(paths, ran.error().message);
        else
            log::info("[Shell] Window closed");
    }
    // Later launches must not reach the objects below once they are gone.
    instance.reset();
    restart = restart_requested && exit_code == 0;
    return exit_code;
}

// Starts the installed program in place of this one, with the same arguments. Called once
// every object of the run is destroyed, so its listeners and connections are closed; any
// descriptor still open (the log file, a library's) is closed by the exec, not inherited.
int restart_in_place(char** argv) {
    zv::log::info("Zorvane restarting");
    std::fflush(stdout);
    std::fflush(stderr);
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execv("/proc/self/exe", argv);
    zv::log::error("Restart failed: {}", std::strerror(errno));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string_view(argv[1]) == "backend") {
        try {
            return run_backend(argc, argv);
        } catch (const std::exception& e) {
            fmt::print(stderr, "zorvane backend: {}\n", e.what());
            return 1;
        }
    }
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
        bool restart = false;
        const int code = run(*cl, restart);
        return restart ? restart_in_place(argv) : code;
    } catch (const std::exception& e) {
        fmt::print(stderr, "zorvane: failed to run the application: {}\n", e.what());
        return 1;
    }
}
