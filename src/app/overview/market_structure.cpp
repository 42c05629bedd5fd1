/*
 * Loads one symbol's pre-market structure from fetch-pre-market-data and polls it while the front
 * end is awake. start listens for dormancy changes and, unless dormant, calls wake, which loads at
 * once and starts the poll timer. Going dormant cancels the timer, and waking runs wake again.
 * Each load carries a sequence number, so answers that arrive after stop or after a newer call are
 * ignored. read_market_structure turns an answer into the structure, and the sample fills in only
 * until a real one has loaded.
 */
#include "app/overview/market_structure.hpp"

#include "app/data/data_services.hpp"
#include "app/data/invoke.hpp"
#include "app/ui/view.hpp"
#include "base/json_fields.hpp"
#include "base/log.hpp"

#include <boost/json.hpp>
#include <date/tz.h>

namespace zv::app {

namespace json = boost::json;
namespace ao = analytics::overview;

namespace {

// The local wall time "HH:MM" of an instant, in the machine's zone (UTC when it has none).
std::string local_hour_minute(base::WallTime t) {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(t);
    try {
        // A null zone, or an exception while finding or applying the zone, falls through to
        // formatting the instant as UTC.
        if (const date::time_zone* zone = date::current_zone())
            return date::format("%H:%M", date::make_zoned(zone, seconds).get_local_time());
    } catch (const std::exception&) {
        // no zone database: UTC below
    }
    return date::format("%H:%M", seconds);
}

}  // namespace

std::optional<ao::MarketStructure> read_market_structure(const json::value& a, const std::string& requested,
                                                         std::string last_update) {
    const auto price = base::json_number(a, "currentPrice");
    // A missing, zero or negative price means no structure at all, and load then keeps the last
    // structure or shows the sample.
    if (!price || *price <= 0) return std::nullopt;
    ao::StructureFields f;
    const auto level = [&](std::string_view key) -> std::optional<double> {
        const auto v = base::json_number(a, key);
        return v && *v > 0 ? v : std::nullopt;  // a level of 0 is no level
    };
    // Absent levels stay empty and are passed that way to fill_structure.
    f.overnight_high = level("overnightHigh");
    f.overnight_low = level("overnightLow");
    f.prior_day_high = level("priorDayHigh");
    f.prior_day_low = level("priorDayLow");
    f.prior_day_open = level("priorDayOpen");
    f.prior_close = level("priorClose");
    f.vwap = level("vwap");
    std::string symbol = base::json_text(a, "symbol").value_or("");
    // An answer without a symbol is labelled with the symbol that was asked for.
    if (symbol.empty()) symbol = requested;
    return ao::fill_structure(std::move(symbol), *price, f, base::json_bool(a, "isLive").value_or(true),
                              std::move(last_update));
}

std::shared_ptr<MarketStructureLoader> MarketStructureLoader::create(DataServices& data, std::string symbol,
                                                                     std::function<std::string()> local_time,
                                                                     std::function<void()> on_change) {
    return std::shared_ptr<MarketStructureLoader>(
        new MarketStructureLoader(data, std::move(symbol), std::move(local_time), std::move(on_change)));
}

MarketStructureLoader::MarketStructureLoader(DataServices& data, std::string symbol,
                                             std::function<std::string()> local_time, std::function<void()> on_change)
    : data_(data), on_change_(std::move(on_change)) {
    // The symbol is upper-cased, so "spy" and "SPY" make the same request, and an empty symbol
    // becomes SPY.
    for (char& c : symbol) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    symbol_ = symbol.empty() ? "SPY" : std::move(symbol);
    // With no local_time given, the text comes from the data clock's current instant in the
    // machine's zone.
    local_time_ = local_time ? std::move(local_time) : [&data] { return local_hour_minute(data.clock().now()); };
}

MarketStructureLoader::~MarketStructureLoader() { stop(); }

void MarketStructureLoader::changed() {
    if (on_change_) on_change_();
}

void MarketStructureLoader::start() {
    if (started_) return;
    started_ = true;
    // The weak pointer keeps this listener from extending the loader's life, and started_ shuts
    // out calls that arrive after stop.
    dormant_ = data_.activity().on_dormant_change([weak = weak_from_this()](bool dormant) {
        auto self = weak.lock();
        if (!self || !self->started_) return;
        if (dormant) {
            log::info("[PreMarket] Dormant mode - polling FROZEN");
            self->poll_.cancel();
            return;
        }
        self->wake();
    });
    // Starting while dormant only arms the listener, and the first load waits until the front end
    // wakes.
    if (data_.activity().is_dormant()) {
        log::info("[PreMarket] Dormant mode - skipping initial fetch");
        return;
    }
    wake();
}

void MarketStructureLoader::wake() {
    load();
    // Each tick checks dormancy again, so a tick that fires after sleep has begun cancels the
    // timer instead of loading.
    poll_ = data_.clock().call_every(live_data_settings.polling_interval, [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self || !self->started_) return;
        if (self->data_.activity().is_dormant()) {
            log::info("[PreMarket] Dormant mode - polling FROZEN");
            self->poll_.cancel();
            return;
        }
        self->load();
    });
}

