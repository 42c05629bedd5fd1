// The embedded backend on its own thread and the front end's full context over it, for the
// benchmarks that render pages: the backend client, the realtime client and the data
// services on the caller's loop and clock, and the other services of a context.
//
//   bench::LiveApp app(loop, loop.clock());
//   auto view = std::make_shared<app::View>(app.ctx(), "bench", "w", app::RouteMatch{.path = "/"});
#pragma once

#include "app/backend_client.hpp"
#include "app/data/data_services.hpp"
#include "app/local_store.hpp"
#include "app/realtime_client.hpp"
#include "backend/backend.hpp"
#include "support/app_services.hpp"
#include "support/temp_dir.hpp"

#include <memory>
#include <stdexcept>

namespace zv::bench {

class LiveApp {
public:
    LiveApp(net::EventLoop& loop, base::Clock& clock) : server_(backend_options()) {
        if (auto started = server_.start(); !started) throw std::runtime_error(started.error().message);
        const app::BackendConfig config{.base_url = server_.base_url(), .anon_key = server_.anon_key()};
        client_ = std::make_unique<app::BackendClient>(loop, clock, store_, config);
        realtime_ = std::make_unique<app::RealtimeClient>(loop, clock, config);
        data_ = std::make_unique<app::DataServices>(loop, clock, *client_, *realtime_);
        context_ = &services_.connect(loop, clock, *data_);
    }

    [[nodiscard]] backend::Backend& server() { return server_; }
    [[nodiscard]] app::RealtimeClient& realtime() { return *realtime_; }
    [[nodiscard]] app::AppContext& ctx() { return *context_; }

private:
    backend::BackendOptions backend_options() {
        backend::BackendOptions options;
        options.data_dir = dir_.path() / "backend";
        return options;
    }

    testing::TempDir dir_;
    backend::Backend server_;
    app::LocalStore store_ = app::LocalStore::open(dir_.path() / "local.json");
    std::unique_ptr<app::BackendClient> client_;
    std::unique_ptr<app::RealtimeClient> realtime_;
    std::unique_ptr<app::DataServices> data_;
    testing::AppServices services_{store_};
    app::AppContext* context_ = nullptr;
};

}  // namespace zv::bench
