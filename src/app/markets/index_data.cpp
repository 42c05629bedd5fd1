/*
 * Reads the index board from the get-index-data answer and keeps it current in IndexDataLoader.
 * start runs a first load with the loading state and opens a BroadcastMarket on the index channel.
 * Its price ticks patch the board through apply_price and its snapshots replace the board. start
 * also subscribes to dormancy and visibility changes, and follow_activity starts or cancels the
 * poll timer from them. Each load and each stop bumps sequence_, and take ignores any answer whose
 * number is no longer current. All callbacks hold a weak pointer, so late answers and ticks do
 * nothing once the loader is gone.
 */
#include "app/markets/index_data.hpp"

#include "app/data/broadcast_market.hpp"
#include "app/data/data_services.hpp"
#include "app/ui/view.hpp"
#include "base/json_fields.hpp"
#include "base/log.hpp"

#include <boost/json.hpp>

namespace zv::app {

namespace json = boost::json;
namespace am = analytics::markets;

namespace {

// A missing or non-numeric field gives the fallback, which is zero unless one is passed.
double number_or(const json::object& o, std::string_view key, double fallback = 0) {
    return base::json_number(o, key).value_or(fallback);
}

am::IndexQuote read_quote(const json::object& o) {
    am::IndexQuote q;
    q.symbol = base::json_text(o, "symbol").value_or("");
    // A quote without a name shows its symbol. Without a symbol, both stay empty.
    q.name = base::json_text(o, "name").value_or(q.symbol);
    q.region = base::json_text(o, "region").value_or("");
    q.price = number_or(o, "price");
    q.change = number_or(o, "change");
    q.change_percent = number_or(o, "changePercent");
    q.volume = number_or(o, "volume");
    q.day_high = number_or(o, "dayHigh");
    q.day_low = number_or(o, "dayLow");
    q.timestamp = base::json_integer(o, "timestamp").value_or(0);
    // Bars that are not objects, or that lack a numeric close, are skipped. A missing open, high
    // or low takes the close. So a bar with only close 101.5 becomes open = high = low = close =
    // 101.5.
    if (const auto* h = base::json_member(o, "history"); h && h->is_array())
        for (const auto& bar : h->get_array()) {
            if (!bar.is_object()) continue;
            const auto& b = bar.get_object();
            const auto close = base::json_number(b, "close");
            if (!close) continue;
            q.history.push_back({.date = base::json_text(b, "date").value_or(""),
                                 .open = number_or(b, "open", *close),
                                 .high = number_or(b, "high", *close),
                                 .low = number_or(b, "low", *close),
                                 .close = *close});
        }
    return q;
}

std::vector<am::IndexQuote> read_list(const json::object& o, std::string_view key) {
    std::vector<am::IndexQuote> out;
    if (const auto* list = base::json_member(o, key); list && list->is_array())
        for (const auto& v : list->get_array())
            if (v.is_object() && base::json_text(v.get_object(), "symbol")) out.push_back(read_quote(v.get_object()));
    return out;
}

// Parses ISO text into an epoch count, used only to compare two board times. Text that cannot be
// parsed gives nothing, so the caller skips the comparison.
std::optional<std::int64_t> iso_ms(std::string_view text) {
    const auto t = base::parse_iso8601(text);
    if (!t) return std::nullopt;
    return t->time_since_epoch().count();
}

}  // namespace

std::optional<IndexData> read_index_data(const json::value& data, bool demo) {
    if (!data.is_object()) return std::nullopt;
    const json::object& o = data.get_object();
    const auto* list = base::json_member(o, "indices");
    // The indices list is required, and an answer without it is not a board. The movers, laggards,
    // VIX and breadth blocks are optional and stay empty or absent when missing.
    if (!list || !list->is_array()) return std::nullopt;
    IndexData d;
    d.indices = read_list(o, "indices");
    d.top_movers = read_list(o, "topMovers");
    d.laggards = read_list(o, "laggards");
    if (const auto* vix = base::json_member(o, "vix"); vix && vix->is_object()) {
        d.vix_price = base::json_number(vix->get_object(), "price");
        d.vix_change_percent = base::json_number(vix->get_object(), "changePercent");
    }
    if (const auto* b = base::json_member(o, "marketBreadth"); b && b->is_object()) {
        d.advancers = base::json_number(b->get_object(), "advancers");
        d.decliners = base::json_number(b->get_object(), "decliners");
        d.unchanged = base::json_number(b->get_object(), "unchanged");
    }
    d.updated_at = base::json_text(o, "updatedAt").value_or("");
    // Marked demo when the caller says so (from the outer answer's source) or when the data's own
    // source is "demo".
    d.demo = demo || base::json_text(o, "source") == "demo";
    return d;
}

bool apply_price(IndexData& board, const am::PriceTick& tick, std::int64_t now_s, const std::string& now_iso) {
    // On false, nothing is ranked or stamped, so the caller leaves updated_ms alone.
    if (!am::apply_tick(board.indices, tick, now_s)) return false;
    // Ranked again: the movers and laggards follow the new changes.
    auto ranked = am::rank_indices(std::move(board.indices));
    board.indices = std::move(ranked.indices);
    board.top_movers = std::move(ranked.top_movers);
    board.laggards = std::move(ranked.laggards);
    // When the list has no VIX entry, the previous VIX figures stay.
    if (const am::IndexQuote* vix = am::find_vix(board.indices)) {
        board.vix_price = vix->price;
        board.vix_change_percent = vix->change_percent;
    }
    board.updated_at = now_iso;
    return true;
}

std::shared_ptr<IndexDataLoader> IndexDataLoader::create(DataServices& data, std::function<void()> on_change) {
    return std::shared_ptr<IndexDataLoader>(new IndexDataLoader(data, std::move(on_change)));
}

// Stopping here cancels the timer, drops the subscriptions and stops the listener, even when the
// view's teardown never ran.
IndexDataLoader::~IndexDataLoader() { stop(); }

void IndexDataLoader::start() {
    // A second start would open a second price listener and a second set of subscriptions, so it
    // returns at once.
    if (started_) return;
    started_ = true;
    load(true);
    // The price listener runs beside the polls, with both callbacks.
    auto weak = weak_from_this();
    prices_ = BroadcastMarket::create(data_, {.channel = std::string(index_channel),
                                              .on_price =
                                                  [weak](const PriceUpdate& u) {
                                                      if (auto self = weak.lock()) self->on_price(u);
                                                  },
                                              .on_snapshot =
                                                  [weak](const json::value& v) {
                                                      if (auto self = weak.lock()) self->on_snapshot(v);
                                                  },
                                              .on_change =
                                                  [weak] {
                                                      if (auto self = weak.lock()) self->changed();
                                                  }});
    prices_->start();
    dormant_ = data_.activity().on_dormant_change([weak](bool) {
        if (auto self = weak.lock()) self->follow_activity();
    });
    visibility_ = data_.activity().on_visibility_change([weak](bool) {
        if (auto self = weak.lock()) self->follow_activity();
    });
    // Sets the first polling state from the current visibility and dormancy, without waiting for a
    // change event.
    follow_activity();
}

void IndexDataLoader::stop() {
    started_ = false;
    ++sequence_;  // answers still on their way are dropped
    poll_.cancel();
    polling_ = false;
    dormant_.reset();
    visibility_.reset();
    // exchange clears prices_ first, so a later stop (the destructor after teardown) finds nothing
    // to stop. connected() then reports false.
    if (auto p = std::exchange(prices_, nullptr)) p->stop();
}

void IndexDataLoader::refresh() {
    // A refresh before start or after stop does nothing.
    if (!started_) return;
    load(true);
}

bool IndexDataLoader::connected() const { return prices_ && prices_->is_connected(); }

void IndexDataLoader::follow_activity() {
    if (!started_) return;
    const bool run = data_.activity().page_is_visible() && !data_.activity().is_dormant();
    // Repeated events that do not change the wanted state leave the running timer alone.
    if (run == polling_) return;
    polling_ = run;
    if (!run) {
        // Resting: no polls while hidden or dormant.
        poll_.cancel();
        return;
    }
    // Back: a silent load now (unless one is on its way), then every 5 seconds.
    if (in_flight_ == 0) load(false);
    poll_ = data_.clock().call_every(index_poll_interval, [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        if (self->in_flight_ > 0) {
            ++self->skipped_;  // the last poll has not answered: skip this tick
            return;
        }
        // polls_ counts only the timer's loads. The first load, refreshes and the silent load on
        // waking are not counted.
        ++self->polls_;
        self->load(false);
    });
}

void IndexDataLoader::load(bool show_loading) {
    // Each load takes a new number, so take applies only the newest request's answer. An older
    // request still in flight is discarded there.
    const std::uint64_t seq = ++sequence_;
    if (show_loading) {
        // Only the first load and refreshes show the loading state. Timer polls keep the shown
        // board without a spinner.
        state_.loading = true;
        changed();
    }
    ++in_flight_;
    data_.functions().call({.name_and_query = "get-index-data",
                            .method = "GET",
                            .not_authenticated_message = "Authentication required",
                            .failure_message = ""},
                           [weak = weak_from_this(), seq](Result<FunctionAnswer> r) {
                               auto self = weak.lock();
                               if (!self) return;
                               // in_flight_ drops before take checks the sequence, so a stale
                               // answer still releases the poll gate in follow_activity.
                               --self->in_flight_;
                               if (!r) return self->take(seq, r.error());
                               self->take(seq, r->json());
                           });
}

void IndexDataLoader::take(std::uint64_t seq, Result<json::value> answer) {
    if (!started_ || seq != sequence_) return;  // stopped, or a newer load is on its way
    state_.loading = false;
    std::optional<IndexData> board;
    std::string failure;
    if (!answer) {
        // The failure text prefers the error's message, then the status (e.g. 503 gives "HTTP
        // 503"), then the generic text when the status is zero.
        failure = !answer.error().message.empty() ? answer.error().message
                  : answer.error().status         ? "HTTP " + std::to_string(answer.error().status)
                                                  : "Failed to fetch index data";
    } else {
        const auto* data = base::json_member(*answer, "data");
        // The outer answer's source sets the demo flag. read_index_data also checks the data's own
        // source.
        const bool demo = base::json_text(*answer, "source") == "demo";
        if (data) board = read_index_data(*data, demo);
        if (!board) failure = "Failed to fetch index data";
    }
    // loading is already cleared, so the error text appears beside whatever board was there
    // before.
    if (!board) {
        log::error("[IndexBroadcast] Fetch error: {}", failure);
        state_.error = failure;
        return changed();
    }
    state_.error.reset();
    // An answer older than the board shown (a live price may have moved it on) is dropped.
    if (state_.data) {
        const auto shown = iso_ms(state_.data->updated_at), got = iso_ms(board->updated_at);
        // If either time fails to parse, the comparison is skipped and the new board is taken.
        if (shown && got && *got < *shown) return changed();
    }
    state_.data = std::move(board);
    // updated_ms is the loader's clock time when the board was taken, not the board's updatedAt.
    state_.updated_ms = data_.clock().now_ms();
    changed();
}

void IndexDataLoader::on_price(const PriceUpdate& u) {
    // Ticks that arrive before the first board have nothing to patch and are dropped.
    if (!state_.data) return;
    // A volume, high or low of zero or below counts as absent in the tick.
    const am::PriceTick tick{.symbol = u.symbol,
                             .price = u.price,
                             .change = u.change,
                             .change_percent = u.change_percent,
                             .volume = u.volume > 0 ? std::optional(u.volume) : std::nullopt,
                             .high = u.high > 0 ? std::optional(u.high) : std::nullopt,
                             .low = u.low > 0 ? std::optional(u.low) : std::nullopt};
    const auto now = data_.clock().now();
    // The clock's count is treated as milliseconds: divided by 1000 for apply_tick's seconds, and
    // stored as it is in updated_ms.
    if (apply_price(*state_.data, tick, now.time_since_epoch().count() / 1000, base::to_iso8601(now)))
        state_.updated_ms = now.time_since_epoch().count();
}

void IndexDataLoader::on_snapshot(const json::value& snapshot) {
    const auto* inner = base::json_member(snapshot, "data");
    // A snapshot may wrap the board in data or be the board itself. It carries no outer answer, so
    // the caller's demo flag is false.
    auto board = read_index_data(inner ? *inner : snapshot, false);
    if (!board) return;
    if (state_.data) {
        // A snapshot with the same updatedAt as the shown board is a repeat, and it is dropped
        // without a change callback.
        if (board->updated_at == state_.data->updated_at) return;
        const auto shown = iso_ms(state_.data->updated_at), got = iso_ms(board->updated_at);
        if (shown && got && *got < *shown) return;
        // A board once marked demo stays demo across snapshots.
        board->demo = board->demo || state_.data->demo;
    }
    state_.data = std::move(board);
    state_.updated_ms = data_.clock().now_ms();
    changed();
}

void IndexDataLoader::changed() {
    if (on_change_) on_change_();
}

std::shared_ptr<IndexDataLoader> use_index_data(View& view, std::function<void()> on_change) {
    // The change callback goes through view.guard, and an empty callback is never called.
    auto loader = IndexDataLoader::create(view.app().data, view.guard([fn = std::move(on_change)] {
        if (fn) fn();
    }));
    // The teardown hook holds a strong reference, so the loader lives until the view tears down
    // even if the caller drops its handle.
    view.on_teardown([loader] { loader->stop(); });
    loader->start();
    return loader;
}

}  // namespace zv::app
