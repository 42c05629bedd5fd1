/*
 * Builds the crypto page's panels as HTML trees with `el()`: the quote line, the pair search list,
 * the collapsible coin card, the chart card, the order book card and the heat map. It also defines
 * the tab kind and tab bar spec that plug the page into the shared equities tab machinery, with
 * `read_pair` normalising typed pairs. Most renderers take a `MarketView` and fall back to
 * placeholders such as "Loading...", "—", skeletons or spinners when the ticker, coin facts, book
 * or market list are missing. Action ids become URLs through the caller's `ActionUrl` callback, so
 * the emitted `hx-post` and `data-choose-url` attributes reach the crypto action handlers.
 */
#include "pages/crypto/crypto_panels.hpp"

#include "app/frame/layout.hpp"
#include "base/clock.hpp"
#include "base/text.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>

namespace zv::pages::crypto {

using app::el;
using app::Html;
namespace ac = analytics::crypto;
namespace json = boost::json;

namespace {

// The tab caption is the pair's display name as given by `pair_name`, not the raw symbol typed by
// the user.
std::string tab_label(std::string_view symbol) { return ac::pair_name(symbol).display; }

// These extra key/value fields travel with each stored tab, so the display symbol and base asset
// are available without parsing the symbol again.
std::vector<std::pair<std::string, std::string>> tab_fields(std::string_view symbol) {
    const auto n = ac::pair_name(symbol);
    return {{"displaySymbol", n.display}, {"baseAsset", n.base}};
}

// Non-finite input (NaN or infinity) prints as zero, so style widths and numbers never contain
// "nan" or "inf"; for example, fixed(12.36, 1) gives "12.4".
std::string fixed(double v, int decimals) { return fmt::format("{:.{}f}", std::isfinite(v) ? v : 0.0, decimals); }

// Returns an empty `Html` outside demo mode, so callers can append it to badge lists without
// checking.
Html demo_marker(bool demo) {
    if (!demo) return {};
    return el("span",
              {{"class", "badge badge--amber stock-demo"},
               {"data-testid", "demo-marker"},
               {"title", "Simulated market data"}},
              "Demo data");
}

// LIVE for a real market's open stream, DELAYED without a signed-in user, DEMO otherwise on
// the demo market: simulated prices are never called live.
Html status_badge(const MarketView& v) {
    if (!v.signed_in) return app::render_live_badge({.is_live = false, .is_delayed = true});
    return equities::render_status_badge(v.connected, v.demo);
}

// Cuts characters 11 to 18 of the ISO-8601 text, the HH:MM:SS part after "YYYY-MM-DDT"; for
// example, 3,723,000 ms gives "01:02:03 UTC". Zero or negative times yield an empty string.
std::string time_of(std::int64_t ms) {
    if (ms <= 0) return "";
    return base::to_iso8601(base::WallTime(base::Millis(ms))).substr(11, 8) + " UTC";
}

// The `datetime` attribute keeps the full ISO instant while the visible text is only the UTC time
// of day; a missing time (zero or negative) renders nothing.
Html updated(std::int64_t ms) {
    if (ms <= 0) return {};
    const std::string iso = base::to_iso8601(base::WallTime(base::Millis(ms)));
    return el("time",
              {{"class", "badge badge--neutral mono"}, {"datetime", iso}, {"data-local-time", "time"}},
              time_of(ms));
}

// The subtitle paragraph is left out when the subtitle is empty; badges sit in their own container
// beside the title block.
Html card_header(std::string_view title, Html badges, std::string_view subtitle = {}) {
    return el("div", {{"class", "card__header stock-card__header"}},
              el("div", {}, el("h3", {{"class", "card__title"}}, title),
                 subtitle.empty() ? Html() : el("p", {{"class", "muted crypto-subtitle"}}, subtitle)),
              el("div", {{"class", "stock-card__badges"}}, std::move(badges)));
}

// An empty `testid` is still emitted, as an empty `data-testid` value.
Html row(std::string_view label, std::string value, std::string_view testid = {}) {
    return el("div", {{"class", "stock-row"}}, el("span", {{"class", "muted"}}, label),
              el("span", {{"class", "mono"}, {"data-testid", testid.empty() ? std::string() : std::string(testid)}},
                 std::move(value)));
}

}  // namespace

// Normalises a typed pair: whitespace anywhere is dropped, letters are upper-cased and any other
// non-alphanumeric character rejects the whole input. For example, " btc usdt " becomes "BTCUSDT",
// while "BTC-USDT" gives nullopt.
std::optional<std::string> read_pair(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        if (!std::isalnum(static_cast<unsigned char>(c))) return std::nullopt;
        out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    // Length is checked after whitespace removal, so blank input or a single character fails, as
    // does anything over 20 characters.
    if (out.size() < 2 || out.size() > 20) return std::nullopt;
    return out;
}

// Describes crypto tabs to the shared tab code: BTCUSDT when no symbol is given, "crypto-tab-" for
// element ids, and `read_pair`, `tab_label` and `tab_fields` for validating, captioning and
// annotating each tab.
const equities::TabKind crypto_tab_kind{.default_symbol = "BTCUSDT",
                                        .id_prefix = "crypto-tab-",
                                        .read = read_pair,
                                        .label = tab_label,
                                        .extra = tab_fields};

// Maps each tab bar gesture to its crypto action. The individual tab test id is shared with the
// stock page ("stock-tab"), while the bar and the new-tab button have crypto-specific ids.
const equities::TabBarSpec crypto_tab_bar{.actions = {.activate = crypto_actions::tab_activate,
                                                      .close = crypto_actions::tab_close,
                                                      .add = crypto_actions::tab_new,
                                                      .duplicate = crypto_actions::tab_duplicate,
                                                      .close_others = crypto_actions::tab_close_others,
                                                      .close_right = crypto_actions::tab_close_right,
                                                      .reorder = crypto_actions::tab_reorder},
                                          .new_title = "Open new crypto tab",
                                          .bar_testid = "crypto-tabs",
                                          .tab_testid = "stock-tab",
                                          .new_testid = "crypto-tab-new"};

// --- header ---------------------------------------------------------------------------------

Html render_quote(const MarketView& v) {
    // Without a ticker, price and change fall back to zero. The price then shows "—" and the
    // change text is empty, but the zero change still selects the green class.
    const double price = v.ticker ? v.ticker->price : 0;
    const double pct = v.ticker ? v.ticker->price_change_percent : 0;
    return el("div", {{"class", "stock-quote"}},
              el("span", {{"class", "badge badge--teal mono"}, {"data-testid", "crypto-symbol"}}, v.names.display),
              status_badge(v), demo_marker(v.demo),
              el("span", {{"class", "stock-quote__price mono"}, {"data-testid", "crypto-price"}},
                 v.ticker ? ac::header_price(price) : std::string("—")),
              el("span",
                 {{"class", pct >= 0 ? "stock-quote__change mono tone--green" : "stock-quote__change mono tone--red"},
                  {"data-testid", "crypto-change"}},
                 v.ticker ? ac::signed_percent(pct) : std::string()));
}

// Emits one listbox option per pair, with id "crypto-pair-<symbol>". The symbol, the upper-cased
// base asset and the upper-cased name are kept as data attributes on the row. A zero 24h change
// counts as up (green).
Html render_search(std::span<const app::crypto::SearchPair> pairs, bool loading, bool demo,
                   const equities::ActionUrl& action) {
    std::vector<Html> rows;
    for (const auto& p : pairs) {
        const bool up = p.price_change_percent_24h >= 0;
        rows.push_back(el(
            "li",
            {{"role", "option"},
             {"class", "crypto-search__row"},
             {"id", "crypto-pair-" + p.symbol},
             {"data-testid", "crypto-search-row"},
             {"data-symbol", p.symbol},
             {"data-base", base::upper_ascii(p.base_asset)},
             {"data-name", base::upper_ascii(p.name)},
             {"aria-selected", "false"}},
            el("span", {{"class", "crypto-search__pair"}},
               el("strong", {{"class", "mono"}}, p.display_symbol),
               el("span", {{"class", "muted"}}, " " + p.exchange),
               p.network.empty() ? Html() : el("span", {{"class", "muted"}}, " " + p.name),
               p.rank > 0 ? el("span", {{"class", "badge badge--neutral"}}, "#" + std::to_string(p.rank)) : Html()),
            el("span", {{"class", "mono"}}, ac::search_price(p.price)),
            el("span", {{"class", up ? "mono tone--green" : "mono tone--red"}}, ac::signed_percent(p.price_change_percent_24h)),
            el("span", {{"class", "mono muted"}}, ac::volume_short(p.quote_volume_24h))));
    }
    // "Loading pairs..." appears only while loading with no pairs yet. Otherwise a hidden "No
    // pairs found" paragraph flagged `data-empty-text` is emitted instead, even when the list has
    // rows.
    Html state = loading && pairs.empty()
                     ? el("p", {{"class", "muted crypto-search__state"}}, "Loading pairs...")
                     : el("p", {{"class", "muted crypto-search__state"}, {"data-empty-text", "1"}, {"hidden", true}},
                          "No pairs found");
    // The `choose_pair` action URL rides on the list container as `data-choose-url`, not on each
    // row.
    return el("div",
              {{"class", "crypto-search__list"},
               {"data-testid", "crypto-search-list"},
               {"data-choose-url", action(crypto_actions::choose_pair)}},
              el("div", {{"class", "crypto-search__head muted"}}, el("span", {}, "Pair"), el("span", {}, "Price"),
                 el("span", {}, "24h %"), el("span", {}, "Volume")),
              el("ul", {{"role", "listbox"}, {"id", "crypto-search-options"}}, app::join(rows)), state,
              demo_marker(demo));
}

// --- coin card --------------------------------------------------------------------------------

Html render_coin_card(const MarketView& v, bool open, const equities::ActionUrl& action) {
    // The body is built only when `open` is set; a collapsed card keeps just its header and toggle
    // button.
    const std::string& base = v.names.base;
    const std::string name = ac::coin_name(base);
    const std::string card_id = "crypto-info-" + base;
    const app::crypto::Ticker* t = v.ticker;
    const app::crypto::CoinFacts* f = v.facts;
    const std::string loading = "Loading...";
    Html body;
    if (open) {
        const double price = t ? t->price : 0;
        // The marker is the price's position within the 24h low–high range, clamped to 0–100. For
        // example, low 100, high 200 and price 150 give "50.0", and price 250 gives "100.0". It
        // stays "50" with no ticker or with high not above low.
        std::string range_marker = "50";
        if (t && t->high_24h > t->low_24h)
            range_marker = fixed(std::clamp((price - t->low_24h) / (t->high_24h - t->low_24h) * 100, 0.0, 100.0), 1);
        // The reported market cap wins when it is positive; otherwise price × circulating supply
        // is used, but only when a ticker exists. For example, 2 × 1,000,000 gives 2,000,000. With
        // neither, the row shows "Loading...".
        std::optional<double> cap;
        if (f && f->market_cap && *f->market_cap > 0)
            cap = f->market_cap;
        else if (f && f->circulating_supply && t)
            cap = price * *f->circulating_supply;
        std::vector<Html> rows;
        rows.push_back(row("Market Cap", cap ? ac::money_large(*cap) : loading));
        rows.push_back(row("24h Volume", t ? ac::money_large(t->quote_volume_24h) : loading));
        rows.push_back(row("Circulating Supply",
                           f && f->circulating_supply ? ac::supply_text(*f->circulating_supply, base) : loading));
        // Present facts without a max supply show "—", meaning no known cap; "Loading..." appears
        // only when no facts have arrived at all.
        rows.push_back(row("Max Supply", f && f->max_supply ? ac::supply_text(*f->max_supply, base)
                                         : f                ? std::string("—")
                                                            : loading));
        Html mined;
        // The mined share is circulating over max supply; 19.5M of 21M gives "92.9%". The text is
        // left unclamped, but the bar width is capped at 100%, and a zero max supply skips the
        // row.
        if (f && f->circulating_supply && f->max_supply && *f->max_supply > 0) {
            const double pct = *f->circulating_supply / *f->max_supply * 100;
            mined = el("div", {{"class", "stock-row crypto-mined"}}, el("span", {{"class", "muted"}}, "Supply Mined"),
                       el("span", {{"class", "mono"}}, fixed(pct, 1) + "%"),
                       el("div", {{"class", "crypto-bar"}},
                          el("div", {{"class", "crypto-bar__fill"}, {"style", "width: " + fixed(std::min(pct, 100.0), 1) + "%"}})));
        }
        rows.push_back(row("All-Time High", f && f->ath ? "$" + ac::grouped(*f->ath, 2) : loading));
        Html from_ath;
        // The "from ATH" line is left out when the value is missing or exactly zero.
        if (f && f->ath_change_percentage && *f->ath_change_percentage != 0)
            from_ath = el("p", {{"class", "muted mono"}}, fixed(*f->ath_change_percentage, 2) + "% from ATH");
        // Signed-out users and dropped streams both show "15min delayed"; only a signed-in,
        // connected view names the WebSocket, as demo or live.
        const std::string status = v.signed_in && v.connected ? (v.demo ? "Demo WebSocket" : "Live WebSocket")
                                                              : "15min delayed";
        // The all-time low uses 6 decimals below $1 and 2 otherwise, so tiny prices stay readable.
        // The error line appears only when there is no ticker and an error message exists.
        body = el(
            "div", {{"class", "card__body"}},
            el("div", {{"class", "crypto-coin__title"}}, el("strong", {}, name),
               f && f->market_cap_rank > 0
                   ? el("span", {{"class", "badge badge--neutral"}}, "#" + std::to_string(f->market_cap_rank) + " by Market Cap")
                   : Html(),
               demo_marker(v.demo)),
            el("div", {{"class", "stock-row"}},
               el("span", {{"class", "muted"}},
                  !v.signed_in ? "Price (Delayed)" : v.demo ? "Demo Price" : "Live Price"),
               el("span", {{"class", "mono"}, {"data-testid", "coin-price"}},
                  t && price != 0 ? "$" + ac::grouped(price, 2) : std::string("N/A"))),
            el("div", {{"class", "stock-row"}}, el("span", {{"class", "muted"}}, "24h Change"),
               el("span", {{"class", t && t->price_change_percent >= 0 ? "mono tone--green" : "mono tone--red"}},
                  t ? ac::signed_percent(t->price_change_percent) + " (" + (t->price_change >= 0 ? "+" : "-") + "$" +
                          ac::grouped(std::fabs(t->price_change), 2) + ")"
                    : loading)),
            el("p", {{"class", "muted"}, {"data-testid", "coin-stream-status"}}, status),
            el("div", {{"class", "crypto-range"}},
               el("div", {{"class", "stock-row"}}, el("span", {{"class", "muted"}}, "24h Range"),
                  el("span", {{"class", "mono"}},
                     t ? "$" + ac::grouped(t->low_24h, 2) + " – $" + ac::grouped(t->high_24h, 2) : loading)),
               el("div", {{"class", "crypto-bar"}},
                  el("div", {{"class", "crypto-bar__marker"}, {"style", "left: " + range_marker + "%"}}))),
            app::join(rows), mined, from_ath, row("All-Time Low", f && f->atl ? "$" + ac::grouped(*f->atl, *f->atl >= 1 ? 2 : 6) : loading),
            !t && v.error ? el("p", {{"class", "tone--red"}, {"role", "status"}}, *v.error) : Html());
    }
    // The toggle posts `toggle_card` with `hx-swap` none, so its response never replaces markup
    // here; `aria-controls` points at the section's own id, "crypto-info-<base>".
    return el("section", {{"class", "card stock-card"}, {"id", card_id}, {"data-testid", "coin-card"}},
              el("div", {{"class", "card__header stock-card__header"}},
                 el("h3", {{"class", "card__title"}}, name + " Info"),
                 el("button",
                    {{"type", "button"},
                     {"class", "btn btn--ghost btn--icon btn--sm"},
                     {"aria-expanded", open ? "true" : "false"},
                     {"aria-controls", card_id},
                     {"title", open ? "Collapse" : "Expand"},
                     {"hx-post", action(crypto_actions::toggle_card)},
                     {"hx-swap", "none"}},
                    open ? "▾" : "▸")),
              body);
}

// --- chart ------------------------------------------------------------------------------------

Html render_crypto_chart(const MarketView& v, std::span<const analytics::Candle> candles, bool candles_loading,
                         const equities::VendorChart* vendor) {
    // The vendor chart is used only when a vendor is supplied and the market is not demo, with the
    // pair prefixed "BINANCE:".
    Html body;
    if (vendor && !v.demo) body = equities::vendor_chart_frame(*vendor, "BINANCE:" + v.pair, v.names.display);
    // If no vendor frame was produced (empty result), the chart falls back in order to the candle
    // chart with the live price overlaid, then a skeleton while candles load, then an
    // empty-history message.
    if (body.empty()) {
        std::optional<double> live;
        if (v.ticker) live = v.ticker->price;
        body = !candles.empty() ? equities::candle_chart(candles, live, v.names.display)
               : candles_loading ? el("div", {{"class", "skeleton skeleton--chart"}})
                                 : el("p", {{"class", "muted stock-empty"}, {"data-testid", "chart-empty"}},
                                      "No price history for " + v.names.display + ".");
    }
    // The price strip appears only with a ticker; the arrow follows the sign of the absolute
    // change, and zero counts as up.
    Html price;
    if (v.ticker) {
        const auto& t = *v.ticker;
        const bool up = t.price_change >= 0;
        price = el("div", {{"class", "crypto-chart__price"}},
                   el("span", {{"class", "mono"}}, "$" + ac::grouped(t.price, 2)),
                   el("span", {{"class", up ? "mono tone--green" : "mono tone--red"}},
                      std::string(up ? "↑ " : "↓ ") + ac::grouped(std::fabs(t.price_change), 2) + " (" +
                          ac::signed_percent(t.price_change_percent) + ")"));
    }
    return el("section", {{"class", "card stock-card"}, {"data-testid", "chart-card"}},
              card_header(v.names.display + " - Advanced Chart",
                          el("span", {{"class", "badge badge--teal mono"}}, v.names.base) + status_badge(v) +
                              demo_marker(v.demo)),
              price, el("div", {{"class", "card__body"}, {"data-pair", v.pair}}, body));
}

// --- order book -------------------------------------------------------------------------------

Html render_book_card(const MarketView& v) {
    // The quote asset defaults to USDT when the pair name has none; it labels the ladder's price
    // column.
    const std::string quote = v.names.quote.empty() ? "USDT" : v.names.quote;
    const std::string& base = v.names.base;
    const ac::OrderBook* b = v.book;
    const std::string source = v.demo ? "Demo exchange" : "Binance";
    // The loop runs while i < 10 or while rows remain, so a side always shows at least ten lines.
    // For example, 3 bids give 3 real rows plus 7 placeholders, and 15 bids show all 15. A null
    // row list gives ten placeholders.
    auto ladder = [&](const std::vector<ac::BookRow>* rows, bool bids) {
        std::vector<Html> out;
        for (std::size_t i = 0; i < 10 || (rows && i < rows->size()); ++i) {
            if (rows && i < rows->size()) {
                const auto& r = (*rows)[i];
                out.push_back(el(
                    "div", {{"class", "crypto-ladder__row"}, {"data-testid", bids ? "bid-row" : "ask-row"}},
                    el("div", {{"class", bids ? "crypto-ladder__bar crypto-ladder__bar--bid" : "crypto-ladder__bar crypto-ladder__bar--ask"},
                               {"style", "width: " + fixed(std::clamp(r.percentage, 0.0, 100.0), 1) + "%"}}),
                    el("span", {{"class", bids ? "mono tone--green" : "mono tone--red"}}, ac::grouped(r.price, 2)),
                    el("span", {{"class", "mono"}}, ac::amount_text(r.quantity)),
                    el("span", {{"class", "mono muted"}}, ac::amount_text(r.total))));
            } else {
                out.push_back(el("div", {{"class", "crypto-ladder__row crypto-ladder__row--empty"}, {"data-testid", "placeholder-row"}},
                                 el("span", {{"class", "muted"}}, "—"), el("span", {{"class", "muted"}}, "—"),
                                 el("span", {{"class", "muted"}}, "—")));
            }
        }
        return el("div", {{"class", bids ? "crypto-ladder crypto-ladder--bids" : "crypto-ladder crypto-ladder--asks"}},
                  el("div", {{"class", "crypto-ladder__head muted"}}, el("span", {}, "Price (" + quote + ")"),
                     el("span", {}, "Amount (" + base + ")"), el("span", {}, "Total")),
                  app::join(out));
    };
    // Without a book, imbalance is zero; `buy_pressure_width` turns it into the buy bar's width
    // percentage.
    const double imbalance = b ? b->imbalance : 0;
    const double buy = ac::buy_pressure_width(imbalance);
    auto tile = [](std::string_view label, std::string value, std::string_view cls = "", std::string_view testid = "") {
        return el("div", {{"class", "crypto-tile"}}, el("span", {{"class", "muted"}}, label),
                  el("strong", {{"class", "mono " + std::string(cls)}, {"data-testid", std::string(testid)}}, std::move(value)));
    };
    // On the demo market the badge is the disconnected demo status badge. Otherwise it is live
    // only when signed in and connected, and delayed in every other case.
    Html live_badge = v.demo ? equities::render_status_badge(false, true)
                             : app::render_live_badge({.is_live = v.signed_in && v.connected,
                                                       .is_delayed = !(v.signed_in && v.connected),
                                                       .source = "Binance"});
    // `data-updated` is empty without a book, and `data-rendered` carries the view's render time.
    // The subtitle's "Real-time"/"Cached" follows `connected` alone, unlike the badge, which also
    // needs sign-in.
    return el(
        "section", {{"class", "card stock-card"}, {"data-testid", "book-card"}, {"data-updated", b ? std::to_string(b->last_updated) : std::string()},
         {"data-rendered", std::to_string(v.rendered_ms)}},
        card_header("Crypto Order Book Depth",
                    el("span", {{"class", "badge badge--teal mono"}}, base) + live_badge + demo_marker(v.demo) +
                        updated(b ? b->last_updated : 0),
                    v.pair + " · " + source + " · " + (v.connected ? "Real-time" : "Cached") +
                        (v.spot_only ? " · Spot (no futures market)" : "")),
        el("div", {{"class", "card__body"}},
           el("div", {{"class", "crypto-tiles"}},
              tile("Best Bid", b && b->best_bid > 0 ? "$" + ac::grouped(b->best_bid, 2) : "—", "tone--green", "best-bid"),
              tile("Best Ask", b && b->best_ask > 0 ? "$" + ac::grouped(b->best_ask, 2) : "—", "tone--red", "best-ask"),
              tile("Spread", "$" + fixed(b ? b->spread : 0, 2), "", "spread"),
              tile("Imbalance", (imbalance >= 0 ? "+" : "") + fixed(imbalance, 1) + "%",
                   imbalance >= 0 ? "tone--green" : "tone--red", "imbalance")),
           el("div", {{"class", "crypto-ladders"}}, ladder(b ? &b->bids : nullptr, true),
              ladder(b ? &b->asks : nullptr, false)),
           el("div", {{"class", "crypto-pressure"}, {"data-testid", "pressure-bar"}},
              el("div", {{"class", "crypto-pressure__labels muted"}}, el("span", {}, "Buy Pressure"),
                 el("span", {}, "Sell Pressure")),
              el("div", {{"class", "crypto-pressure__bar"}},
                 el("div", {{"class", "crypto-pressure__buy"}, {"style", "width: " + fixed(buy, 1) + "%"}})))));
}

// --- heat map ---------------------------------------------------------------------------------

Html render_heat_map(const MarketView& v) {
    // An empty market list renders a spinner instead of bubbles; the legend thresholds are fixed
    // labels, not derived from the data.
    Html body;
    if (v.market.empty()) {
        body = el("div", {{"class", "crypto-heat__empty"}}, el("span", {{"class", "spinner"}, {"aria-hidden", "true"}}),
                  el("p", {{"class", "muted"}}, "Loading live market data..."));
    } else {
        std::vector<Html> bubbles;
        for (std::size_t o = 0; o < v.market.size(); ++o) {
            const auto& m = v.market[o];
            // Layout, colours, fonts and timing for each bubble come from `heat_bubble`, given the
            // bubble's index and 24h change; only the glow level is turned into a CSS box-shadow
            // here.
            const ac::Bubble b = ac::heat_bubble(o, m.change);
            std::string glow;
            switch (b.glow) {
                case ac::Bubble::Glow::strong_green: glow = "0 0 24px hsl(142 76% 45% / 0.8)"; break;
                case ac::Bubble::Glow::green: glow = "0 0 14px hsl(142 76% 45% / 0.5)"; break;
                case ac::Bubble::Glow::strong_red: glow = "0 0 24px hsl(0 70% 50% / 0.8)"; break;
                case ac::Bubble::Glow::red: glow = "0 0 14px hsl(0 70% 50% / 0.5)"; break;
                case ac::Bubble::Glow::none: glow = "none"; break;
            }
            // Argument {0} fills both width and height, keeping bubbles round; the border colour
            // follows `b.up`, and the delay is printed with one decimal.
            const std::string style = fmt::format(
                "width: {0}px; height: {0}px; left: {1}%; top: {2}%; background: {3}; border-color: {4}; "
                "box-shadow: {5}; animation-duration: {6}s; animation-delay: {7:.1f}s",
                b.size, b.left, b.top, b.fill, b.up ? "hsl(142, 76%, 45%)" : "hsl(0, 70%, 50%)", glow, b.duration_s,
                b.delay_s);
            bubbles.push_back(el(
                "div",
                {{"class", "crypto-bubble"}, {"style", style}, {"data-testid", "heat-bubble"}, {"data-symbol", m.symbol},
                 {"title", m.name}},
                el("span", {{"class", "crypto-bubble__symbol"}, {"style", fmt::format("font-size: {:.1f}px", b.symbol_font)}},
                   m.display_symbol),
                el("span", {{"class", "crypto-bubble__price mono"}, {"style", fmt::format("font-size: {:.1f}px", b.price_font)},
                            {"data-testid", "heat-price"}},
                   ac::bubble_price(m.price)),
                el("span", {{"class", "crypto-bubble__change mono"}, {"style", fmt::format("font-size: {:.1f}px", b.change_font)}},
                   ac::signed_percent(m.change))));
        }
        body = el("div", {}, el("div", {{"class", "crypto-heat__field"}}, app::join(bubbles)),
                  el("div", {{"class", "crypto-heat__legend muted"}},
                     el("span", {}, el("i", {{"class", "crypto-dot crypto-dot--g2"}}), ">10% Gain"),
                     el("span", {}, el("i", {{"class", "crypto-dot crypto-dot--g1"}}), "0-10% Gain"),
                     el("span", {}, el("i", {{"class", "crypto-dot crypto-dot--r1"}}), "0-5% Loss"),
                     el("span", {}, el("i", {{"class", "crypto-dot crypto-dot--r2"}}), ">5% Loss")));
    }
    // Outside demo mode the badge reads LIVE or CACHED from `connected` alone, without regard to
    // sign-in.
    const bool live = v.connected;
    Html badge = v.demo ? equities::render_status_badge(false, true)
                        : el("span", {{"class", live ? "badge badge--green" : "badge badge--neutral"}}, live ? "LIVE" : "CACHED");
    // The subtitle always says "Top 20", whatever the number of entries in `v.market`; only its
    // price wording changes with demo mode.
    return el("section", {{"class", "card stock-card"}, {"data-testid", "heat-map"}},
              card_header("Crypto Market Heat Map", badge + demo_marker(v.demo),
                          std::string("Top 20 Cryptocurrencies · 24h Performance · ") +
                              (v.demo ? "Demo Prices" : "Live Prices")),
              el("div", {{"class", "card__body"}}, body));
}

}  // namespace zv::pages::crypto
