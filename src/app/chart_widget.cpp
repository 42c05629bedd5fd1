#include "app/chart_widget.hpp"

#include "base/log.hpp"
#include "net/http_client.hpp"

namespace zv::app {

ChartWidgetProbe::ChartWidgetProbe(net::EventLoop& loop, base::Clock& clock, ChartSettings settings)
    : clock_(clock), settings_(std::move(settings)), http_(std::make_unique<net::HttpClient>(loop)) {}

ChartWidgetProbe::~ChartWidgetProbe() = default;

void ChartWidgetProbe::check() {
    if (!settings_.vendor_widget || running_) return;
    if (next_check_ && clock_.steady() < *next_check_) return;
    running_ = true;
    // Any answer from the page's server means the frame can load; only silence or a refused
    // connection (offline, blocked) sends the user to our own chart.
    http_->request({.method = "HEAD", .url = settings_.widget_page, .timeout = timeout},
                   [this](Result<net::HttpClientResponse> r) {
                       if (!r)
                           log::info("[Charts] The chart widget is not reachable, showing our own chart: {}",
                                     r.error().message);
                       checked(r.has_value() && r->status < 500);
                   });
}

void ChartWidgetProbe::checked(bool reachable) {
    running_ = false;
    next_check_ = clock_.steady() + (reachable ? recheck_after : retry_after);
    if (reachable == reachable_) return;
    reachable_ = reachable;
    listeners_.notify();
}

}  // namespace zv::app
