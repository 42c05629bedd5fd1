// The backend's SQLite database: one connection used from the backend's loop thread, in WAL
// mode, with numbered migrations applied at start. Values are always bound parameters;
// SQL text comes only from our own source.
//
//   auto db = Db::open(dir / "backend.db");
//   auto st = db->prepare("SELECT email FROM auth_users WHERE id = ?");
//   st->bind(1, user_id);
//   while (*st->step()) use(st->text(0));
#pragma once

#include "base/result.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace boost::json {
class value;
class array;
class object;
}  // namespace boost::json

namespace zv::backend {

/// A value bound to or read from a statement.
using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

class Statement {
public:
    Statement(Statement&&) noexcept;
    Statement& operator=(Statement&&) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    /// Binds parameter `index` (1-based).
    Statement& bind(int index, const Value& value);
    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
    Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    Statement& bind(int index, std::int64_t number);
    Statement& bind_null(int index);
    /// Advances: true when a row is ready, false when done.
    [[nodiscard]] Result<bool> step();
    /// Runs to completion, ignoring rows.
    [[nodiscard]] Result<void> run();
    void reset();

    [[nodiscard]] int columns() const;
    [[nodiscard]] std::string_view column_name(int i) const;
    [[nodiscard]] bool is_null(int i) const;
    [[nodiscard]] std::string text(int i) const;
    [[nodiscard]] std::int64_t integer(int i) const;
    [[nodiscard]] double real(int i) const;
    [[nodiscard]] Value value(int i) const;

private:
    friend class Db;
    Statement(sqlite3* db, sqlite3_stmt* st) : db_(db), st_(st) {}
    sqlite3* db_ = nullptr;
    sqlite3_stmt* st_ = nullptr;
};

struct Migration {
    int version;  ///< unique across the whole backend; applied in ascending order
    std::string_view name;
    std::string_view sql;  ///< one or more statements
};

class Db {
public:
    /// Opens (creating) the database file, in WAL mode with foreign keys on.
    [[nodiscard]] static Result<Db> open(const std::filesystem::path& file);
    /// An in-memory database, for tests.
    [[nodiscard]] static Result<Db> open_in_memory();
    Db(Db&&) noexcept;
    Db& operator=(Db&&) noexcept;
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;
    ~Db();

    [[nodiscard]] Result<Statement> prepare(std::string_view sql);
    /// Runs statements that take no parameters.
    [[nodiscard]] Result<void> exec(std::string_view sql);
    /// Runs `work` inside a transaction: committed when it succeeds, rolled back otherwise.
    [[nodiscard]] Result<void> transaction(const std::function<Result<void>()>& work);
    [[nodiscard]] std::int64_t changes() const;

    /// Applies every migration not yet applied, each in its own transaction, recording it in
    /// schema_migrations. Never drops data; a failing migration leaves the earlier ones.
    /// Returns how many were applied.
    [[nodiscard]] Result<int> migrate(std::span<const Migration> migrations);

    [[nodiscard]] sqlite3* handle() { return db_; }

private:
    explicit Db(sqlite3* db) : db_(db) {}
    sqlite3* db_ = nullptr;
};

/// The rows a statement yields, as JSON objects keyed by column name. Columns named in
/// `json_columns` hold JSON text and are parsed into values; integer columns named in
/// `bool_columns` become true/false.
[[nodiscard]] Result<boost::json::array> rows_as_json(Statement& st,
                                                      std::span<const std::string_view> json_columns = {},
                                                      std::span<const std::string_view> bool_columns = {});

}  // namespace zv::backend
