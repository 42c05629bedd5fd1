/*
 * Implements the tab set and the id and chart-symbol helpers. Stored JSON is read into tabs
 * through the kind's reader, so stored entries that are no symbol are dropped, and a set left
 * without tabs or an active id falls back to one default tab. Each mutator edits the tab vector
 * and the active id in place, and to_json writes the same shape back. The set keeps only a pointer
 * to its kind, so the kind must outlive it. Provider symbols are chosen from the ticker's suffix
 * first, then the exchange name, then a fixed list of NYSE tickers, and otherwise NASDAQ.
 */
#include "pages/equities/stock_tabs.hpp"

#include "app/ui/html.hpp"
#include "base/json_fields.hpp"
#include "base/random.hpp"
#include "base/symbol.hpp"
#include "base/text.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <array>
#include <utility>

namespace zv::pages::equities {

namespace json = boost::json;

namespace {
// A plain function with the signature TabKind::read expects, so that stock_tab_kind can hold it as
// a function pointer.
std::optional<std::string> read_stock_symbol(std::string_view text) { return base::read_symbol(text); }
}  // namespace

const TabKind stock_tab_kind{.default_symbol = "AAPL", .id_prefix = "tab-", .read = read_stock_symbol};

std::string new_tab_id(std::int64_t now_ms, base::Random& random) { return new_tab_id("tab-", now_ms, random); }

std::string new_tab_id(std::string_view prefix, std::int64_t now_ms, base::Random& random) {
    static constexpr std::string_view digits = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string id = std::string(prefix) + std::to_string(now_ms) + "-";
    // Each pick indexes the 36-character alphabet, so 1234 ms gives "tab-1234-" followed by nine
    // base-36 characters.
    for (int i = 0; i < 9; ++i) id.push_back(digits[static_cast<std::size_t>(random.between(0, 35))]);
    return id;
}

// With no kind or no reader, text is read with base::read_symbol.
std::optional<std::string> TabSet::read(std::string_view text) const {
    return kind_ && kind_->read ? kind_->read(text) : base::read_symbol(text);
}

std::string TabSet::label(const Tab& tab) const {
    return kind_ && kind_->label ? kind_->label(tab.symbol) : tab.symbol;
}

TabSet TabSet::make_default(const TabKind& kind, std::string id) {
    TabSet set;
    set.kind_ = &kind;
    set.tabs_.push_back({std::move(id), std::string(kind.default_symbol)});
    set.active_ = set.tabs_.front().id;
    return set;
}

TabSet TabSet::parse(const TabKind& kind, const std::optional<std::string>& stored, std::string default_id,
                     bool* read_error) {
    // Cleared first, so the flag is false on every path except text that is present but
    // unparsable.
    if (read_error) *read_error = false;
    if (!stored) return make_default(kind, std::move(default_id));
    boost::system::error_code ec;
    const json::value v = json::parse(*stored, ec);
    TabSet set;
    set.kind_ = &kind;
    if (!ec && v.is_object()) {
        const json::object& o = v.as_object();
        if (const json::value* tabs = o.if_contains("tabs"); tabs && tabs->is_array()) {
            for (const json::value& t : tabs->as_array()) {
                const auto id = base::json_text(t, "id");
                const auto symbol = base::json_text(t, "symbol");
                // Entries without a text id or symbol are skipped rather than failing the whole
                // set.
                if (!id || !symbol) continue;
                // Stored tabs are read like typed text: what is no symbol is dropped.
                auto sym = set.read(*symbol);
                if (!sym) continue;
                set.tabs_.push_back({*id, std::move(*sym)});
            }
        }
        // The active id is taken as stored and not checked against the tabs; current_symbol then
        // falls back to the first tab.
        if (auto active = base::json_text(o, "activeTabId")) set.active_ = std::move(*active);
    } else if (read_error) {
        *read_error = true;
    }
    // A parse error leaves the list empty, so unreadable text also ends in the default set here.
    if (set.tabs_.empty() || set.active_.empty()) return make_default(kind, std::move(default_id));
    return set;
}

std::string TabSet::to_json() const {
    json::array tabs;
    for (const Tab& t : tabs_) {
        json::object o{{"id", t.id}, {"symbol", t.symbol}};
        // Extra fields are recomputed from the symbol on every save, since parse reads back only
        // id and symbol.
        if (kind_ && kind_->extra)
            for (auto& [name, value] : kind_->extra(t.symbol)) o[name] = value;
        tabs.push_back(std::move(o));
    }
    return json::serialize(json::object{{"tabs", std::move(tabs)}, {"activeTabId", active_}});
}

std::optional<std::size_t> TabSet::index_of(std::string_view id) const {
    for (std::size_t i = 0; i < tabs_.size(); ++i)
        if (tabs_[i].id == id) return i;
    return std::nullopt;
}

const std::string& TabSet::current_symbol() const {
    const auto i = index_of(active_);
    // Needs at least one tab; make_default, parse and close_tab (which never removes the last tab)
    // keep that.
    return tabs_[i.value_or(0)].symbol;
}

bool TabSet::open_with_requested(std::string_view requested) {
    const auto sym = read(requested);
    // The requested text is compared only after reading, and an unreadable request changes
    // nothing.
    if (!sym || *sym == current_symbol()) return false;
    update_current_symbol(*sym);
    return true;
}

void TabSet::set_active(std::string_view id) {
    if (index_of(id)) active_ = std::string(id);
}

std::string TabSet::add_tab(std::string_view symbol, std::string id) {
    // An unreadable symbol gets the kind's default; ids are not checked for duplicates.
    tabs_.push_back({id, read(symbol).value_or(std::string(kind_ ? kind_->default_symbol : "AAPL"))});
    active_ = id;
    return id;
}

void TabSet::close_tab(std::string_view id) {
    const auto i = index_of(id);
    if (!i || tabs_.size() <= 1) return;
    const bool was_active = tabs_[*i].id == active_;
    tabs_.erase(tabs_.begin() + static_cast<std::ptrdiff_t>(*i));
    // With tabs A, B, C and B active, closing B activates A; closing A at position 0 activates the
    // new first tab.
    if (was_active) active_ = tabs_[*i == 0 ? 0 : *i - 1].id;
}

void TabSet::update_tab_symbol(std::string_view id, std::string_view symbol) {
    auto sym = read(symbol);
    if (!sym) return;
    if (const auto i = index_of(id)) tabs_[*i].symbol = std::move(*sym);
}

void TabSet::update_current_symbol(std::string_view symbol) {
    const auto i = index_of(active_);
    update_tab_symbol(tabs_[i.value_or(0)].id, symbol);
}

void TabSet::reorder(std::size_t from, std::size_t to) {
    if (from >= tabs_.size() || to >= tabs_.size() || from == to) return;
    Tab moved = std::move(tabs_[from]);
    tabs_.erase(tabs_.begin() + static_cast<std::ptrdiff_t>(from));
    // Inserted into the shortened list, so moving 0 to 2 in A, B, C gives B, C, A.
    tabs_.insert(tabs_.begin() + static_cast<std::ptrdiff_t>(to), std::move(moved));
}

std::string TabSet::duplicate_tab(std::string_view id, std::string new_id) {
    const auto i = index_of(id);
    if (!i) return {};
    tabs_.insert(tabs_.begin() + static_cast<std::ptrdiff_t>(*i + 1), Tab{new_id, tabs_[*i].symbol});
    active_ = new_id;
    return new_id;
}

void TabSet::close_other_tabs(std::string_view id) {
    const auto i = index_of(id);
    if (!i) return;
    // Copied before the vector is replaced, since the reference would not survive the assignment.
    Tab keep = tabs_[*i];
    tabs_ = {keep};
    active_ = keep.id;
}

void TabSet::close_tabs_to_right(std::string_view id) {
    const auto i = index_of(id);
    if (!i) return;
    // Found before the resize: when the active tab lies right of `id` or matches none, `id`'s tab
    // becomes active; A, B, C, D with D active, closed right of B, leaves A, B with B active.
    const auto active = index_of(active_);
    tabs_.resize(*i + 1);
    if (!active || *active > *i) active_ = tabs_[*i].id;
}

std::size_t TabSet::tabs_to_right(std::string_view id) const {
    const auto i = index_of(id);
    // Four tabs with `id` at position 1 give 2; an unknown id gives 0.
    return i ? tabs_.size() - *i - 1 : 0;
}

std::string stocks_address(std::string_view symbol) { return app::Url::path("/stocks", {{"symbol", symbol}}).str(); }

std::string provider_symbol(std::string_view ticker_in, std::string_view exchange_in) {
    const std::string ticker = base::upper_ascii(ticker_in);
    auto without = [&](std::string_view suffix) {
        std::string t = ticker;
        if (const auto p = t.find(suffix); p != std::string::npos) t.erase(p, suffix.size());
        return t;
    };
    // Suffixes are found anywhere in the ticker and win over the exchange, so "shop.to" gives
    // "TSX:SHOP"; only the first occurrence is erased.
    if (ticker.find(".TO") != std::string::npos) return "TSX:" + without(".TO");
    if (ticker.find(".V") != std::string::npos) return "TSXV:" + without(".V");
    if (ticker.find(".CN") != std::string::npos) return "CSE:" + without(".CN");
    const std::string exchange = base::upper_ascii(exchange_in);
    if (!exchange.empty()) {
        static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> map{{
            {"NYSE", "NYSE"},
            {"NASDAQ", "NASDAQ"},
            {"AMEX", "AMEX"},
            {"NYSEAMERICAN", "AMEX"},
            {"NYSE AMERICAN", "AMEX"},
            {"BATS", "BATS"},
            {"ARCA", "AMEX"},
            {"NYSE ARCA", "AMEX"},
            {"OTC", "OTC"},
            {"PINK", "OTC"},
            {"OTCQB", "OTC"},
            {"OTCQX", "OTC"},
            {"TSX", "TSX"},
            {"TSXV", "TSXV"},
            {"CSE", "CSE"},
            {"NEO", "NEO"},
            {"TORONTO", "TSX"},
            {"VENTURE", "TSXV"},
        }};
        for (const auto& [name, mapped] : map)
            if (exchange == name) return std::string(mapped) + ":" + ticker;
        // Unlisted exchange names of up to 10 characters are used as the prefix as given; longer
        // ones fall through to the list below.
        if (exchange.size() <= 10) return exchange + ":" + ticker;
    }
    static constexpr std::array<std::string_view, 35> nyse{
        "JPM",  "JNJ",   "V",     "PG",  "UNH", "HD",  "MA",  "BAC", "XOM", "CVX", "PFE", "KO",
        "ABBV", "WMT",   "DIS",   "CRM", "VZ",  "NKE", "MRK", "T",   "ACN", "LLY", "WFC", "TMO",
        "ORCL", "BRK.A", "BRK.B", "GS",  "IBM", "CAT", "BA",  "MMM", "GE",  "GM",  "F"};
    // Compared with the upper-cased ticker, so "jpm" with no exchange gives "NYSE:JPM" and "xyz"
    // gives "NASDAQ:XYZ".
    if (std::find(nyse.begin(), nyse.end(), ticker) != nyse.end()) return "NYSE:" + ticker;
    return "NASDAQ:" + ticker;
}

}  // namespace zv::pages::equities
