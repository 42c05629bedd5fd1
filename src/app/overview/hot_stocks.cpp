/*
 * Keeps the overview's hot-stock lists, gainers and actives, current from two sources: a backend
 * call made through invoke_with_auth, and broadcasts on a realtime channel. start loads and
 * subscribes unless the app is dormant. A dormant-change listener unsubscribes when the app goes
 * dormant, and resubscribes when it wakes, loading first if nothing has been loaded yet. Each load
 * takes a sequence number, and only the newest reply is applied while the loader is started; stop
 * bumps the number so pending replies are dropped. Callbacks hold weak pointers, so the loader
 * must be owned by a shared_ptr, which create provides.
 */
#include "app/overview/hot_stocks.hpp"

#include "app/data/data_services.hpp"
#include "app/data/invoke.hpp"
#include "app/realtime_client.hpp"
#include "app/ui/view.hpp"
#include "base/json_fields.hpp"
#include "base/log.hpp"

#include <boost/json.hpp>

namespace zv::app {

namespace json = boost::json;

// Entries without a non-empty symbol are skipped. Missing fields read as empty text or 0. A
// non-array gives an empty list.
std::vector<HotStock> read_hot_stocks(const json::value& list) {
    std::vector<HotStock> out;
    if (!list.is_array()) return out;
    for (const auto& v : list.get_array()) {
        auto symbol = base::json_text(v, "symbol");
        if (!symbol || symbol->empty()) continue;
        out.push_back({.symbol = std::move(*symbol),
                       .name = base::json_text(v, "name").value_or(""),
                       .price = base::json_number(v, "price").value_or(0),
                       .change_percent = base::json_number(v, "changePercent").value_or(0),
                       .volume = base::json_number(v, "volume").value_or(0)});
    }
    return out;
}

// Shared ownership is required because load, start and subscribe call weak_from_this for their
// callbacks.
std::shared_ptr<HotStocksLoader> HotStocksLoader::create(DataServices& data, std::function<void()> on_change) {
    return std::shared_ptr<HotStocksLoader>(new HotStocksLoader(data, std::move(on_change)));
}

HotStocksLoader::HotStocksLoader(DataServices& data, std::function<void()> on_change)
    : data_(data), on_change_(std::move(on_change)) {}

HotStocksLoader::~HotStocksLoader() { stop(); }

void HotStocksLoader::changed() {
    if (on_change_) on_change_();
}

// Calling start twice has no effect. The listener is registered before the dormant check, so a
// loader started while dormant still loads and subscribes when the app wakes.
void HotStocksLoader::start() {
    if (started_) return;
    started_ = true;
    dormant_ = data_.activity().on_dormant_change([weak = weak_from_this()](bool dormant) {
        auto self = weak.lock();
        if (!self || !self->started_) return;
        if (dormant) {
            log::info("[useHotStocksFMP] Dormant mode - channel subscription FROZEN");
            self->unsubscribe();
            return;
        }
        // A page that appeared while dormant has not loaded yet; sleeping removed the channel.
        if (!self->first_load_done_) self->load();
        self->subscribe();
    });
    if (data_.activity().is_dormant()) {
        log::info("[useHotStocksFMP] Dormant mode - skipping initial fetch");
        log::info("[useHotStocksFMP] Dormant mode - channel subscription FROZEN");
        return;
    }
    load();
    subscribe();
}

// Bumping the sequence drops any load reply still pending. After this, broadcasts and dormant
// changes are ignored through the `started_` checks.
void HotStocksLoader::stop() {
    if (!started_) return;
    started_ = false;
    ++sequence_;
    in_flight_ = false;
    dormant_.reset();
    unsubscribe();
}

void HotStocksLoader::refresh() { load(); }

void HotStocksLoader::load() {
    // Set before the call, so a wake during a pending load does not start a second one.
    first_load_done_ = true;
    const std::uint64_t seq = ++sequence_;
    in_flight_ = true;
    state_.loading = true;
    changed();
    invoke_with_auth(data_.backend(), "get-hot-stocks-fmp", {}, [weak = weak_from_this(), seq](CallResult r) {
        auto self = weak.lock();
        if (!self || !self->started_ || seq != self->sequence_) return;  // a newer load or a stop
        self->in_flight_ = false;
        auto& s = self->state_;
        std::optional<std::string> error;
        // An empty error message becomes generic text. An answer whose own "error" field is
        // non-empty counts as a failure too.
        if (r.error)
            error = r.error->empty() ? "Failed to fetch hot stocks" : *r.error;
        else if (auto e = base::json_text(r.data, "error"); e && !e->empty())
            error = *e;
        if (error) {
            log::error("[useHotStocksFMP] Error: {}", *error);
            s.error = *error;  // the last good lists stay
        } else {
            const json::value* g = base::json_member(r.data, "gainers");
            const json::value* a = base::json_member(r.data, "actives");
            s.gainers = g ? read_hot_stocks(*g) : std::vector<HotStock>{};
            s.actives = a ? read_hot_stocks(*a) : std::vector<HotStock>{};
            s.timestamp = base::json_text(r.data, "timestamp").value_or("");
            // An answer served from cache is shown as not live. A later broadcast sets live again.
            const bool cached = base::json_bool(r.data, "fromCache").value_or(false);
            s.live = !cached;
            // A missing source compares unequal to "demo", so it reads as not demo.
            s.demo = base::json_text(r.data, "source") == "demo";
            s.loaded = true;
            s.error.reset();
            log::info("[useHotStocksFMP] Loaded {} gainers, {} actives (cached: {})", s.gainers.size(),
                      s.actives.size(), cached);
        }
        s.loading = false;
        self->changed();
    });
}

void HotStocksLoader::subscribe() {
    // Removing the old channel first means repeated subscribes never leave two channels delivering
    // broadcasts.
    unsubscribe();
    channel_ = data_.realtime().channel(std::string(hot_stocks_channel));
    auto weak = weak_from_this();
    channel_
        ->on_broadcast(std::string(hot_stocks_event),
                       [weak](const BroadcastMessage& m) {
                           if (auto self = weak.lock(); self && self->started_) self->take_broadcast(m.payload);
                       })
        .subscribe([](ChannelStatus status, const std::string&) {
            log::info("[useHotStocksFMP] Channel status: {}", channel_status_name(status));
        });
}

void HotStocksLoader::unsubscribe() {
    if (channel_) data_.realtime().remove_channel(channel_);
    channel_.reset();
}

void HotStocksLoader::take_broadcast(const json::value& payload) {
    // A missing stamp never blocks an update.
    const auto stamp = base::json_text(payload, "timestamp");
    // An update older than what is shown (a late delivery) is dropped; ISO stamps order as text.
    if (stamp && !state_.timestamp.empty() && *stamp < state_.timestamp) return;
    log::info("[useHotStocksFMP] Received realtime update");
    // An empty or unreadable list leaves the shown list unchanged, so a partial broadcast updates
    // only the lists it carries.
    if (const auto* g = base::json_member(payload, "gainers"))
        if (auto list = read_hot_stocks(*g); !list.empty()) state_.gainers = std::move(list);
    if (const auto* a = base::json_member(payload, "actives"))
        if (auto list = read_hot_stocks(*a); !list.empty()) state_.actives = std::move(list);
    if (stamp) state_.timestamp = *stamp;
    state_.live = true;
    state_.loaded = true;
    // Once set, demo stays set; a later non-demo broadcast does not clear it.
    state_.demo = state_.demo || base::json_text(payload, "source") == "demo";
    // A load that is still pending keeps its loading state, and its reply clears it.
    if (!in_flight_) state_.loading = false;
    changed();
}

// The change callback is wrapped by view.guard. The loader is stopped at view teardown, and it is
// returned already started.
std::shared_ptr<HotStocksLoader> use_hot_stocks(View& view, std::function<void()> on_change) {
    auto loader = HotStocksLoader::create(view.app().data, view.guard([fn = std::move(on_change)] {
        if (fn) fn();
    }));
    view.on_teardown([loader] { loader->stop(); });
    loader->start();
    return loader;
}

}  // namespace zv::app
