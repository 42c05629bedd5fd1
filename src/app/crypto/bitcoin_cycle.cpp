/*
 * Loads the weekly bitcoin rows by walking four sources in a fixed order, where a failure or an
 * empty result at one step moves on to the next: the backend cache row, the backend function, the
 * daily price table and the exchange's paged weekly klines. Each step's callback holds a weak
 * pointer to the loader and the generation current when it was sent. start() and stop() both bump
 * that generation, so answers from an earlier run or after a stop are dropped. settle() stores the
 * enriched rows and calls on_change, while give_up() only clears the loading flag and calls
 * on_change.
 */
#include "app/crypto/bitcoin_cycle.hpp"

#include "app/backend_client.hpp"
#include "app/data/data_services.hpp"
#include "app/data/invoke.hpp"
#include "app/ui/view.hpp"
#include "base/clock.hpp"
#include "base/json_fields.hpp"
#include "base/log.hpp"
#include "net/http_client.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <chrono>

namespace zv::app {

namespace json = boost::json;
namespace ac = analytics::crypto;
using namespace std::chrono;

namespace {

// Matched exactly against the cache_key column of api_cache in step 1.
constexpr std::string_view cache_key = "btc_macro_cycle:weekly_v2";
/// More daily rows than this make the weekly chart from the table.
constexpr std::size_t min_history_rows = 100;
/// The first weekly kline asked for: 2017-08-01 00:00 UTC.
constexpr std::int64_t klines_start_ms = 1'501'545'600'000;
// Each request asks for up to this many weekly rows, so together with max_kline_pages one paging
// sends at most 64 requests.
constexpr int klines_page_limit = 1000;
/// A bound on pages: 1000 weeks each, so far more than the exchange's whole history.
constexpr int max_kline_pages = 64;

// Parses ISO-8601 text and floors it to the start of its UTC day, so any hour of a day gives that
// day's midnight; text that does not parse gives nullopt.
std::optional<ac::Date> day_of(std::string_view text) {
    const auto t = base::parse_iso8601(text);
    if (!t) return std::nullopt;
    return floor<days>(*t);
}

// Milliseconds since the epoch of a day's start; used as the timestamp of a row that has a date
// but no timestamp.
std::int64_t ms_of(ac::Date d) { return duration_cast<milliseconds>(d.time_since_epoch()).count(); }

// `data` of a cache row or an answer: a list, or text holding one.
json::value as_list(const json::value& v) {
    // A string that fails to parse, or parses to something other than an array, falls through to
    // the empty array, so the caller sees zero rows and moves on to the next source.
    if (v.is_array()) return v;
    if (v.is_string()) {
        boost::system::error_code ec;
        auto parsed = json::parse(v.as_string(), ec);
        if (!ec && parsed.is_array()) return parsed;
    }
    return json::array{};
}

// True if either marker is present; a missing or unreadable field counts as not demo.
bool marked_demo(const json::value& answer) {
    return base::json_text(answer, "source").value_or("") == "demo" || base::json_bool(answer, "demo").value_or(false);
}

// One kline: [open time, open, high, low, close, volume, close time, ...] with text figures.
std::optional<std::pair<ac::WeeklyRow, std::int64_t>> kline_row(const json::value& k) {
    // Index 6 (the close time) is the highest index read, hence at least 7 elements; volume and
    // anything after index 6 are ignored, and one unreadable figure drops the whole kline.
    if (!k.is_array() || k.as_array().size() < 7) return std::nullopt;
    const auto& a = k.as_array();
    const auto open_time = base::json_as_number(a[0], base::NumberText::accept);
    const auto close_time = base::json_as_number(a[6], base::NumberText::accept);
    const auto o = base::json_as_number(a[1], base::NumberText::accept);
    const auto h = base::json_as_number(a[2], base::NumberText::accept);
    const auto l = base::json_as_number(a[3], base::NumberText::accept);
    const auto c = base::json_as_number(a[4], base::NumberText::accept);
    if (!open_time || !close_time || !o || !h || !l || !c) return std::nullopt;
    // The open time is cut to whole milliseconds, and the row's date is the UTC day of that open
    // time.
    const auto t = static_cast<std::int64_t>(*open_time);
    ac::WeeklyRow row{.date = floor<days>(sys_time<milliseconds>(milliseconds(t))),
                      .timestamp = t,
                      .open = *o,
                      .high = *h,
                      .low = *l,
                      .close = *c};
    // The close time travels with the row only so the paging can start the next page after it.
    return std::pair{row, static_cast<std::int64_t>(*close_time)};
}

// State of one paged fetch; each pending request's callback holds a shared pointer to it, so it
// lives until its last page is handled, and rows grow across pages.
struct KlinePaging : std::enable_shared_from_this<KlinePaging> {
    net::HttpClient& http;
    std::string base_url;
    std::int64_t start_ms;
    std::int64_t now_ms;
    std::function<void(Result<std::vector<ac::WeeklyRow>>)> done;
    std::vector<ac::WeeklyRow> rows;
    int pages = 0;

