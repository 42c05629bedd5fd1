// manage-trades: the journal's server function. Signed-in callers list, read, create, update,
// delete and import their own trades; another user's trade is "not found". Every field is
// checked (the rules of analytics/journal's check_trade, images by their bytes), derived
// figures (result, outcome, R, planned R, execution tag) are computed here from what the user
// gave, each save is one transaction, and every change is published so that subscribers of
// table changes on `trades` (the "trades-realtime" channel) receive it.
//
// Actions (JSON body, "action"):
//   list                                  -> {trades: [row without images, with screenshot_count]}
//   get     {tradeId}                     -> {trade: row with screenshots}
//   create  {trade}                       -> {trade}
//   update  {tradeId, updates, expectedUpdatedAt} -> {trade}; 409 when the row changed since
//   delete  {tradeId}                     -> {}
//   import  {trades: [rows]}              -> {imported, skipped, ids}; all or nothing
// Failures answer {error} (and {problems: [{index?, field, message}]} for invalid fields).
#pragma once

#include "backend/service.hpp"

namespace zv::backend::journal {

/// Registers manage-trades on the context's function registry.
void add_trade_functions(BackendContext& ctx);

/// The message of an update based on an older version of the trade.
inline constexpr std::string_view stale_trade_message = "This trade was changed elsewhere; reload it";

}  // namespace zv::backend::journal
