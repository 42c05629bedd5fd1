// The public schema: the tables the front end reads and writes through rest/v1, each declared
// next to its access rule, and their migrations (versions 200-299). A new table is one
// declaration in public_schema.cpp plus its migration.
//
//   Schema schema = public_schema();
//   const Table* prices = schema.table("stock_prices");
//   auto granted = grant_role(db, "ann@example.com", "admin");   // operator command
#pragma once

#include "backend/db.hpp"
#include "backend/schema.hpp"

#include <cstddef>
#include <string_view>
#include <vector>

namespace zv::backend {

/// Longest profile texts, in characters: a name, an address, a TradingView user name.
inline constexpr std::size_t profile_display_name_chars = 100;
inline constexpr std::size_t profile_url_chars = 2048;
inline constexpr std::size_t profile_username_chars = 50;

/// Every table of the public schema with its access rule.
[[nodiscard]] Schema public_schema();

/// The public schema's migrations (versions 200-299). They need the account tables.
[[nodiscard]] std::vector<Migration> public_migrations();

/// The roles a user can hold: "admin", "moderator", "user".
[[nodiscard]] bool is_role(std::string_view role);

/// Gives the account with `email` the role (already held: nothing to do). Fails for an
/// unknown e-mail or role, naming which.
[[nodiscard]] Result<void> grant_role(Db& db, std::string_view email, std::string_view role);

}  // namespace zv::backend