    KlinePaging(net::HttpClient& h, std::string b, std::int64_t s, std::int64_t n,
                std::function<void(Result<std::vector<ac::WeeklyRow>>)> d)
        : http(h), base_url(std::move(b)), start_ms(s), now_ms(n), done(std::move(d)) {}

    void next() {
        const std::string url = base_url + "/api/v3/klines?symbol=BTCUSDT&interval=1w&startTime=" +
                                std::to_string(start_ms) + "&limit=" + std::to_string(klines_page_limit);
        // Counted before sending, so once the 64th page has been handled the limit check stops the
        // paging.
        ++pages;
        // The paging holds itself; the client's destruction ends it without a call back.
        http.request({.url = url, .timeout = std::chrono::seconds(20)},
                     [self = shared_from_this()](Result<net::HttpClientResponse> r) { self->page(std::move(r)); });
    }

    void page(Result<net::HttpClientResponse> r) {
        // A transport error or a non-2xx status fails the whole fetch and discards rows already
        // gathered from earlier pages.
        if (!r || r->status < 200 || r->status >= 300) return done(fail("Failed to fetch from Binance"));
        boost::system::error_code ec;
        const json::value body = json::parse(r->body, ec);
        if (ec || !body.is_array()) return done(fail("Failed to fetch from Binance"));
        // 1. An empty page ends the history.
        if (body.as_array().empty()) return done(std::move(rows));
        std::optional<std::int64_t> last_close;
        for (const auto& k : body.as_array()) {
            auto row = kline_row(k);
            // Unreadable klines are skipped rather than failing the page.
            if (!row) continue;
            rows.push_back(row->first);
            last_close = row->second;
        }
        // 2. The next page starts after the last close; one that would not move on (or a page of
        //    nothing readable) ends the paging instead of asking for the same page forever.
        if (!last_close || *last_close + 1 <= start_ms) return done(std::move(rows));
        // For example, a last close of 1'000'000 makes the next page ask from startTime 1'000'001.
        start_ms = *last_close + 1;
        // 3. Up to the present.
        if (start_ms > now_ms || pages >= max_kline_pages) return done(std::move(rows));
        next();
    }
};

}  // namespace

// The date comes from the "date" text first, then from "timestamp"; the timestamp defaults to the
// date's midnight, open, high and low default to the close, and ma50 stays empty when absent.
std::vector<ac::WeeklyRow> weekly_rows_from_json(const json::value& list) {
    std::vector<ac::WeeklyRow> out;
    if (!list.is_array()) return out;
    for (const auto& v : list.as_array()) {
        const auto close = base::json_number(v, "close", base::NumberText::accept);
        if (!close) continue;
        std::optional<ac::Date> date;
        if (auto text = base::json_text(v, "date")) date = day_of(*text);
        const auto ts = base::json_integer(v, "timestamp", base::NumberText::accept);
        if (!date && ts) date = floor<days>(sys_time<milliseconds>(milliseconds(*ts)));
        if (!date) continue;
        ac::WeeklyRow row{.date = *date,
                          .timestamp = ts.value_or(ms_of(*date)),
                          .open = base::json_number(v, "open", base::NumberText::accept).value_or(*close),
                          .high = base::json_number(v, "high", base::NumberText::accept).value_or(*close),
                          .low = base::json_number(v, "low", base::NumberText::accept).value_or(*close),
                          .close = *close,
                          .ma50 = base::json_number(v, "ma50", base::NumberText::accept)};
        out.push_back(std::move(row));
    }
    // Stable, so rows with equal timestamps keep their input order; rows arriving newest first
    // come out oldest first.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.timestamp < b.timestamp; });
    return out;
}

std::vector<ac::DailyPrice> daily_prices_from_json(const json::value& rows) {
    std::vector<ac::DailyPrice> out;
    if (!rows.is_array()) return out;
    for (const auto& v : rows.as_array()) {
        const auto text = base::json_text(v, "date");
        const auto price = base::json_number(v, "price", base::NumberText::accept);
        if (!text || !price) continue;
        // Rows whose date text does not parse are dropped; the rest keep the input order, which
        // the table query sorts by date.
        if (auto d = day_of(*text)) out.push_back({*d, *price});
    }
    return out;
}

void fetch_weekly_klines(net::HttpClient& http, std::string base_url, std::int64_t start_ms, std::int64_t now_ms,
                         std::function<void(Result<std::vector<ac::WeeklyRow>>)> done) {
    // An empty base fails at once without a request; this is the case when exchange_rest is unset
    // or returns nothing.
    if (base_url.empty()) return done(fail("Failed to fetch from Binance"));
    std::make_shared<KlinePaging>(http, std::move(base_url), start_ms, now_ms, std::move(done))->next();
}

// --- The loader ---

std::shared_ptr<MacroCycleLoader> MacroCycleLoader::create(DataServices& data, MacroCycleOptions options,
                                                           std::function<void()> on_change) {
    // The callbacks use weak_from_this, which needs shared ownership; the private constructor
    // forces every loader through this factory.
    return std::shared_ptr<MacroCycleLoader>(new MacroCycleLoader(data, std::move(options), std::move(on_change)));
}

MacroCycleLoader::MacroCycleLoader(DataServices& data, MacroCycleOptions options, std::function<void()> on_change)
    : data_(data), options_(std::move(options)), on_change_(std::move(on_change)) {}

MacroCycleLoader::~MacroCycleLoader() = default;

void MacroCycleLoader::start() {
    // Resetting state_ sets loading back to true, source to none and clears rows and the demo mark
    // before step 1 starts.
    ++generation_;
    state_ = {};
    read_cache();
}

void MacroCycleLoader::stop() {
    // Besides dropping pending backend answers through the generation, destroying the exchange
    // client ends any kline paging in flight.
    ++generation_;
    http_.reset();
}

// Step 1: the backend's cache row, while it has not expired.
void MacroCycleLoader::read_cache() {
    data_.backend()
        .from("api_cache")
        .select("data,expires_at,created_at")
        .eq("cache_key", cache_key)
        .limit(1)
        .get([weak = weak_from_this(), g = generation_](Result<QueryResult> r) {
            auto self = weak.lock();
            // The loader is gone or has been restarted or stopped since this request left, so the
            // answer is ignored.
            if (!self || !self->current(g)) return;
            if (!r) {
                log::error("Error fetching macro cycle data: {}", r.error().message);
                return self->read_price_history();
            }
            // Only the first row counts; a non-array or empty result is treated as a miss.
            const json::value* row = r->data.is_array() && !r->data.as_array().empty() ? &r->data.as_array()[0] : nullptr;
            if (row) {
                const auto expires = base::json_text(*row, "expires_at");
                const auto expires_at = expires ? base::parse_iso8601(*expires) : std::nullopt;
                const json::value* data = base::json_member(*row, "data");
                auto rows = data ? weekly_rows_from_json(as_list(*data)) : std::vector<ac::WeeklyRow>{};
                // Used only when expires_at parses and lies in the future and the data yields
                // rows; a missing or unreadable expiry counts as expired and goes to the function.
                if (expires_at && *expires_at > self->data_.clock().now() && !rows.empty()) {
                    log::info("Using cached macro cycle data");
                    const auto created = base::json_text(*row, "created_at");
                    const auto created_at = created ? base::parse_iso8601(*created) : std::nullopt;
                    // "Updated" is the row's created_at when it parses, else the current time.
                    return self->settle(std::move(rows), CycleSource::cache,
                                        created_at ? created_at->time_since_epoch().count()
                                                   : self->data_.clock().now_ms());
                }
            }
            self->call_function();
        });
}

// Step 2: the backend function.
void MacroCycleLoader::call_function() {
    log::info("Cache miss - fetching fresh data...");
    invoke_with_auth(data_.backend(), "fetch-btc-macro-cycle", {},
                     [weak = weak_from_this(), g = generation_](CallResult r) {
                         auto self = weak.lock();
                         if (!self || !self->current(g)) return;
                         if (r.error) {
                             log::error("Error fetching macro cycle data: {}", *r.error);
                             return self->read_price_history();
                         }
                         const json::value* data = base::json_member(r.data, "data");
                         auto rows = data ? weekly_rows_from_json(as_list(*data)) : std::vector<ac::WeeklyRow>{};
                         if (rows.empty()) return self->read_price_history();
                         // Sticky: once an answer sets the demo mark it stays until start() resets
                         // the state.
                         self->state_.marked_demo = self->state_.marked_demo || marked_demo(r.data);
                         // A function answer whose source is "cache" is labelled as cache; any
                         // other answer counts as fresh.
                         const bool cached = base::json_text(r.data, "source").value_or("") == "cache";
                         self->settle(std::move(rows), cached ? CycleSource::cache : CycleSource::fresh,
                                      self->data_.clock().now_ms());
                     });
}

// Step 3: the daily table, grouped into weeks.
void MacroCycleLoader::read_price_history() {
    data_.backend().from("btc_price_history").select("*").order("date", true).get(
        [weak = weak_from_this(), g = generation_](Result<QueryResult> r) {
            auto self = weak.lock();
            if (!self || !self->current(g)) return;
            if (!r) {
                log::error("Error fetching macro cycle data: {}", r.error().message);
                return self->fetch_exchange();
            }
            // The table needs more than 100 rows, so exactly 100 still goes to the exchange, as
            // does a failed query.
            if (!r->data.is_array() || r->data.as_array().size() <= min_history_rows) return self->fetch_exchange();
            log::info("Using database BTC price history");
            const auto days_in = daily_prices_from_json(r->data);
            self->settle(ac::weekly_from_daily(days_in), CycleSource::fallback, self->data_.clock().now_ms());
        });
}

// Step 4: the exchange's weekly klines.
void MacroCycleLoader::fetch_exchange() {
    log::info("Fetching from Binance API...");
    // Made on first need and reused by later runs until stop() destroys it.
    if (!http_) http_ = std::make_unique<net::HttpClient>(data_.loop());
    // exchange_rest is called here rather than at construction, so a base the page learns later is
    // still used.
    fetch_weekly_klines(*http_, options_.exchange_rest ? options_.exchange_rest() : std::string(), klines_start_ms, data_.clock().now_ms(),
                        [weak = weak_from_this(), g = generation_](Result<std::vector<ac::WeeklyRow>> r) {
                            auto self = weak.lock();
                            if (!self || !self->current(g)) return;
                            // A failure and an empty list both end in give_up, leaving rows empty
                            // and source none with loading cleared.
                            if (!r || r->empty()) {
                                log::error("Direct API fetch failed: {}",
                                           r ? std::string("no klines") : r.error().message);
                                return self->give_up();
                            }
                            self->settle(std::move(*r), CycleSource::fallback, self->data_.clock().now_ms());
                        });
}

void MacroCycleLoader::settle(std::vector<ac::WeeklyRow> rows, CycleSource source, std::int64_t updated_ms) {
    // Every source, including the cache row, passes through enrich_weekly before its rows are
    // stored.
    state_.rows = ac::enrich_weekly(std::move(rows));
    state_.source = source;
    state_.updated_ms = updated_ms;
    state_.loading = false;
    if (on_change_) on_change_();
}

void MacroCycleLoader::give_up() {
    state_.loading = false;
    if (on_change_) on_change_();
}

std::shared_ptr<MacroCycleLoader> use_macro_cycle(View& view, MacroCycleOptions options,
                                                  std::function<void()> on_change) {
    // The caller's callback is passed through view.guard, and an empty callback is tolerated.
    auto loader = MacroCycleLoader::create(view.app().data, std::move(options), view.guard([fn = std::move(on_change)] {
        if (fn) fn();
    }));
    // The teardown handler holds the loader by value, keeping it alive until teardown, and
    // stopping it there drops any answers still on their way.
    view.on_teardown([loader] { loader->stop(); });
    loader->start();
    return loader;
}

}  // namespace zv::app
