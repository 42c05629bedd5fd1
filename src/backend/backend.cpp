#include "backend/backend.hpp"
#include "backend/worker_pool.hpp"

#include "backend/auth/auth.hpp"
#include "backend/bitcoin_tables.hpp"
#include "backend/functions_service.hpp"
#include "backend/journal/manage_trades.hpp"
#include "backend/journal/trades_table.hpp"
#include "backend/macro_tables.hpp"
#include "backend/market_tables.hpp"
#include "backend/public_schema.hpp"
#include "backend/realtime.hpp"
#include "backend/rest/rest.hpp"
#include "backend/storage.hpp"
#include "backend/watchlists/watchlist_functions.hpp"
#include "backend/watchlists/watchlists_table.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "net/event_loop.hpp"

#include <boost/json.hpp>

#include <sys/stat.h>

#include <future>
#include <thread>

namespace zv::backend {

namespace {

// Where each part of the interface is mounted, and how it is made.
struct Mount {
    std::string_view prefix;
    std::unique_ptr<Service> (*make)(BackendContext&);
};

constexpr Mount mounts[] = {
    {"/functions/v1/", make_functions_service}, {"/rest/v1/", make_rest_service},
    {"/auth/v1/", make_auth_service},           {"/realtime/v1/", make_realtime_service},
    {"/storage/v1/", make_storage_service},
};

bool is_browser_auth_link(const net::HttpRequest& r) {
    return r.method == "GET" &&
           (r.path == "/auth/v1/verify" || r.path == "/auth/v1/authorize" || r.path == "/auth/v1/callback");
}

}  // namespace

std::vector<Migration> all_migrations() {
    std::vector<Migration> all;
    for (auto& m : auth_migrations()) all.push_back(m);
    for (auto& m : public_migrations()) all.push_back(m);
    for (auto& m : storage_migrations()) all.push_back(m);
    for (auto& m : market_migrations()) all.push_back(m);
    for (auto& m : journal::trades_migrations()) all.push_back(m);
    for (auto& m : watchlists::watchlist_migrations()) all.push_back(m);
    for (auto& m : macro_migrations()) all.push_back(m);
    for (auto& m : bitcoin_migrations()) all.push_back(m);
    return all;
}

struct Backend::Impl {
    BackendOptions options;
    FunctionRegistry functions;
    base::SystemRandom random;
    net::EventLoop loop;
    std::optional<Db> db;
    Keys keys;
    std::optional<BackendContext> ctx;
    std::vector<std::pair<std::string_view, std::unique_ptr<Service>>> services;
    std::unique_ptr<net::HttpServer> http;
    std::thread thread;
    std::optional<WorkerPool> workers;
    /// The watchlist functions (their link reader's connections live on `loop`).
    std::shared_ptr<void> watchlist_functions;
    bool running = false;

