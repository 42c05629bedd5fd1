// Workspace tab sets: the open tabs of one window and the active one, kept in the window's
// session storage. The stock tab set ("stock-tabs", {"tabs":[{"id","symbol"}],"activeTabId"})
// is shared by the symbol pages (stocks, fundamentals, quant); other workspaces (crypto) use
// the same set with their own TabKind. Plain operations on a value; the page writes the set
// back after every change.
//
//   StockTabSet set = StockTabSet::parse(window.get("stock-tabs"));
//   set.open_with_requested("MSFT");            // the active tab takes the address's symbol
//   std::string id = set.add_tab("nvda", new_tab_id(now_ms, random));
//   window.set("stock-tabs", set.to_json());
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zv::base {
class Random;
}

namespace zv::pages::equities {

/// One tab: its id and its symbol (upper case).
struct Tab {
    std::string id;      ///< "<prefix><ms>-<9 base-36 characters>"
    std::string symbol;  ///< upper case

    friend bool operator==(const Tab&, const Tab&) = default;
};
using StockTab = Tab;

/// What sets one workspace's tabs apart from another's: the default symbol, how typed or
/// stored text becomes a symbol, the label a tab shows, the extra fields it stores.
struct TabKind {
    std::string_view default_symbol;  ///< "AAPL"
    std::string_view id_prefix;       ///< "tab-"
    /// The symbol in `text`, or none when it is no symbol of this kind.
    std::optional<std::string> (*read)(std::string_view text) = nullptr;
    /// What the tab shows and is titled by ("Close <label>"); null: the symbol.
    std::string (*label)(std::string_view symbol) = nullptr;
    /// Fields stored beside id and symbol (name, value); null: none.
    std::vector<std::pair<std::string, std::string>> (*extra)(std::string_view symbol) = nullptr;
};
/// The stock workspace's tabs: "AAPL", ids "tab-...", symbols as typed tickers are read.
extern const TabKind stock_tab_kind;

/// A new tab id: "tab-", the milliseconds, "-", 9 random base-36 characters.
[[nodiscard]] std::string new_tab_id(std::int64_t now_ms, base::Random& random);
/// The same with another prefix ("crypto-tab-").
[[nodiscard]] std::string new_tab_id(std::string_view prefix, std::int64_t now_ms, base::Random& random);

/// The open tabs of one window and the active one, kept in its session storage as
/// {"tabs":[{"id","symbol",...}],"activeTabId"}; plain operations on a value.
class TabSet {
public:
    TabSet() = default;
    /// One tab with the kind's default symbol, active.
    static TabSet make_default(const TabKind& kind, std::string id);

    /// The stored set; the default (with `default_id`) when nothing is stored, the text is not
    /// readable, the list is empty or the active id is missing. `read_error` tells whether
    /// the text was there but unreadable.
    static TabSet parse(const TabKind& kind, const std::optional<std::string>& stored, std::string default_id,
                        bool* read_error = nullptr);
    [[nodiscard]] std::string to_json() const;

    [[nodiscard]] const std::vector<Tab>& tabs() const { return tabs_; }
    [[nodiscard]] const std::string& active_id() const { return active_; }
    /// The active tab's symbol; the first tab's when the active id matches none.
    [[nodiscard]] const std::string& current_symbol() const;
    [[nodiscard]] std::optional<std::size_t> index_of(std::string_view id) const;
    /// What a tab shows (the symbol, or the kind's label of it).
    [[nodiscard]] std::string label(const Tab& tab) const;

    /// When `requested` (read as a symbol of the kind) differs from the ACTIVE tab's symbol,
    /// the active tab takes it. Returns true when the set changed.
    bool open_with_requested(std::string_view requested);

    void set_active(std::string_view id);
    /// Appends a tab (symbol read; the default when it is none) and makes it active; returns its id.
    std::string add_tab(std::string_view symbol, std::string id);
    /// Removes the tab unless it is the only one; a closed active tab passes to the one at
    /// max(0, position - 1).
    void close_tab(std::string_view id);
    void update_tab_symbol(std::string_view id, std::string_view symbol);
    void update_current_symbol(std::string_view symbol);
    /// Moves the tab at `from` to `to` (indices outside the list: no change).
    void reorder(std::size_t from, std::size_t to);
    /// A copy right after the tab, made active; returns the copy's id (empty when no such tab).
    std::string duplicate_tab(std::string_view id, std::string new_id);
    void close_other_tabs(std::string_view id);
    void close_tabs_to_right(std::string_view id);
    /// The N of "Close Tabs to Right (N)".
    [[nodiscard]] std::size_t tabs_to_right(std::string_view id) const;

private:
    [[nodiscard]] std::optional<std::string> read(std::string_view text) const;
    const TabKind* kind_ = &stock_tab_kind;
    std::vector<Tab> tabs_;
    std::string active_;
};

/// The stock tab set (session key "stock-tabs"), shared by the symbol pages (stocks,
/// fundamentals, quant).
class StockTabSet : public TabSet {
public:
    StockTabSet() = default;
    /// One tab "AAPL", active.
    static StockTabSet make_default(std::string id) {
        return StockTabSet(TabSet::make_default(stock_tab_kind, std::move(id)));
    }
    static StockTabSet parse(const std::optional<std::string>& stored, std::string default_id,
                             bool* read_error = nullptr) {
        return StockTabSet(TabSet::parse(stock_tab_kind, stored, std::move(default_id), read_error));
    }

private:
    explicit StockTabSet(TabSet set) : TabSet(std::move(set)) {}
};

/// "/stocks?symbol=<symbol>", the symbol URL-encoded.
[[nodiscard]] std::string stocks_address(std::string_view symbol);

/// The chart provider's symbol ("NASDAQ:AAPL", "TSX:SHOP", ...) from the ticker and the
/// company's exchange.
[[nodiscard]] std::string provider_symbol(std::string_view ticker, std::string_view exchange);

}  // namespace zv::pages::equities