void MarketStructureLoader::stop() {
    if (!started_) return;
    started_ = false;
    // Bumping the sequence makes any answer still out fail its check, and clearing in_flight_ lets
    // a later start load at once.
    ++sequence_;
    in_flight_ = false;
    poll_.cancel();
    dormant_.reset();
}

void MarketStructureLoader::refresh() { load(); }

void MarketStructureLoader::load() {
    if (in_flight_) return;  // one call at a time: this tick is skipped
    in_flight_ = true;
    ++calls_;
    const std::uint64_t seq = ++sequence_;
    invoke_with_auth(data_.backend(), "fetch-pre-market-data", {.body = json::object{{"symbol", symbol_}}},
                     [weak = weak_from_this(), seq](CallResult r) {
                         auto self = weak.lock();
                         // Only a current answer clears in_flight_; a stale one returns before it
                         // touches any state.
                         if (!self || !self->started_ || seq != self->sequence_) return;
                         self->in_flight_ = false;
                         if (r.error) {
                             log::error("[PreMarket] Edge function error: {}", *r.error);
                             // An empty error text is replaced with a generic message before
                             // failed logs it.
                             return self->failed(r.error->empty() ? "Failed to fetch pre-market data" : *r.error);
                         }
                         auto& s = self->state_;
                         auto structure = read_market_structure(r.data, self->symbol_, self->local_time_());
                         if (!structure) {
                             log::warn("[PreMarket] No price data returned, using simulated");
                             // The last good structure stays; the sample only stands in for nothing at all.
                             if (!self->ever_loaded_) s.structure = ao::sample_structure(self->local_time_());
                             s.loading = false;
                             return self->changed();
                         }
                         // An answer made before the one shown (the server's stamp says so) is dropped.
                         const std::string stamp = base::json_text(r.data, "timestamp").value_or("");
                         if (!stamp.empty() && stamp < self->shown_stamp_) return;
                         // An answer without a stamp is always shown and sets the stored stamp to
                         // empty, so the next stamped answer can't be dropped.
                         self->shown_stamp_ = stamp;
                         s.structure = std::move(structure);
                         // demo is set only when source is exactly "demo"; any other source, or
                         // none, clears it.
                         s.demo = base::json_text(r.data, "source") == "demo";
                         s.error.reset();
                         s.loading = false;
                         self->ever_loaded_ = true;
                         self->changed();
                     });
}

void MarketStructureLoader::failed(const std::string& message) {
    log::error("[PreMarket] Error fetching structure data: {}", message);
    auto& s = state_;
    // The state shows a fixed message, and the detailed text goes only to the log.
    s.error = "Failed to fetch market structure data";
    // A failed poll keeps the last good structure; with nothing real yet, the sample.
    if (!ever_loaded_) s.structure = ao::sample_structure(local_time_());
    s.loading = false;
    changed();
}

std::shared_ptr<MarketStructureLoader> use_market_structure(View& view, std::string symbol,
                                                            std::function<void()> on_change) {
    // The change callback is wrapped by view.guard, and the empty local_time makes the loader use
    // its own clock.
    auto loader =
        MarketStructureLoader::create(view.app().data, std::move(symbol), {}, view.guard([fn = std::move(on_change)] {
            if (fn) fn();
        }));
    // Teardown stops the loader, so its timer and dormancy listener end with the view.
    view.on_teardown([loader] { loader->stop(); });
    loader->start();
    return loader;
}

}  // namespace zv::app
