// rest/v1: the tables of the public schema through the platform's query subset, and
// rest/v1/rpc/<name> procedures. Every request passes the table's access rule; names in SQL
// come from the declarations, values are bound.
//
//   GET    /rest/v1/stock_prices?select=symbol,price&symbol=in.(AAPL,MSFT)&order=price.desc&limit=10
//   POST   /rest/v1/stock_prices?on_conflict=symbol   Prefer: resolution=merge-duplicates,return=representation
//   PATCH  /rest/v1/profiles?user_id=eq.<id>          DELETE /rest/v1/<table>?<filters>
//   POST   /rest/v1/rpc/has_role                      {"_user_id": "...", "_role": "admin"}
//
// Served (read in backend/postgrest/): select= (columns, "*", alias:column); filters
// column=[not.]op.value with eq, neq, gt, gte, lt, lte, like, ilike ("*" as "%"),
// in.(a,"b,c"), is.null|not_null|true|false;
// order=column[.asc|.desc][.nullsfirst|.nullslast],...; limit, offset, Range; Prefer
// count=exact, return=representation, resolution=merge-duplicates|ignore-duplicates,
// missing=default; on_conflict=, columns=; Accept: application/vnd.pgrst.object+json.
// Reads return at most 1000 rows, as the platform's default does.
#pragma once

#include "backend/service.hpp"

#include <memory>

namespace zv::backend {

[[nodiscard]] std::unique_ptr<Service> make_rest_service(BackendContext& ctx);

}  // namespace zv::backend
