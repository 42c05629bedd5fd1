// A trade in its wire form (the snake_case row of `trades` and of manage-trades' answers) and
// back, and the images' checks. Shared by the backend, which stores and answers rows, and by
// the front end, which parses every answer once at the edge into the typed record. Reading keeps stored zeros as zeros; missing figures stay
// missing. Image data URLs are checked by their bytes (PNG, JPEG, GIF or WebP, at most 5 MB
// each) and labelled with the type their bytes show.
//
//   auto read = trade_from_wire(body.at("trade"));   // read->trade, or read->problems
//   boost::json::object row = trade_to_wire(read->trade, WireImages::include);
#pragma once

#include "analytics/journal/trade.hpp"
#include "base/result.hpp"

#include <boost/json/fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::wire::journal {

using analytics::journal::FieldProblem;
using analytics::journal::Trade;

enum class WireImages {
    include,  ///< `screenshots` with the data URLs
    count,    ///< no `screenshots`; `screenshot_count` only
};

/// A row as the backend answers it (server-set fields included) read into a record. Nothing
/// when it is not an object or a field has the wrong type.
struct ReadTrade {
    Trade trade;
    std::vector<FieldProblem> problems;
};
[[nodiscard]] ReadTrade trade_from_row(const boost::json::value& row);

/// The row's wire form. `user_id` is added when given.
[[nodiscard]] boost::json::object trade_to_wire(const Trade& t, WireImages images, std::string_view user_id = {});

/// Reads the wire fields present in `fields` onto `t` (absent fields keep their value; null
/// clears an optional one). Type problems are returned, one per field; server-set fields
/// (`id`, `user_id`, `created_at`, `updated_at`) and derived ones are not read.
[[nodiscard]] std::vector<FieldProblem> apply_wire_fields(Trade& t, const boost::json::object& fields);

/// The wire columns `fields` names that apply_wire_fields reads.
[[nodiscard]] std::vector<std::string> written_columns(const boost::json::object& fields);

/// Checks one image data URL and returns it labelled with the type its bytes show; the
/// message says what is wrong otherwise.
[[nodiscard]] Result<std::string> check_image(std::string_view data_url, std::size_t position);

/// Base64 (standard alphabet, padding optional) into bytes; nothing when malformed.
[[nodiscard]] std::optional<std::string> decode_base64(std::string_view text);

/// The plan and the review as their stored JSON values.
[[nodiscard]] boost::json::value plan_to_json(const analytics::journal::PreTradePlan& p);
[[nodiscard]] boost::json::value review_to_json(const analytics::journal::PostTradeReview& r);

}  // namespace zv::backend::journal
