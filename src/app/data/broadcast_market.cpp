/*
 * Keeps the latest prices from one realtime broadcast channel and follows the activity manager. It
 * joins when started while awake and visible, leaves when the page hides or turns dormant, and
 * joins again with a fresh failure count when both clear. subscribe() registers handlers for
 * batched short-key records, optional snapshots, single updates and batch updates. Each update
 * with a readable price passes through queue(), which keeps the newest per symbol and flushes at
 * most once per flush period into prices_ and on_price. Channel status reports drive connected_,
 * error_ and a doubling retry delay. Handlers and timers hold only weak pointers, so late events
 * after destruction are ignored.
 */
#include "app/data/broadcast_market.hpp"

#include "app/data/activity.hpp"
#include "app/data/data_services.hpp"
#include "app/realtime_client.hpp"
#include "app/ui/view.hpp"
#include "base/json_fields.hpp"
#include "base/log.hpp"
#include "base/text.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <cmath>
#include <exception>

namespace zv::app {

namespace json = boost::json;

namespace {

constexpr base::Millis first_retry_delay{2000};
constexpr base::Millis max_retry_delay{60'000};

// A figure: a finite number, or numeric text (some feeds send figures as text); 0 otherwise.
double figure(const json::object& o, std::string_view key) {
    return base::json_number(o, key, base::NumberText::accept).value_or(0);
}

// A price: a finite number (or numeric text); nothing when missing or unreadable.
std::optional<double> price_at(const json::object& o, std::string_view key) {
    return base::json_number(o, key, base::NumberText::accept);
}

// A time as the channels send it: ISO text as it is, a number as milliseconds since the epoch.
std::string timestamp_of(const json::value* t) {
    if (!t) return {};
    if (t->is_string()) return std::string(t->as_string());
    if (t->is_number()) {
        const auto ms = static_cast<std::int64_t>(t->to_number<double>());
        return base::to_iso8601(base::WallTime(base::Millis(ms)));
    }
    return {};
}

// The field names of a price record: spelled out in "price_update" and the snapshots, one or
// two letters in the batched "b" records.
struct UpdateKeys {
    std::string_view symbol, price, change, change_percent, volume, high, low, name;
};
// Both key sets read the same PriceUpdate, so every handler shares read_update().
constexpr UpdateKeys full_keys{"symbol", "price", "change", "changePercent", "volume", "high", "low", "name"};
constexpr UpdateKeys short_keys{"s", "p", "c", "cp", "v", "h", "l", "n"};

// The symbol is upper-cased to match keep_, which the constructor upper-cases too; absent figures
// read 0.
PriceUpdate read_update(const json::object& o, const UpdateKeys& k, std::string timestamp) {
    return {.symbol = base::upper_ascii(base::json_text(o, k.symbol).value_or("")),
            .price = figure(o, k.price),
            .change = figure(o, k.change),
            .change_percent = figure(o, k.change_percent),
            .volume = figure(o, k.volume),
            .high = figure(o, k.high),
            .low = figure(o, k.low),
            .name = base::json_text(o, k.name).value_or(""),
            .timestamp = std::move(timestamp)};
}

}  // namespace

// Handlers and timers capture weak_from_this(), which only yields a live pointer when the object
// is owned by a shared_ptr, so instances come from create().
std::shared_ptr<BroadcastMarket> BroadcastMarket::create(base::Clock& clock, RealtimeClient& realtime,
                                                         ActivityManager* activity, BroadcastMarketOptions options) {
    return std::shared_ptr<BroadcastMarket>(new BroadcastMarket(clock, realtime, activity, std::move(options)));
}

std::shared_ptr<BroadcastMarket> BroadcastMarket::create(DataServices& data, BroadcastMarketOptions options) {
    return create(data.clock(), data.realtime(), &data.activity(), std::move(options));
}

BroadcastMarket::BroadcastMarket(base::Clock& clock, RealtimeClient& realtime, ActivityManager* activity,
                                 BroadcastMarketOptions options)
    : clock_(clock), realtime_(realtime), activity_(activity), options_(std::move(options)) {
    // An empty symbols option leaves keep_ empty, which keeps() reads as "keep every symbol".
    for (const auto& s : options_.symbols) keep_.insert(base::upper_ascii(s));
}

// started_ is cleared first so no callback reconnects while the subscription is removed.
BroadcastMarket::~BroadcastMarket() {
    started_ = false;
    disconnect();
}

bool BroadcastMarket::is_visible() const { return !activity_ || activity_->page_is_visible(); }

bool BroadcastMarket::awake_and_visible() const { return is_visible() && !(activity_ && activity_->is_dormant()); }

void BroadcastMarket::changed() {
    if (options_.on_change) options_.on_change();
}

void BroadcastMarket::start() {
    if (started_) return;
    started_ = true;
    if (activity_) {
        // Hiding always disconnects. Showing connects only while awake, and it clears the failure
        // count so a page shown again gets the full number of attempts.
        visibility_ = activity_->on_visibility_change([weak = weak_from_this()](bool visible) {
            auto self = weak.lock();
            if (!self || !self->started_) return;
            if (!visible) return self->disconnect();
            if (self->activity_->is_dormant()) return;  // connects when the front end wakes
            self->failures_ = 0;
            self->connect();
        });
        dormant_ = activity_->on_dormant_change([weak = weak_from_this()](bool dormant) {
            auto self = weak.lock();
            if (!self || !self->started_) return;
            if (dormant) {
                log::info("{} {} - dormant mode, disconnecting", self->options_.log_prefix, self->options_.channel);
                return self->disconnect();
            }
            if (!self->is_visible()) return;
            self->failures_ = 0;
            self->connect();
        });
    }
    // Starting while hidden or dormant only registers the listeners; the first join then comes
    // from one of them.
    if (awake_and_visible()) connect();
}

void BroadcastMarket::stop() {
    started_ = false;
    dormant_.reset();
    visibility_.reset();
    disconnect();
}

void BroadcastMarket::reconnect() {
    failures_ = 0;
    disconnect();
    connect();
}

void BroadcastMarket::connect() {
    const auto& name = options_.channel;
    // A join still awaiting its first status report is not doubled; on_status() clears
    // connecting_.
    if (connecting_) {
        log::info("{} {} - already connecting, skipping", options_.log_prefix, name);
        return;
    }
    // After max_failures the market stops trying and keeps this error until reconnect() or a wake
    // or show clears the count.
    if (failures_ >= max_failures) {
        log::warn("{} {} - max retries reached, giving up", options_.log_prefix, name);
        error_ = "Connection failed after multiple attempts. Please refresh the page.";
        connected_ = false;
        return changed();
    }
    connecting_ = true;
    try {
        subscribe();
    } catch (const std::exception& e) {
        connecting_ = false;
        log::error("{} Connection error: {}", options_.log_prefix, e.what());
        // An exception with empty what() text gets a generic message so error_ is never an empty
        // string.
        error_ = *e.what() ? std::string(e.what()) : std::string("Connection failed");
        changed();
        schedule_retry();
    }
}

void BroadcastMarket::subscribe() {
    // Step 1: drop any earlier subscription, then join the channel for the four events.
    if (auto old = std::exchange(channel_, nullptr)) realtime_.remove_channel(old);
    // broadcast_self is false, so this client's own broadcasts are not echoed back.
    auto channel = realtime_.channel(options_.channel, {.broadcast_self = false});
    channel_ = channel;
    std::weak_ptr<BroadcastMarket> weak = weak_from_this();
    channel->on_broadcast("b", [weak](const BroadcastMessage& m) {
        auto self = weak.lock();
        if (!self || !m.payload.is_object()) return;
        const auto& p = m.payload.as_object();
        const auto* list = p.if_contains("d");
        if (!list || !list->is_array()) return;
        const std::string time = timestamp_of(p.if_contains("t"));
        for (const auto& item : list->as_array()) {
            if (!item.is_object()) continue;
            const auto& d = item.as_object();
            // Entries without a readable short price key are skipped; other figures may still be
            // absent and read 0.
            if (!price_at(d, short_keys.price)) continue;  // no usable price: nothing to show
            self->queue(read_update(d, short_keys, time));
        }
    });
    if (options_.snapshots) {
        channel->on_broadcast("full", [weak](const BroadcastMessage& m) {
            auto self = weak.lock();
            if (!self) return;
            log::info("{} {} - received full update", self->options_.log_prefix, self->options_.channel);
            if (self->options_.on_snapshot) self->options_.on_snapshot(m.payload);
        });
    }
    channel->on_broadcast("price_update", [weak](const BroadcastMessage& m) {
        auto self = weak.lock();
        if (!self || !m.payload.is_object()) return;
        const auto& p = m.payload.as_object();
        if (price_at(p, full_keys.price))
            self->queue(read_update(p, full_keys, timestamp_of(p.if_contains("timestamp"))));
    });
    channel->on_broadcast("batch_update", [weak](const BroadcastMessage& m) {
        auto self = weak.lock();
        if (!self || !m.payload.is_object()) return;
        const auto& p = m.payload.as_object();
        const auto* list = p.if_contains("prices");
        if (!list || !list->is_array()) return;
        const std::string time = timestamp_of(p.if_contains("timestamp"));
        for (const auto& item : list->as_array())
            if (item.is_object() && price_at(item.as_object(), full_keys.price))
                self->queue(read_update(item.as_object(), full_keys, time));
    });
    channel->subscribe(
        [weak, ch = std::weak_ptr<RealtimeChannel>(channel)](ChannelStatus status, const std::string& reason) {
            auto self = weak.lock();
            if (self) self->on_status(ch.lock(), static_cast<int>(status), reason);
        });
}

void BroadcastMarket::on_status(const std::shared_ptr<RealtimeChannel>& channel, int raw_status,
                                const std::string& reason) {
    if (!channel || channel != channel_) return;  // a report of a subscription we dropped
    const auto status = static_cast<ChannelStatus>(raw_status);
    const auto& name = options_.channel;
    // Step 2: the status decides connection, error and retry.
    log::info("{} {} status: {}", options_.log_prefix, name, channel_status_name(status));
    // Every status ends the pending join, so a later connect() is allowed again.
    connecting_ = false;
    switch (status) {
        case ChannelStatus::subscribed:
            connected_ = true;
            error_.reset();
            failures_ = 0;
            retry_timer_.cancel();  // the channel came back by itself
            break;
        case ChannelStatus::channel_error:
            connected_ = false;
            error_ = "Price channel temporarily unavailable";
            if (!reason.empty()) log::warn("{} {} - {}", options_.log_prefix, name, reason);
            schedule_retry();
            break;
        case ChannelStatus::closed:
            connected_ = false;
            break;
        // Timed out leaves connected_ and error_ as they were; listeners are still told through
        // changed().
        case ChannelStatus::timed_out:
            break;  // the realtime client joins again with its next connection
    }
    changed();
}

void BroadcastMarket::schedule_retry() {
    // Only one retry is pending at a time. Delays double from 2'000 ms: 2, 4, 8, 16, 32 s, then
    // the 64 s step is capped at 60 s. The clamp keeps the shift in range for large counts.
    if (failures_ >= max_failures || retry_timer_.active()) return;
    const int shift = std::clamp(failures_, 0, 15);
    const auto wait = std::min(base::Millis(first_retry_delay.count() << shift), max_retry_delay);
    ++failures_;
    log::info("{} {} - scheduling retry {}/{} in {}ms", options_.log_prefix, options_.channel, failures_, max_failures,
              wait.count());
    retry_timer_ = clock_.call_after(wait, [weak = weak_from_this()] {
        auto self = weak.lock();
        // The timer reconnects only if the market is still started, awake and visible; otherwise
        // the next wake or show connects.
        if (self && self->started_ && self->awake_and_visible()) self->connect();
    });
}

bool BroadcastMarket::keeps(const std::string& symbol) const {
    // Empty symbols are never kept.
    return !symbol.empty() && (keep_.empty() || keep_.contains(symbol));
}

void BroadcastMarket::queue(PriceUpdate update) {
    if (!keeps(update.symbol)) return;
    auto symbol = update.symbol;
    // Several updates for one symbol within a period collapse to the last one.
    queued_[symbol] = std::move(update);  // the latest per symbol wins
    if (flush_timer_.active()) return;
    // Step 3: apply at most once per period; updates that come sooner wait for the rest of it.
    const auto now = clock_.steady();
    base::Millis wait{0};
    // If the period were 500 ms and the last flush ran 200 ms ago, the timer waits 300 ms; the
    // first queue ever, or one after a full period, flushes with no wait.
    if (last_flush_ && now - *last_flush_ < flush_period) wait = flush_period - (now - *last_flush_);
    flush_timer_ = clock_.call_after(wait, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->flush();
    });
}

void BroadcastMarket::flush() {
    last_flush_ = clock_.steady();
    // queued_ is moved out before callbacks run so updates queued from on_price start a new batch;
    // clear() makes the moved-from map defined as empty.
    auto batch = std::move(queued_);
    queued_.clear();
    if (batch.empty()) return;
    for (auto& [symbol, update] : batch) {
        prices_[symbol] = update;
        if (options_.on_price) options_.on_price(update);
    }
    changed();
}

void BroadcastMarket::disconnect() {
    // Step 4: no retry, no pending flush, no subscription.
    retry_timer_.cancel();
    flush_timer_.cancel();
    queued_.clear();
    connecting_ = false;
    const bool was_connected = connected_;
    connected_ = false;
    if (auto old = std::exchange(channel_, nullptr)) realtime_.remove_channel(old);
    // Listeners hear a disconnect only when a connection was actually lost, so repeated
    // disconnects stay quiet.
    if (was_connected) changed();
}

std::shared_ptr<BroadcastMarket> use_broadcast_market(View& view, BroadcastMarketOptions options) {
    // Each callback is wrapped by the view's guard before the market can call it.
    if (options.on_change) options.on_change = view.guard(std::move(options.on_change));
    if (options.on_price) options.on_price = view.guard(std::move(options.on_price));
    if (options.on_snapshot) options.on_snapshot = view.guard(std::move(options.on_snapshot));
    auto market = BroadcastMarket::create(view.app().data, std::move(options));
    // The market is stopped when the view tears down, which drops its activity subscriptions and
    // channel.
    view.on_teardown([market] { market->stop(); });
    market->start();
    return market;
}

}  // namespace zv::app