    void handle(const net::HttpRequest& r, net::Exchange ex) {
        // Step 1: on loopback, only this machine's names: a web page whose own name was
        // pointed here (DNS rebinding) must not read public objects or anything else.
        if (is_loopback_bind(options.bind) && !is_loopback_host(r.header("host"))) {
            log::warn("[Backend] Refused a request for another host name");
            return ex.respond(gateway_error(403, "This backend answers only to its own address"));
        }
        // Step 2: who is calling.
        auto caller = identify(r, keys, ctx->now_seconds());
        for (auto& [prefix, service] : services) {
            if (!r.path.starts_with(prefix)) continue;
            const std::string_view rest = std::string_view(r.path).substr(prefix.size());
            if (!caller) {
                // A missing or foreign apikey is refused everywhere; a bad bearer token only
                // where a signed-in caller matters (accounts can still refresh or sign in).
                const bool key_problem =
                    caller.error().code == "no_api_key" || caller.error().code == "invalid_api_key";
                // Public files load by address alone, as an <img> tag asks for them (no key).
                if (key_problem && is_public_object_read(r)) return service->handle(r, rest, Caller{}, std::move(ex));
                // So do the account links a browser opens: a mailed link, the Google sign-in
                // start and its return. They carry their own one-time proof.
                if (key_problem && is_browser_auth_link(r)) return service->handle(r, rest, Caller{}, std::move(ex));
                if (key_problem) return ex.respond(gateway_error(401, caller.error().message));
                if (prefix == std::string_view("/auth/v1/")) return service->handle(r, rest, Caller{}, std::move(ex));
                return ex.respond(rest_error(401, "PGRST301", caller.error().message));
            }
            return service->handle(r, rest, *caller, std::move(ex));
        }
        ex.respond(gateway_error(404, "no Route matched with those values"));
    }
};

Backend::Backend(BackendOptions options) : impl_(std::make_unique<Impl>()) { impl_->options = std::move(options); }

Backend::~Backend() { stop(); }

Result<void> Backend::start() {
    auto& m = *impl_;
    std::error_code ec;
    if (!base::make_private_dir(m.options.data_dir, ec))
        return fail("Cannot create the backend data folder " + m.options.data_dir.string() + ": " + ec.message());
    auto keys = load_or_create_keys(m.options.data_dir / "backend-keys.json", m.loop.clock().now_ms() / 1000);
    if (!keys) return keys.error();
    m.keys = std::move(*keys);
    auto db = Db::open(m.options.data_dir / "backend.db");
    if (!db) return db.error();
    m.db.emplace(std::move(*db));
    const auto migrations = all_migrations();
    if (auto applied = m.db->migrate(migrations); !applied) return applied.error();
    m.ctx.emplace(BackendContext{*m.db, m.keys, m.loop.clock(), m.random, m.options, m.functions, {}});
    m.workers.emplace(2);
    m.ctx->offload = [this](std::function<void()> work, std::function<void()> then) {
        impl_->workers->submit([work = std::move(work), then = std::move(then), loop = &impl_->loop] {
            work();
            loop->post(then);
        });
    };
    for (const auto& mount : mounts) m.services.emplace_back(mount.prefix, mount.make(*m.ctx));
    // The backend's own functions over its tables (the journal), next to those registered before start.
    journal::add_trade_functions(*m.ctx);
    m.watchlist_functions = watchlists::add_watchlist_functions(*m.ctx, m.loop);

    // The server object lives in impl_, which outlives it; handlers stop with stop().
    m.http = std::make_unique<net::HttpServer>(
        m.loop,
        net::HttpServerOptions{.bind = m.options.bind, .port = m.options.port, .body_limit = m.options.body_limit},
        [this](const net::HttpRequest& r, net::Exchange ex) { impl_->handle(r, std::move(ex)); });
    auto port = m.http->start();
    if (!port) return port.error();
    m.thread = std::thread([this] { impl_->loop.run(); });
    m.running = true;
    return {};
}

void Backend::stop() {
    auto& m = *impl_;
    if (!m.running) return;
    m.running = false;
    std::promise<void> stopped;
    m.loop.post([&] {
        m.http->stop();
        m.workers->stop();  // what finished meanwhile finds its service gone and answers nothing
        m.services.clear();
        m.watchlist_functions.reset();
        stopped.set_value();
    });
    stopped.get_future().wait();
    m.loop.stop();
    m.thread.join();
    m.http.reset();
    m.ctx.reset();
    m.db.reset();
}

std::string Backend::base_url() const {
    const std::string host =
        impl_->options.bind == "0.0.0.0" || impl_->options.bind == "::" ? "127.0.0.1" : impl_->options.bind;
    return "http://" + host + ":" + std::to_string(port());
}

std::uint16_t Backend::port() const { return impl_->http ? impl_->http->port() : 0; }
const std::string& Backend::anon_key() const { return impl_->keys.anon_key; }
const std::string& Backend::service_key() const { return impl_->keys.service_key; }
FunctionRegistry& Backend::functions() { return impl_->functions; }
net::EventLoop& Backend::loop() { return impl_->loop; }

void Backend::run_on_loop(const std::function<void(BackendContext&)>& fn) {
    std::promise<void> done;
    impl_->loop.post([&] {
        fn(*impl_->ctx);
        done.set_value();
    });
    done.get_future().wait();
}

}  // namespace zv::backend
