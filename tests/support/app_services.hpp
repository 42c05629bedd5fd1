// Every service an application context names, for tests and benchmarks: a seeded random
// source, the windows, default settings, the application state over the caller's local
// store and the header's status at once; then, over the caller's loop, clock and data
// services, the session service (started: signed out until someone signs in), the start-up
// prefetch, the chart-widget probe and the context itself.
//
//   zv::testing::AppServices services(store);
//   services.app_store.set_ticker("MSFT");                    // before or after connecting
//   app::AppContext& ctx = services.connect(loop, clock, data);
#pragma once

#include "app/chart_widget.hpp"
#include "app/context.hpp"
#include "app/data/data_services.hpp"
#include "app/frame/app_state.hpp"
#include "app/frame/header_status.hpp"
#include "app/frame/prefetch.hpp"
#include "app/session/session_service.hpp"
#include "app/settings.hpp"
#include "app/ui/window_state.hpp"
#include "base/random.hpp"

#include <cstdint>
#include <memory>

namespace zv::testing {

class AppServices {
public:
    explicit AppServices(app::LocalStore& store, std::uint64_t seed = 7)
        : random(seed), app_store(store), store_(store) {}

    base::SeededRandom random;
    app::Windows windows;
    app::Settings settings;
    app::AppStore app_store;
    app::HeaderStatus header;

    /// The context over the data services (and their backend client), made on the first
    /// call; later calls answer the same one.
    app::AppContext& connect(net::EventLoop& loop, base::Clock& clock, app::DataServices& data) {
        if (context_) return *context_;
        session_ = std::make_unique<app::SessionService>(clock);
        session_->start(data.backend(), {.origin = "http://127.0.0.1:1"});
        prefetch_ = std::make_unique<app::StartupPrefetch>(data.backend(), clock, store_, windows);
        chart_widget_ = std::make_unique<app::ChartWidgetProbe>(loop, clock, settings.charts);
        context_ = std::make_unique<app::AppContext>(app::AppContext{.clock = clock,
                                                                     .random = random,
                                                                     .local_store = store_,
                                                                     .windows = windows,
                                                                     .settings = settings,
                                                                     .data = data,
                                                                     .session = *session_,
                                                                     .app_store = app_store,
                                                                     .header_status = header,
                                                                     .prefetch = *prefetch_,
                                                                     .chart_widget = *chart_widget_});
        return *context_;
    }

private:
    app::LocalStore& store_;
    std::unique_ptr<app::SessionService> session_;
    std::unique_ptr<app::StartupPrefetch> prefetch_;
    std::unique_ptr<app::ChartWidgetProbe> chart_widget_;
    std::unique_ptr<app::AppContext> context_;
};

}  // namespace zv::testing
