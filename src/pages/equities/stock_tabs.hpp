// The stock tab set: the open stock tabs of one window and the active one, kept in the
// window's session storage under "stock-tabs" as {"tabs":[{"id","symbol"}],"activeTabId"}.
// Shared by the symbol pages (stocks, fundamentals, quant). Plain operations on a value;
// the page writes the set back after every change.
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
#include <vector>

namespace zv::base {
class Random;
}

namespace zv::pages::equities {

struct StockTab {
    std::string id;      ///< "tab-<ms>-<9 base-36 characters>"
    std::string symbol;  ///< upper case

    friend bool operator==(const StockTab&, const StockTab&) = default;
};

/// A new tab id: "tab-", the milliseconds, "-", 9 random base-36 characters.
[[nodiscard]] std::string new_tab_id(std::int64_t now_ms, base::Random& random);

class StockTabSet {
public:
    /// One tab "AAPL", active (ids made by `make_id`).
    static StockTabSet make_default(std::string id);

    /// The stored set; the default (with `default_id`) when nothing is stored, the text is not
    /// readable, the list is empty or the active id is missing. `read_error` tells whether
    /// the text was there but unreadable.
    static StockTabSet parse(const std::optional<std::string>& stored, std::string default_id,
                             bool* read_error = nullptr);
    [[nodiscard]] std::string to_json() const;

    [[nodiscard]] const std::vector<StockTab>& tabs() const { return tabs_; }
    [[nodiscard]] const std::string& active_id() const { return active_; }
    /// The active tab's symbol; the first tab's when the active id matches none.
    [[nodiscard]] const std::string& current_symbol() const;
    [[nodiscard]] std::optional<std::size_t> index_of(std::string_view id) const;

    /// When `requested` (upper-cased, non-empty) differs from the ACTIVE tab's symbol, the
    /// active tab takes it. Returns true when the set changed.
    bool open_with_requested(std::string_view requested);

    void set_active(std::string_view id);
    /// Appends a tab (symbol upper-cased) and makes it active; returns its id.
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
    std::vector<StockTab> tabs_;
    std::string active_;
};

/// "/stocks?symbol=<symbol>", the symbol URL-encoded.
[[nodiscard]] std::string stocks_address(std::string_view symbol);

/// The chart provider's symbol ("NASDAQ:AAPL", "TSX:SHOP", ...) from the ticker and the
/// company's exchange.
[[nodiscard]] std::string provider_symbol(std::string_view ticker, std::string_view exchange);

}  // namespace zv::pages::equities
