/*
 * Streams vendor quotes over a WebSocket for a set of upper-cased symbols. start subscribes to
 * auth and dormancy changes, and each of these calls follow, which connects while should_run holds
 * and disconnects otherwise. connect fetches the key and address from the backend and then opens
 * the socket. on_open logs in and subscribes after subscribe_delay. on_message collects records in
 * pending_, keeping the latest one per symbol, and flush hands them over as one batch after
 * batch_period; on_close retries with doubling delays, and attempt_ tags each attempt so callbacks
 * from abandoned ones do nothing.
 */
#include "app/equities/quote_stream.hpp"

#include "app/data/activity.hpp"
#include "app/data/data_services.hpp"
#include "app/data/invoke.hpp"
#include "app/equities/records.hpp"
#include "base/json_fields.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "net/url.hpp"
#include "net/websocket.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <cmath>

namespace zv::app::equities {

namespace json = boost::json;

namespace {

// The reconnect wait starts at 1 s and doubles up to the 30 s cap.
constexpr base::Millis first_retry_delay{1000};
constexpr base::Millis max_retry_delay{30'000};

// A price field: a finite, positive number.
std::optional<double> price_field(const json::object& o, std::string_view key) {
    const auto d = base::json_number(o, key);
    // Zero or a negative value counts as missing, so the caller moves on to the next field.
    return d && *d > 0 ? d : std::nullopt;
}

// A volume field: a finite number other than 0.
std::optional<double> volume_field(const json::object& o, std::string_view key) {
    const auto d = base::json_number(o, key);
    // A zero volume counts as missing, so "ls" falls back to "v".
    return d && *d != 0 ? d : std::nullopt;
}

// Returns nothing for a non-object, a record without "s", an unsubscribed symbol, or one with no
// positive price among "lp", "ap" and "bp".
std::optional<PriceUpdate> read_record(const json::value& v, const std::set<std::string>& subscribed,
                                       std::int64_t now_ms) {
    if (!v.is_object()) return std::nullopt;
    const auto& o = v.as_object();
    const auto s = base::json_text(o, "s");
    if (!s) return std::nullopt;
    // Upper-cased so that a record for "msft" matches the subscribed "MSFT".
    auto symbol = base::upper_ascii(*s);
    if (!subscribed.contains(symbol)) return std::nullopt;
    // Tried in order: for example, "lp" absent, "ap" 0 and "bp" 101.5 give a price of 101.5.
    auto price = price_field(o, "lp");
    if (!price) price = price_field(o, "ap");
    if (!price) price = price_field(o, "bp");
    if (!price) return std::nullopt;
    auto volume = volume_field(o, "ls");
    if (!volume) volume = volume_field(o, "v");
    // A missing or unusable "t" falls back to the current time.
    const auto ms = vendor_time_ms(o.if_contains("t"), now_ms);
    return PriceUpdate{.symbol = std::move(symbol),
                       .price = *price,
                       .volume = volume.value_or(0),
                       .timestamp = base::to_iso8601(base::WallTime(base::Millis(ms)))};
}

// The key goes out in the login message: only over TLS, or in plain text to this machine.
bool safe_endpoint(std::string_view address) {
    const auto url = net::parse_url(address);
    if (!url) return false;
    if (url->scheme == "wss") return true;
    return url->scheme == "ws" && (url->host == "127.0.0.1" || url->host == "localhost" || url->host == "::1");
}

}  // namespace

// Scales a timestamp to milliseconds by magnitude: above 1e17 it is divided by 1e6, above 1e13 by
// 1e3, below 1e10 it is multiplied by 1000, and otherwise it is kept. A missing, non-numeric or
// non-positive value gives now_ms.
std::int64_t vendor_time_ms(const json::value* t, std::int64_t now_ms) {
    if (!t) return now_ms;
    if (t->is_int64() || t->is_uint64()) {
        // Whole numbers exactly: nanoseconds do not fit a double's precision.
        const std::uint64_t n =
            t->is_int64() ? (t->as_int64() > 0 ? static_cast<std::uint64_t>(t->as_int64()) : 0) : t->as_uint64();
        if (n == 0) return now_ms;
        if (n > 100'000'000'000'000'000ULL) return static_cast<std::int64_t>(n / 1'000'000);
        if (n > 10'000'000'000'000ULL) return static_cast<std::int64_t>(n / 1'000);
        // For example, 5,000,000,000 becomes 5,000,000,000,000.
        if (n < 10'000'000'000ULL) return static_cast<std::int64_t>(n * 1000);
        return static_cast<std::int64_t>(n);
    }
    if (!t->is_double()) return now_ms;
    const double d = t->as_double();
    // Doubles above 9e18 are refused because they would not fit the int64 result.
    if (!std::isfinite(d) || d <= 0 || d > 9e18) return now_ms;
    if (d > 1e17) return static_cast<std::int64_t>(std::floor(d / 1e6));
    if (d > 1e13) return static_cast<std::int64_t>(std::floor(d / 1e3));
    if (d < 1e10) return static_cast<std::int64_t>(std::floor(d * 1000));
    return static_cast<std::int64_t>(std::floor(d));
}

// Unparseable text or a heartbeat gives an empty message; an "error" message carries its text, or
// the whole JSON when there is none; an object yields one record and an array yields one per
// readable element.
VendorMessage read_vendor_message(std::string_view text, const std::set<std::string>& subscribed, std::int64_t now_ms) {
    VendorMessage out;
    boost::system::error_code ec;
    const json::value v = json::parse(text, ec);
    if (ec) return out;
    if (v.is_object()) {
        const auto type = base::json_text(v, "type");
        if (type == "heartbeat") return out;
        if (type == "error") {
            out.error = base::json_text(v, "message").value_or(json::serialize(v));
            return out;
        }
        if (auto u = read_record(v, subscribed, now_ms)) out.updates.push_back(std::move(*u));
    } else if (v.is_array()) {
        for (const auto& item : v.as_array())
            if (auto u = read_record(item, subscribed, now_ms)) out.updates.push_back(std::move(*u));
    }
    return out;
}

std::shared_ptr<VendorQuoteStream> VendorQuoteStream::create(net::EventLoop& loop, base::Clock& clock,
                                                             BackendClient& backend, ActivityManager* activity,
                                                             VendorQuoteStreamOptions options) {
    return std::shared_ptr<VendorQuoteStream>(
        new VendorQuoteStream(loop, clock, backend, activity, std::move(options)));
}

std::shared_ptr<VendorQuoteStream> VendorQuoteStream::create(DataServices& data, VendorQuoteStreamOptions options) {
    return create(data.loop(), data.clock(), data.backend(), &data.activity(), std::move(options));
}

VendorQuoteStream::VendorQuoteStream(net::EventLoop& loop, base::Clock& clock, BackendClient& backend,
                                     ActivityManager* activity, VendorQuoteStreamOptions options)
    : loop_(loop),
      clock_(clock),
      backend_(backend),
      activity_(activity),
      options_(std::move(options)),
      socket_(std::make_unique<net::WebSocketClient>(loop_)) {
    // Symbols are upper-cased here as in set_symbols, so comparisons with read_record's output
    // match.
    for (const auto& s : options_.symbols) subscribed_.insert(base::upper_ascii(s));
}

VendorQuoteStream::~VendorQuoteStream() {
    started_ = false;
    disconnect();
}

void VendorQuoteStream::changed() {
    if (options_.on_change) options_.on_change();
}

bool VendorQuoteStream::should_run() const {
    // All conditions must hold; an empty symbol set never connects, and dormancy counts only when
    // an activity manager was given.
    return started_ && options_.enabled && backend_.session().has_value() && !(activity_ && activity_->is_dormant()) &&
           !subscribed_.empty();
}

void VendorQuoteStream::start() {
    // Repeated starts are ignored, so subscriptions are never doubled.
    if (started_) return;
    started_ = true;
    auth_ = backend_.on_auth_change([weak = weak_from_this()](AuthEvent, const Session*) {
        if (auto self = weak.lock()) self->follow();
    });
    if (activity_) {
        dormant_ = activity_->on_dormant_change([weak = weak_from_this()](bool dormant) {
            auto self = weak.lock();
            if (!self) return;
            if (dormant && (self->connected_ || self->connecting_)) log::info("[FMP-WS] Dormant mode, disconnecting");
            self->follow();
        });
    }
    follow();
}

void VendorQuoteStream::stop() {
    started_ = false;
    auth_.reset();
    dormant_.reset();
    disconnect();
}

void VendorQuoteStream::follow() {
    if (!should_run()) return disconnect();
    connect();
}

void VendorQuoteStream::set_symbols(std::vector<std::string> symbols) {
    std::set<std::string> next;
    for (const auto& s : symbols) next.insert(base::upper_ascii(s));
    // An unchanged upper-cased set is a no-op; otherwise a live connection resends subscribe for
    // the whole new set, and follow connects or disconnects as needed.
    if (next == subscribed_) return;
    subscribed_ = std::move(next);
    options_.symbols = std::move(symbols);
    if (connected_) send_subscribe();
    follow();
}

void VendorQuoteStream::set_enabled(bool enabled) {
    options_.enabled = enabled;
    follow();
}

void VendorQuoteStream::reconnect() {
    // Clearing the key forces a fresh configuration call, and the retry count restarts from the
    // first delay.
    retries_ = 0;
    key_.clear();
    disconnect();
    retry_timer_ = clock_.call_after(base::Millis(100), [weak = weak_from_this()] {
        if (auto self = weak.lock(); self && self->should_run()) self->connect();
    });
}

void VendorQuoteStream::connect() {
    // A pending retry timer also blocks, so a retry and a direct connect never open two sockets.
    if (connecting_ || connected_ || retry_timer_.active()) return;
    connecting_ = true;
    // A key kept from an earlier attempt skips the configuration call.
    if (!key_.empty()) return open_socket();
    // The address and the key come from the backend at run time.
    const auto attempt = ++attempt_;
    invoke_with_auth(backend_, "get-fmp-config", {}, [weak = weak_from_this(), attempt](CallResult r) {
        auto self = weak.lock();
        // disconnect and later attempts bump attempt_, so a configuration reply from an abandoned
        // attempt is dropped.
        if (!self || attempt != self->attempt_ || !self->connecting_) return;
        if (r.error) {
            self->connecting_ = false;
            self->error_ = r.error->empty() ? std::string("Failed to get WebSocket configuration") : *r.error;
            log::warn("[FMP-WS] {}", *self->error_);
            return self->changed();
        }
        auto key = base::json_text(r.data, "apiKey");
        if (!key || key->empty()) {
            self->connecting_ = false;
            self->error_ = "WebSocket configuration not available";
            log::warn("[FMP-WS] {}", *self->error_);
            return self->changed();
        }
        self->key_ = std::move(*key);
        const auto endpoint = base::json_text(r.data, "wsEndpoint");
        self->endpoint_ = endpoint && !endpoint->empty() ? *endpoint : std::string(default_quote_stream_url);
        if (!safe_endpoint(self->endpoint_)) {
            self->connecting_ = false;
            // The key is cleared so the next attempt asks for the configuration again instead of
            // reusing this address.
            self->key_.clear();
            self->error_ = "Failed to initialize WebSocket";
            log::warn("[FMP-WS] Refusing an unencrypted quote stream address outside this machine");
            return self->changed();
        }
        // Conditions may have changed while the configuration call was out.
        if (!self->should_run()) {
            self->connecting_ = false;
            return;
        }
        self->open_socket();
    });
}

void VendorQuoteStream::open_socket() {
    opened_ = false;
    // Each socket gets its own attempt number, and the guard below binds the socket's callbacks to
    // it.
    const auto attempt = ++attempt_;
    auto guard = [weak = weak_from_this(), attempt](auto fn) {
        return [weak, attempt, fn](auto&&... args) {
            auto self = weak.lock();
            if (self && self->attempt_ == attempt) (self.get()->*fn)(std::forward<decltype(args)>(args)...);
        };
    };
    socket_->connect(endpoint_, {.on_open = guard(&VendorQuoteStream::on_open),
                                 .on_message = guard(&VendorQuoteStream::on_message),
                                 .on_close = guard(&VendorQuoteStream::on_close)});
}

void VendorQuoteStream::on_open() {
    connecting_ = false;
    connected_ = true;
    opened_ = true;
    retries_ = 0;
    error_.reset();
    log::info("[FMP-WS] Connected");
    // Login goes first; the subscription follows only after subscribe_delay, via the timer below.
    socket_->send(json::serialize(json::object{{"event", "login"}, {"data", json::object{{"apiKey", key_}}}}));
    subscribe_timer_ = clock_.call_after(subscribe_delay, [weak = weak_from_this()] {
        if (auto self = weak.lock(); self && self->connected_ && !self->subscribed_.empty()) self->send_subscribe();
    });
    changed();
}

void VendorQuoteStream::send_subscribe() {
    if (!connected_) return;
    json::array tickers;
    // Tickers are kept upper-case locally but sent lower-case.
    for (const auto& s : subscribed_) tickers.emplace_back(base::lower_ascii(s));
    socket_->send(
        json::serialize(json::object{{"event", "subscribe"}, {"data", json::object{{"ticker", std::move(tickers)}}}}));
}

void VendorQuoteStream::on_message(std::string_view text) {
    auto message = read_vendor_message(text, subscribed_, clock_.now_ms());
    if (message.error) log::warn("[FMP-WS] Error message: {}", *message.error);
    if (message.updates.empty()) return;
    const bool was_empty = pending_.empty();
    for (auto& u : message.updates) {
        auto symbol = u.symbol;
        pending_[symbol] = std::move(u);
    }
    // The batch timer starts only for the first update of a window; later messages in that window
    // merge into the same batch, and the newest update per symbol wins.
    if (was_empty && !batch_timer_.active()) {
        batch_timer_ = clock_.call_after(batch_period, [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->flush();
        });
    }
}

void VendorQuoteStream::flush() {
    // pending_ is emptied before the callback, so updates arriving during on_updates go into the
    // next batch.
    auto batch = std::move(pending_);
    pending_.clear();
    if (batch.empty()) return;
    std::vector<PriceUpdate> updates;
    updates.reserve(batch.size());
    for (auto& [symbol, u] : batch) {
        // prices_ keeps the last delivered update per symbol.
        prices_[symbol] = u;
        updates.push_back(std::move(u));
    }
    if (options_.on_updates) options_.on_updates(updates);
}

void VendorQuoteStream::on_close(std::uint16_t code, std::string_view reason) {
    // opened_ tells a failed connection apart from one that dropped after opening.
    const bool was_open = opened_;
    connecting_ = false;
    connected_ = false;
    subscribe_timer_.cancel();
    if (!was_open) {
        error_ = reason.empty() ? std::string("Failed to connect") : std::string(reason);
        log::warn("[FMP-WS] WebSocket error: {}", *error_);
    } else if (code != net::close_code::normal) {
        log::warn("[FMP-WS] WebSocket error: {} {}", code, reason);
        error_ = "WebSocket connection error";
    }
    // A normal close never retries, and retries run only while should_run still holds.
    if (code != net::close_code::normal && should_run()) {
        if (retries_ >= max_retries) {
            error_ = "Connection failed after multiple attempts. Please refresh.";
            log::warn("[FMP-WS] {}", *error_);
        } else {
            // The wait is first_retry_delay shifted by the retry count and capped at
            // max_retry_delay: 1000, 2000, 4000, 8000 and 16000 ms, then 30000 ms from the sixth
            // retry on; the clamp keeps the shift in range.
            const int shift = std::clamp(retries_, 0, 15);
            const auto wait = std::min(base::Millis(first_retry_delay.count() << shift), max_retry_delay);
            ++retries_;
            log::info("[FMP-WS] Reconnecting in {}ms (attempt {}/{})", wait.count(), retries_, max_retries);
            retry_timer_ = clock_.call_after(wait, [weak = weak_from_this()] {
                if (auto self = weak.lock(); self && self->should_run()) self->connect();
            });
        }
    }
    changed();
}

void VendorQuoteStream::disconnect() {
    // Every timer and any unsent batch are discarded, so nothing from this connection fires after
    // it.
    batch_timer_.cancel();
    subscribe_timer_.cancel();
    retry_timer_.cancel();
    pending_.clear();
    ++attempt_;  // answers of earlier attempts are dropped
    const bool was = connected_ || connecting_;
    connecting_ = false;
    connected_ = false;
    // close is skipped on a socket that is already closed.
    if (socket_->state() != net::WebSocketState::closed) socket_->close(net::close_code::normal, "Client disconnect");
    // Listeners hear only when a connection or attempt actually ended.
    if (was) changed();
}

}  // namespace zv::app::equities
