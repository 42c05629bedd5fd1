#include "app/data/data_services.hpp"

#include "app/data/macro_loaders.hpp"
#include "app/shell_bridge.hpp"
#include "app/ui/ui_server.hpp"

namespace zv::app {

DataServices::DataServices(net::EventLoop& loop, base::Clock& clock, BackendClient& backend, RealtimeClient& realtime,
                           ActivityOptions activity)
    : loop_(loop),
      clock_(clock),
      backend_(backend),
      realtime_(realtime),
      dedup_(clock),
      queries_(clock),
      activity_(clock, &backend, &realtime, activity),
      functions_(loop, backend) {}

DataServices::~DataServices() {
    if (header_score_) header_score_->stop();
}

void DataServices::start(ShellBridge* shell) {
    // Queries go stale at once; the user coming back to the window fetches them again.
    // Both subscriptions are members, so neither calls us after we are gone.
    visibility_ = activity_.on_visibility_change([this](bool visible) {
        if (visible) queries_.window_focused();
    });
    if (shell) {
        activity_.attach_shell(*shell);
        focus_ = shell->on_window_focus([this](bool focused) {
            if (focused) queries_.window_focused();
        });
    }
    activity_.start();
}

void DataServices::handle_page_signal(const PageSignal& signal) {
    // The network came back: what went stale (or failed) meanwhile is fetched again.
    if (signal.kind == PageSignal::Kind::online) return queries_.network_reconnected();
    activity_.handle_page_signal(signal);
}

MacroScore& DataServices::header_macro_score() {
    if (!header_score_) {
        header_score_ = MacroScore::create(*this);
        header_score_->start();
    }
    return *header_score_;
}

}  // namespace zv::app
