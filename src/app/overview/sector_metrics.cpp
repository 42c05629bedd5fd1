/*
 * Keeps the sector metrics list current from two sources. The first is fetch-sector-metrics,
 * called through data_.dedup() once on start and again on each refresh. The second is broadcasts
 * on the sector channel. follow holds the channel only while the page is visible and the front end
 * awake, and it runs again on every dormancy or visibility change. Fetch answers check a sequence
 * number that stop and each new fetch bump. Broadcasts are dropped when their stamp is older than
 * last_updated.
 */
#include "app/overview/sector_metrics.hpp"

#include "app/data/data_services.hpp"
#include "app/data/invoke.hpp"
#include "app/realtime_client.hpp"
#include "app/ui/view.hpp"
#include "base/json_fields.hpp"
#include "base/log.hpp"

#include <boost/json.hpp>

#include <cmath>

namespace zv::app {

namespace json = boost::json;
using analytics::overview::SectorMetric;

namespace {

constexpr std::string_view fetch_key = "fetch-sector-metrics";

double change_of(const json::value& v, std::string_view key) {
    const auto n = base::json_number(v, key);
    // The figure is rounded to two decimals: 1.2345 gives round(123.45) = 123, so 1.23. A missing
    // figure reads 0.
    return n ? std::round(*n * 100) / 100 : 0.0;
}

std::vector<std::string> symbols_of(const json::value& v, std::string_view key) {
    std::vector<std::string> out;
    if (const auto* list = base::json_member(v, key); list && list->is_array())
        for (const auto& s : list->get_array())
            if (s.is_string()) out.emplace_back(s.get_string());
    return out;
}

}  // namespace

SectorMetric read_sector(const json::value& v) {
    SectorMetric s;
    s.sector = base::json_text(v, "sector").value_or("");
    if (s.sector.empty()) s.sector = "Unknown";
    const auto count = base::json_number(v, "stockCount");
    // The range check keeps the cast to int defined. A negative, huge or missing count reads 0,
    // and 12.7 truncates to 12.
    s.stock_count = count && *count >= 0 && *count < 1e9 ? static_cast<int>(*count) : 0;
    s.avg_change = change_of(v, "avgChange");
    s.min_change = change_of(v, "minChange");
    s.max_change = change_of(v, "maxChange");
    // A negative volume is clamped to 0.
    s.total_volume = std::max(0.0, base::json_number(v, "totalVolume").value_or(0));
    s.leaders = symbols_of(v, "leaders");
    s.laggards = symbols_of(v, "laggards");
    return s;
}

std::vector<SectorMetric> read_sectors(const json::value& list) {
    std::vector<SectorMetric> out;
    if (!list.is_array()) return out;
    for (const auto& v : list.get_array())
        if (v.is_object()) out.push_back(read_sector(v));
    return out;
}

std::shared_ptr<SectorMetricsLoader> SectorMetricsLoader::create(DataServices& data, std::function<void()> on_change) {
    return std::shared_ptr<SectorMetricsLoader>(new SectorMetricsLoader(data, std::move(on_change)));
}

SectorMetricsLoader::SectorMetricsLoader(DataServices& data, std::function<void()> on_change)
    : data_(data), on_change_(std::move(on_change)) {}

SectorMetricsLoader::~SectorMetricsLoader() { stop(); }

void SectorMetricsLoader::changed() {
    if (on_change_) on_change_();
}

void SectorMetricsLoader::start() {
    if (started_) return;
    started_ = true;
    // The flag passed in is ignored because follow reads visibility and dormancy again itself, so
    // both kinds of change take the same path.
    auto follow_later = [weak = weak_from_this()](bool) {
        if (auto self = weak.lock(); self && self->started_) self->follow();
    };
    dormant_ = data_.activity().on_dormant_change(follow_later);
    visibility_ = data_.activity().on_visibility_change(follow_later);
    // The fetch goes out whatever the visibility or dormancy; only the channel depends on them.
    fetch();
    follow();
}

void SectorMetricsLoader::stop() {
    if (!started_) return;
    started_ = false;
    // Bumping the sequence drops a fetch answer that is still out.
    ++sequence_;
    dormant_.reset();
    visibility_.reset();
    unsubscribe();
}

void SectorMetricsLoader::refresh() {
    data_.dedup().invalidate(fetch_key);
    fetch();
}

// Holds the channel exactly while the page is visible and awake. Sleeping removes every
// channel, so waking makes a new one.
void SectorMetricsLoader::follow() {
    const bool wanted = data_.activity().page_is_visible() && !data_.activity().is_dormant();
    if (!wanted) {
        if (channel_) log::info("[SectorBroadcast] Disconnecting (dormant mode)");
        unsubscribe();
        return;
    }
    // An existing channel is kept, so repeated visibility events don't make new channels.
    if (!channel_) subscribe();
}

void SectorMetricsLoader::subscribe() {
    // Any old channel is removed first, so the loader holds at most one.
    unsubscribe();
    channel_ = data_.realtime().channel(std::string(sector_channel));
    auto weak = weak_from_this();
    channel_
        ->on_broadcast(std::string(sector_event),
                       [weak](const BroadcastMessage& m) {
                           if (auto self = weak.lock(); self && self->started_) self->take_broadcast(m.payload);
                       })
        .subscribe([weak](ChannelStatus status, const std::string& error) {
            auto self = weak.lock();
            if (!self || !self->started_) return;
            log::info("[SectorBroadcast] Status: {}", channel_status_name(status));
            auto& s = self->state_;
            const bool was = s.connected;
            // Only the subscribed status counts as connected, and any other status clears it.
            s.connected = status == ChannelStatus::subscribed;
            if (status == ChannelStatus::channel_error) {
                if (!error.empty()) log::error("[SectorBroadcast] Connection error: {}", error);
                s.error = "Failed to connect to sector updates";
            } else if (s.connected && s.error == "Failed to connect to sector updates") {
                s.error.reset();
            }
            // The view is told only when connected flips or on a channel error, not on repeated
            // statuses.
            if (was != s.connected || status == ChannelStatus::channel_error) self->changed();
        });
}

void SectorMetricsLoader::unsubscribe() {
    if (channel_) data_.realtime().remove_channel(channel_);
    channel_.reset();
    // The view hears of the loss only if the loader was connected, so unsubscribing an idle loader
    // is silent.
    if (state_.connected) {
        state_.connected = false;
        changed();
    }
}

void SectorMetricsLoader::take_broadcast(const json::value& payload) {
    const auto* list = base::json_member(payload, "sectors");
    if (!list || !list->is_array()) return;
    const auto stamp = base::json_text(payload, "timestamp");
    // An update older than what is shown (a late delivery) is dropped; ISO stamps order as text.
    if (stamp && !state_.last_updated.empty() && *stamp < state_.last_updated) return;
    // A newer or equal stamp replaces the whole list. A broadcast without a stamp always applies
    // and leaves last_updated unchanged.
    state_.sectors = read_sectors(*list);
    if (stamp) state_.last_updated = *stamp;
    // Once any broadcast reports demo, demo stays set until a fetch answer resets it.
    state_.demo = state_.demo || base::json_text(payload, "source") == "demo";
    state_.updated_at = data_.clock().now();
    state_.loading = false;
    changed();
}

void SectorMetricsLoader::fetch() {
    const std::uint64_t seq = ++sequence_;
    // Loading is raised again only when there is nothing to show, so a refresh keeps the current
    // list on screen.
    if (state_.sectors.empty() && !state_.loading) {
        state_.loading = true;
        changed();
    }
    BackendClient& backend = data_.backend();
    data_.dedup().fetch(
        std::string(fetch_key),
        [&backend](JsonReply reply) {
            invoke_with_auth(backend, fetch_key, {}, [reply](CallResult r) {
                // A failed call and an answer whose body has a non-empty error field both reach
                // the result as failures.
                if (r.error) return reply(fail(r.error->empty() ? "Failed to fetch sector data" : *r.error, r.status));
                if (auto e = base::json_text(r.data, "error"); e && !e->empty()) return reply(fail(*e));
                reply(std::move(r.data));
            });
        },
        {},
        [weak = weak_from_this(), seq](JsonResult r) {
            auto self = weak.lock();
            // Only the latest fetch's answer is used, and an older one returns here.
            if (!self || !self->started_ || seq != self->sequence_) return;
            auto& s = self->state_;
            if (!r) {
                log::error("[SectorBroadcast] Fetch error: {}", r.error().message);
                // A failed fetch keeps the sectors already shown and only sets the error.
                s.error = r.error().message.empty() ? "Failed to fetch sector data" : r.error().message;
            } else {
                const json::value& a = r.value();
                const json::value* list = base::json_member(a, "sectors");
                // A successful answer without a sectors member empties the list.
                s.sectors = list ? read_sectors(*list) : std::vector<SectorMetric>{};
                // isLive defaults to true and isPro to false when the answer leaves them out.
                s.is_live = base::json_bool(a, "isLive").value_or(true);
                s.is_pro = base::json_bool(a, "isPro").value_or(false);
                s.demo = base::json_text(a, "source") == "demo";
                // This stamp becomes the floor that take_broadcast compares later broadcasts
                // against.
                s.last_updated = base::json_text(a, "lastUpdated").value_or("");
                s.updated_at = self->data_.clock().now();
                s.error.reset();
                log::info("[SectorBroadcast] Loaded {} sectors, isPro: {}, isLive: {}", s.sectors.size(), s.is_pro,
                          s.is_live);
            }
            s.loading = false;
            self->changed();
        });
}

std::shared_ptr<SectorMetricsLoader> use_sector_metrics(View& view, std::function<void()> on_change) {
    auto loader = SectorMetricsLoader::create(view.app().data, view.guard([fn = std::move(on_change)] {
        if (fn) fn();
    }));
    // Teardown stops the loader, which drops its listeners and its channel.
    view.on_teardown([loader] { loader->stop(); });
    loader->start();
    return loader;
}

}  // namespace zv::app
