/*
 * Builds the query-cache options for the volatility surface, gamma exposure and open-interest
 * heatmap, and reads their cached JSON back into records. Each query calls a named backend
 * function and replies with the answer. When the call fails, the surface and gamma queries reply
 * with the local model, written with source "model"; the heatmap replies with the failure instead.
 * The readers drop entries that lack required fields and read missing or non-finite numbers as 0
 * or none. The put/call trend is kept by PutCallTrendLoader: each fetch takes a new sequence
 * number, and a reply is applied only if the loader still exists and the number still matches.
 */
#include "app/options/volatility_views.hpp"

#include "app/backend_client.hpp"
#include "app/data/data_services.hpp"
#include "app/data/invoke.hpp"
#include "base/json_fields.hpp"
#include "base/log.hpp"
#include "base/random.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <cmath>

namespace zv::app::options {

namespace json = boost::json;

namespace {

// Used as the stale time of all three queries, and also as the heatmap's refetch interval, so the
// heatmap is fetched again every 60 s.
constexpr base::Millis fresh_for{60'000};
// Sent as "days" in every put/call trend request body.
constexpr int trend_days = 90;
// Replaces the backend's error text only when the heatmap call fails with status 401.
constexpr std::string_view sign_in_text = "Please sign in to view this data";

// A finite number at `key`, or none.
std::optional<double> finite(const json::value& v, std::string_view key) {
    // Infinities and NaN read as none, the same as a missing key, so callers never see a
    // non-finite value.
    const auto n = base::json_number(v, key);
    if (!n || !std::isfinite(*n)) return std::nullopt;
    return n;
}

// A positive finite number at `key`, or 0 (unknown).
double positive(const json::value& v, std::string_view key) {
    // A negative, zero, missing or non-finite value reads 0. For example, -5 gives 0 and 101.5
    // gives 101.5.
    const auto n = finite(v, key);
    return n && *n > 0 ? *n : 0;
}

// Non-number and non-finite entries are skipped rather than kept as gaps, so later values move
// down. For example, [1, "x", 3] gives {1, 3}. A null pointer or a non-array gives an empty list.
std::vector<double> numbers(const json::value* v) {
    std::vector<double> out;
    if (!v || !v->is_array()) return out;
    for (const auto& x : v->as_array())
        if (x.is_number() && std::isfinite(x.to_number<double>())) out.push_back(x.to_number<double>());
    return out;
}

// Gives null when `v` is not an object or has no `key`, so callers can chain lookups without
// checking the type first.
const json::value* member(const json::value& v, std::string_view key) {
    const auto* o = v.if_object();
    return o ? o->if_contains(key) : nullptr;
}

// One bad row empties the whole grid, not just that row. For example, with a width of 3,
// [[1,2,3],[4,5]] gives {}. Inside a row of the right width, a non-number entry becomes NaN and
// keeps its column.
std::vector<std::vector<double>> rows_of(const json::value* v, std::size_t width) {
    std::vector<std::vector<double>> out;
    if (!v || !v->is_array()) return out;
    for (const auto& row : v->as_array()) {
        if (!row.is_array() || row.as_array().size() != width) return {};
        std::vector<double> r;
        for (const auto& x : row.as_array()) {
            const double d = x.is_number() ? x.to_number<double>() : std::nan("");
            r.push_back(d);  // a gap stays a gap (NaN), drawn as a hole
        }
        out.push_back(std::move(r));
    }
    return out;
}

// Writes the values back in order, as the inverse of numbers() for the cached form.
json::array json_numbers(const std::vector<double>& v) {
    json::array a;
    for (double x : v) a.push_back(x);
    return a;
}

// Writes each row as its own array, as the inverse of rows_of() for the cached form.
json::array json_rows(const std::vector<std::vector<double>>& rows) {
    json::array a;
    for (const auto& r : rows) a.push_back(json_numbers(r));
    return a;
}

// The answer's `data` member, or null when there is none; it keeps the answer's source.
json::value data_member(const json::value& answer) {
    // Without a data member the reply is JSON null, which surface_from_json and gamma_from_json
    // read as no record.
    const auto* d = member(answer, "data");
    if (!d) return nullptr;
    json::value out = *d;
    // The answer's top-level source text overwrites any source inside data. It is copied only when
    // data is an object, so from_demo and the model check can find it there.
    if (const auto source = base::json_text(answer, "source"); source && out.is_object())
        out.as_object()["source"] = *source;
    return out;
}

// A missing or non-text source reads as empty, and so is never demo.
bool from_demo(const json::value& v) { return base::json_text(v, "source").value_or("") == "demo"; }

}  // namespace

// --- Volatility surface ---

QueryOptions vol_surface_query(DataServices& data, std::string symbol) {
    // The backend is captured by reference in the fetch lambda, so it must outlive the query's
    // use. The symbol is copied into both lambdas.
    BackendClient& backend = data.backend();
    return {.key = {"vol-surface", symbol},
            .fetch =
                [&backend, symbol](JsonReply reply) {
                    // The early `return reply(...)` ends the callback, so a failed call never
                    // reaches data_member.
                    backend.invoke("fetch-vol-surface", json::object{{"symbol", symbol}}, [symbol, reply](CallResult r) {
                        if (r.error) {
                            log::warn("[useVolatilitySurface] {}; showing the local model", *r.error);
                            // The fallback goes through surface_to_json, so the cache holds the
                            // same shape as a real answer, marked "model".
                            return reply(surface_to_json(symbol, vol::local_volatility_surface(symbol)));
                        }
                        reply(data_member(r.data));
                    });
                },
            .stale_time = fresh_for};
}

// Only an exact source of "model" sets `model`. Each grid is checked twice: each row's length
// against the strike count (in rows_of), then the row count against the tenor count. For example,
// with 4 tenors and 5 strikes, a callIV of 4 rows of 5 values is kept, while 3 rows of 5 clears
// callIV. The put grid is checked on its own and is unaffected.
std::optional<SurfaceRecord> surface_from_json(const json::value& data) {
    if (!data.is_object()) return std::nullopt;
    SurfaceRecord out;
    out.symbol = base::json_text(data, "symbol").value_or("");
    out.model = base::json_text(data, "source").value_or("") == "model";
    out.demo = from_demo(data);
    vol::VolSurface& s = out.surface;
    s.tenors = numbers(member(data, "tenors"));
    s.strikes = numbers(member(data, "strikes"));
    s.call_iv = rows_of(member(data, "callIV"), s.strikes.size());
    s.put_iv = rows_of(member(data, "putIV"), s.strikes.size());
    if (s.call_iv.size() != s.tenors.size()) s.call_iv.clear();
    if (s.put_iv.size() != s.tenors.size()) s.put_iv.clear();
    s.spot = positive(data, "spotPrice");
    s.atm_strike = positive(data, "atmStrike");
    return out;
}

// Always writes source "model", so reading this back through surface_from_json sets `model`.
json::value surface_to_json(std::string_view symbol, const vol::VolSurface& s) {
    return json::object{{"symbol", symbol},
                        {"tenors", json_numbers(s.tenors)},
                        {"strikes", json_numbers(s.strikes)},
                        {"callIV", json_rows(s.call_iv)},
                        {"putIV", json_rows(s.put_iv)},
                        {"spotPrice", s.spot},
                        {"atmStrike", s.atm_strike},
                        {"source", "model"}};
}

// --- Gamma exposure ---

QueryOptions gamma_exposure_query(DataServices& data, base::Random& random, std::string symbol) {
    // The random source is captured by reference. It is drawn from only in the failure path, to
    // build the local gamma model.
    BackendClient& backend = data.backend();
    return {.key = {"gamma-exposure", symbol},
            .fetch =
                [&backend, &random, symbol](JsonReply reply) {
                    // The random source is the front end's own and lives as long as it.
                    backend.invoke("fetch-gamma-exposure", json::object{{"symbol", symbol}},
                                   [&random, symbol, reply](CallResult r) {
                                       if (r.error) {
                                           log::warn("[useGammaExposure] {}; showing the local model", *r.error);
                                           return reply(gamma_to_json(
                                               vol::local_gamma_exposure(symbol, [&random] { return random.uniform(); })));
                                       }
                                       reply(data_member(r.data));
                                   });
                },
            .stale_time = fresh_for};
}

// Strike entries without a finite "strike" are skipped. A missing callGEX or putGEX reads 0, and a
// missing netGEX is their sum. For example, callGEX 500, putGEX -200 and no netGEX give a net of
// 300.
std::optional<GammaRecord> gamma_from_json(const json::value& data) {
    if (!data.is_object()) return std::nullopt;
    GammaRecord out;
    out.symbol = base::json_text(data, "symbol").value_or("");
    out.model = base::json_text(data, "source").value_or("") == "model";
    out.demo = from_demo(data);
    out.spot = positive(data, "spotPrice");
    if (const auto* strikes = member(data, "strikes"); strikes && strikes->is_array()) {
        for (const auto& s : strikes->as_array()) {
            const auto k = finite(s, "strike");
            if (!k) continue;
            const double call = finite(s, "callGEX").value_or(0), put = finite(s, "putGEX").value_or(0);
            out.strikes.push_back(
                {.strike = *k, .net_gex = finite(s, "netGEX").value_or(call + put), .call_gex = call, .put_gex = put});
        }
    }
    // Sorts ascending by strike, so the record and gex_levels see strike order whatever order the
    // answer used.
    std::sort(out.strikes.begin(), out.strikes.end(), [](const auto& a, const auto& b) { return a.strike < b.strike; });
    // The strikes' own reading, then the answer's figures where it gives them.
    out.levels = vol::gex_levels(out.strikes, out.spot);
    // A finite total overrides the strikes' total, and its regime and pressure are derived from
    // it. Pressure is |round(total / (0.01 * spot))|: a total of 1,000,000 at spot 500 divides by
    // 5 and gives 200000. An unknown spot (0) gives a pressure of 0.
    if (const auto total = finite(data, "totalGEX")) {
        out.levels.total_gex = *total;
        out.levels.regime = vol::regime_of(*total);
        out.levels.hedging_pressure =
            out.spot > 0 ? std::abs(std::round(*total / (0.01 * out.spot))) : 0;
    }
    // Only the two known regime texts override; any other text keeps the regime derived above.
    if (const auto regime = base::json_text(data, "regime"))
        if (*regime == "long_gamma" || *regime == "short_gamma")
            out.levels.regime = *regime == "long_gamma" ? vol::GammaRegime::long_gamma : vol::GammaRegime::short_gamma;
    // An explicit pressure wins over the derived one and is always stored as a non-negative
    // number.
    if (const auto pressure = finite(data, "hedgingPressure")) out.levels.hedging_pressure = std::abs(*pressure);
    // A missing key keeps the wall gex_levels computed. An object with a finite strike replaces
    // it, with gex 0 if absent. An explicit null clears it. Anything else, such as an object
    // without a strike or a bare number, keeps the computed wall.
    const auto wall = [&](std::string_view key, std::optional<vol::Wall>& w) {
        const auto* v = member(data, key);
        if (!v) return;
        const auto k = v->is_object() ? finite(*v, "strike") : std::nullopt;
        if (k)
            w = vol::Wall{*k, finite(*v, "gex").value_or(0)};
        else if (v->is_null())
            w.reset();
    };
    wall("callWall", out.levels.call_wall);
    wall("putWall", out.levels.put_wall);
    // A zero, negative or non-finite level leaves zero_gamma as none.
    if (const auto z = finite(data, "zeroGammaLevel"); z && *z > 0) out.zero_gamma = z;
    // History points without a finite price are skipped; a missing time reads as empty text.
    if (const auto* history = member(data, "priceHistory"); history && history->is_array())
        for (const auto& p : history->as_array())
            if (const auto price = finite(p, "price"))
                out.price_history.push_back({base::json_text(p, "time").value_or(""), *price});
    return out;
}

// Writes the same keys that gamma_from_json reads. An absent wall is written as null, which the
// reader treats as clearing the wall. Any regime other than long_gamma is written as
// "short_gamma".
json::value gamma_to_json(const vol::GammaModel& g) {
    json::array strikes, history;
    for (const auto& s : g.strikes)
        strikes.push_back(json::object{
            {"strike", s.strike}, {"netGEX", s.net_gex}, {"callGEX", s.call_gex}, {"putGEX", s.put_gex}});
    for (const auto& p : g.price_history) history.push_back(json::object{{"time", p.time}, {"price", p.price}});
    const auto wall = [](const std::optional<vol::Wall>& w) -> json::value {
        if (!w) return nullptr;
        return json::object{{"strike", w->strike}, {"gex", w->gex}};
    };
    return json::object{{"symbol", g.symbol},
                        {"spotPrice", g.spot},
                        {"strikes", std::move(strikes)},
                        {"totalGEX", g.levels.total_gex},
                        {"regime", g.levels.regime == vol::GammaRegime::long_gamma ? "long_gamma" : "short_gamma"},
                        {"zeroGammaLevel", g.zero_gamma_level},
                        {"callWall", wall(g.levels.call_wall)},
                        {"putWall", wall(g.levels.put_wall)},
                        {"hedgingPressure", g.levels.hedging_pressure},
                        {"priceHistory", std::move(history)},
                        {"source", "model"}};
}

// --- Open-interest heatmap ---

std::string_view heatmap_view_key(HeatmapView v) {
    switch (v) {
        case HeatmapView::calls: return "calls";
        case HeatmapView::puts: return "puts";
        case HeatmapView::total: return "total";
    }
    // Reached only for a value outside the three enumerators.
    return "total";
}

// The exact, case-sensitive inverse of heatmap_view_key. Unknown text gives none.
std::optional<HeatmapView> heatmap_view_from_key(std::string_view key) {
    for (auto v : {HeatmapView::calls, HeatmapView::puts, HeatmapView::total})
        if (heatmap_view_key(v) == key) return v;
    return std::nullopt;
}

// The view, data type and OTM flag all go into the key, so each combination is cached and
// refreshed separately. The body is built once and moved into the fetch lambda, and the same body
// is reused on every refetch.
QueryOptions oi_heatmap_query(DataServices& data, const HeatmapRequest& request) {
    BackendClient& backend = data.backend();
    const std::string view(heatmap_view_key(request.view));
    // Any kind other than volume is sent as "oi".
    const std::string kind = request.kind == HeatmapData::volume ? "volume" : "oi";
    json::object body{{"symbol", request.symbol}, {"viewType", view}, {"dataType", kind}, {"otmOnly", request.otm_only}};
    return {.key = {"oi-heatmap", request.symbol, view, kind, request.otm_only ? "true" : "false"},
            .fetch =
                [&backend, body = std::move(body)](JsonReply reply) {
                    invoke_with_auth(backend, "fetch-oi-heatmap", {.body = body}, [reply](CallResult r) {
                        if (r.error) {
                            log::error("[OIHeatmap] Error fetching heatmap: {}", *r.error);
                            // Say what failed: signing in helps only when the caller was refused.
                            if (r.status == 401) return reply(fail(std::string(sign_in_text), r.status));
                            return reply(fail(*r.error, r.status));
                        }
                        // Unlike the surface and gamma queries, the whole answer is cached, not
                        // its data member, so heatmap_from_json reads its fields at the top level.
                        reply(std::move(r.data));
                    });
                },
            .stale_time = fresh_for,
            .refetch_interval = fresh_for};
}

// The result starts at 1, so it is never below 1. For example, cell values 0.4 and 0.7 give 1, and
// 250 gives 250.
double HeatmapRecord::scale() const {
    double largest = 1;
    for (const auto& c : cells) largest = std::max(largest, c.value);
    return largest;
}

// A linear scan with exact equality on the strike. The first matching cell wins, and no match
// gives null.
const HeatCell* HeatmapRecord::find(std::string_view expiration, double strike) const {
    for (const auto& c : cells)
        if (c.expiration == expiration && c.strike == strike) return &c;
    return nullptr;
}

// Strikes are sorted and deduplicated, so [400, 390, 400] gives {390, 400}. Expirations keep the
// answer's order and duplicates, and non-text entries are skipped. Cells without a finite strike
// or a text expiration are dropped.
std::optional<HeatmapRecord> heatmap_from_json(const json::value& data) {
    if (!data.is_object()) return std::nullopt;
    HeatmapRecord out;
    out.demo = from_demo(data);
    out.spot = positive(data, "spotPrice");
    out.atm_strike = positive(data, "atmStrike");
    if (const auto* e = member(data, "expirations"); e && e->is_array())
        for (const auto& x : e->as_array())
            if (x.is_string()) out.expirations.emplace_back(x.as_string());
    out.strikes = numbers(member(data, "strikes"));
    std::sort(out.strikes.begin(), out.strikes.end());
    out.strikes.erase(std::unique(out.strikes.begin(), out.strikes.end()), out.strikes.end());
    if (const auto* cells = member(data, "heatmapData"); cells && cells->is_array()) {
        for (const auto& c : cells->as_array()) {
            const auto strike = finite(c, "strike");
            const auto expiration = base::json_text(c, "expiration");
            if (!strike || !expiration) continue;
            // Counts below 0 are clamped to 0. The greeks below are not clamped and may be
            // negative.
            const auto count = [&](std::string_view key) { return std::max(0.0, finite(c, key).value_or(0)); };
            out.cells.push_back({.expiration = *expiration,
                                 .strike = *strike,
                                 .value = count("value"),
                                 .atm = base::json_bool(c, "isATM").value_or(false),
                                 .otm = base::json_bool(c, "isOTM").value_or(false),
                                 .call_oi = count("callOI"),
                                 .put_oi = count("putOI"),
                                 .call_volume = count("callVolume"),
                                 .put_volume = count("putVolume"),
                                 .call_delta = finite(c, "callDelta").value_or(0),
                                 .call_gamma = finite(c, "callGamma").value_or(0),
                                 .put_delta = finite(c, "putDelta").value_or(0),
                                 .put_gamma = finite(c, "putGamma").value_or(0)});
        }
    }
    return out;
}

// --- Put/call trend ---

std::string put_call_symbol(PutCallMode mode, std::string_view active) {
    // In equity mode the active symbol is ignored.
    return mode == PutCallMode::equity ? std::string("SPY") : std::string(active);
}

// Accepts any value, because member() yields null on a non-object: a non-object answer gives an
// empty trend that is not demo. Chart points need only a date, and the price and averages stay
// optional so gaps remain gaps.
PutCallTrend put_call_from_json(const json::value& answer) {
    PutCallTrend out;
    if (const auto* chart = member(answer, "chartData"); chart && chart->is_array())
        for (const auto& p : chart->as_array()) {
            const auto date = base::json_text(p, "date");
            if (!date) continue;
            out.chart.push_back({*date, finite(p, "price"), finite(p, "pcRatioSMA10"), finite(p, "pcRatioSMA21")});
        }
    if (const auto* buys = member(answer, "buySignals"); buys && buys->is_array())
        for (const auto& b : buys->as_array())
            if (auto d = base::json_text(b, "date")) out.buy_signals.push_back(*d);
    if (const auto* divs = member(answer, "divergences"); divs && divs->is_array())
        for (const auto& d : divs->as_array())
            if (auto date = base::json_text(d, "date"))
                out.divergences.push_back({base::json_text(d, "type").value_or(""), *date});
    out.sentiment = base::json_text(answer, "currentSentiment").value_or("");
    out.latest_ratio = finite(answer, "latestPCRatio");
    out.demo = from_demo(answer);
    return out;
}

PutCallTrendLoader::PutCallTrendLoader(BackendClient& backend, std::function<void()> changed)
    : backend_(backend), changed_(std::move(changed)) {}

// The sequence is bumped before the call, so any reply still on its way from an earlier fetch is
// dropped. The panel is told synchronously that loading has started. The previous data is not
// cleared, so the last chart stays visible while loading and after an error.
void PutCallTrendLoader::fetch(std::string_view active_symbol, PutCallMode mode) {
    const std::uint64_t sequence = ++sequence_;
    loading_ = true;
    error_.reset();
    if (changed_) changed_();
    json::object body{{"symbol", put_call_symbol(mode, active_symbol)},
                      {"mode", mode == PutCallMode::equity ? "equity" : "ticker"},
                      {"days", trend_days}};
    // The callback holds only a weak pointer, so a reply that arrives after the loader is
    // destroyed does nothing.
    backend_.invoke("fetch-pc-ratio-trend", body, [weak = weak_factory_.get_weak_ptr(), sequence](CallResult r) {
        auto* self = weak.get();
        // Gone, or a newer request has been made since: this answer is out of date.
        if (!self || sequence != self->sequence_) return;
        // Loading ends only for the newest request, because older replies returned above.
        self->loading_ = false;
        if (r.error) {
            log::error("Error fetching P/C ratio data: {}", *r.error);
            // The panel shows fixed text; the backend's message only goes to the log. The previous
            // data is kept.
            self->error_ = "Failed to load sentiment data";
        } else {
            self->data_ = put_call_from_json(r.data);
        }
        if (self->changed_) self->changed_();
    });
}

}  // namespace zv::app::options
