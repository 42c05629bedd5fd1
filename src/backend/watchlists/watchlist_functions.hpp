// The watchlists' server functions.
//
// watchlist-data (signed-in callers, their own lists only; every `watchlist_id` sent is
// checked to be the caller's, another user's list is "Watchlist not found"):
//   GET  ?watchlist_id=             -> {watchlists, activeWatchlist, items, isPaid}; no id: the default list
//   POST add        {symbol, watchlist_id}          -> {item}; null id: the default list
//   POST remove     {symbol, watchlist_id}          -> {}
//   POST import_csv {symbols: [..], watchlist_id}   -> {imported, skipped, invalid}
//   POST create_watchlist {name, category, description?}            -> {watchlist}
//   POST update_watchlist {watchlist_id, name, category, description} -> {watchlist}
//   POST delete_watchlist {watchlist_id}            -> {}; its items go with it
//   POST symbols_by_category {}                     -> {categories: {category: [symbols]}}
// Symbols pass the shared symbol rule (wire/watchlists) and are kept once per list. The
// default list is made with the account and can be neither changed nor deleted.
// Items carry the stored quote (`stock_prices`) and the shared analysis (`ticker_analysis_cache`).
//
// import-tradingview-watchlist {url}: reads a shared watchlist's page from the vendor's host
// (BackendOptions::watchlist_link_host, https) on the server and answers {success, symbols}
// or {success: false, error}; "Could not reach the watchlist link" when it cannot be fetched.
//
// analyze-tickers, when registered before, is wrapped so that each analysis it answers is
// also kept in `ticker_analysis_cache` (an INSERT or UPDATE change for subscribers).
#pragma once

#include "backend/service.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace zv::net {
class EventLoop;
}

#include <memory>

namespace zv::backend::watchlists {

/// Registers the functions on the context's registry; the link reader runs on `loop`. The
/// registry holds the functions weakly: the returned owner keeps them, and must be released on
/// `loop` while it still runs (its link reader's connections live there); calls that come after
/// are refused.
[[nodiscard]] std::shared_ptr<void> add_watchlist_functions(BackendContext& ctx, net::EventLoop& loop);

inline constexpr std::string_view unreachable_link_message = "Could not reach the watchlist link";

/// Whether `url` is a shared watchlist's address on `host` ("https://www.tradingview.com"):
/// the same scheme, host and port, and a path under "/watchlists/". The message says why not.
[[nodiscard]] Result<void> check_watchlist_link(std::string_view url, std::string_view host);

/// The symbols of a shared watchlist's page: the entries of its "symbols" lists, each
/// "EXCHANGE:SYMBOL" read as SYMBOL and section markers ("###...") left out, normalised by
/// the shared symbol rule and kept once, in page order.
[[nodiscard]] std::vector<std::string> symbols_of_watchlist_page(std::string_view page);

}  // namespace zv::backend::watchlists
