/*
 * Wraps the SQLite C API in move-only owners: Db holds one connection and Statement one compiled
 * statement, each releasing its handle on destruction and leaving a moved-from object empty.
 * Failures become Result errors with status 500 and SQLite's own message. A caller prepares a
 * statement, binds parameters by 1-based index, then steps until it yields false, or calls run to
 * drain it; reset rewinds it for reuse. Db::migrate combines prepare, exec and transaction to
 * apply each versioned migration once, and rows_as_json turns a stepped statement into JSON rows.
 */
#include "backend/db.hpp"

#include "base/log.hpp"

#include <boost/json.hpp>
#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace zv::backend {

namespace {
// A null connection means sqlite3_open could not allocate one, so there is no handle to ask for a
// message. Otherwise the extended error code becomes the error's detail string.
Error sqlite_error(sqlite3* db, std::string_view what) {
    return fail(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "out of memory"), 500,
                db ? std::to_string(sqlite3_extended_errcode(db)) : std::string{});
}
}  // namespace

// --- Statement ---

Statement::Statement(Statement&& o) noexcept : db_(o.db_), st_(o.st_) { o.st_ = nullptr; }
// Finalizes the statement this object held before taking over the other's. The source's handle is
// nulled so its destructor does nothing.
Statement& Statement::operator=(Statement&& o) noexcept {
    if (this != &o) {
        if (st_) sqlite3_finalize(st_);
        db_ = o.db_;
        st_ = o.st_;
        o.st_ = nullptr;
    }
    return *this;
}
Statement::~Statement() {
    if (st_) sqlite3_finalize(st_);
}

// Chooses the bind call from the variant's held type: null binds SQL NULL, and int64 and double
// keep their storage class. A string is bound as text that SQLite copies (SQLITE_TRANSIENT), so
// the Value may be destroyed before step.
Statement& Statement::bind(int index, const Value& v) {
    std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::nullptr_t>)
                sqlite3_bind_null(st_, index);
            else if constexpr (std::is_same_v<T, std::int64_t>)
                sqlite3_bind_int64(st_, index, x);
            else if constexpr (std::is_same_v<T, double>)
                sqlite3_bind_double(st_, index, x);
            else
                sqlite3_bind_text(st_, index, x.c_str(), static_cast<int>(x.size()), SQLITE_TRANSIENT);
        },
        v);
    return *this;
}
Statement& Statement::bind(int index, std::string_view text) {
    // A null data pointer would bind SQL NULL; an empty text is still text.
    sqlite3_bind_text(st_, index, text.data() ? text.data() : "", static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
}
Statement& Statement::bind(int index, std::int64_t number) {
    sqlite3_bind_int64(st_, index, number);
    return *this;
}
Statement& Statement::bind_null(int index) {
    sqlite3_bind_null(st_, index);
    return *this;
}

// Any code other than ROW or DONE is an error carrying SQLite's message. This includes a database
// still locked once busy_timeout has run out.
Result<bool> Statement::step() {
    const int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return sqlite_error(db_, "Statement failed");
}

Result<void> Statement::run() {
    for (;;) {
        auto r = step();
        if (!r) return r.error();
        if (!*r) return {};
    }
}

// Rewinds the statement and sets every parameter back to NULL, so a reused statement never keeps a
// binding from its previous run.
void Statement::reset() {
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
}

int Statement::columns() const { return sqlite3_column_count(st_); }
std::string_view Statement::column_name(int i) const { return sqlite3_column_name(st_, i); }
bool Statement::is_null(int i) const { return sqlite3_column_type(st_, i) == SQLITE_NULL; }
// The text pointer is fetched before the byte count, the order SQLite needs for the count to
// describe that text. Using the count also keeps embedded zero bytes. A NULL column yields an
// empty string.
std::string Statement::text(int i) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, i));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(st_, i))) : std::string{};
}
std::int64_t Statement::integer(int i) const { return sqlite3_column_int64(st_, i); }
double Statement::real(int i) const { return sqlite3_column_double(st_, i); }
// Blobs fall to the default branch and are read as text.
Value Statement::value(int i) const {
    switch (sqlite3_column_type(st_, i)) {
        case SQLITE_NULL:
            return nullptr;
        case SQLITE_INTEGER:
            return integer(i);
        case SQLITE_FLOAT:
            return real(i);
        default:
            return text(i);
    }
}

// --- Db ---

Result<Db> Db::open(const std::filesystem::path& file) {
    // The database is its owner's alone: made 0600 before SQLite opens it (its journal files
    // take the same mode), and tightened when an older run left it readable by others.
    if (const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600); fd >= 0) {
        ::fchmod(fd, 0600);
        ::close(fd);
    }
    // Journal companions left by an earlier run are narrowed too.
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        const std::string companion = file.string() + suffix;
        ::chmod(companion.c_str(), 0600);  // absent ones stay absent
    }
    sqlite3* raw = nullptr;
    // NOMUTEX drops SQLite's per-connection locking, which holds only while one thread uses the
    // connection.
    const int rc =
        sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    // The handle is wrapped before the result is checked, so a half-opened connection is still
    // closed by Db's destructor.
    Db db(raw);
    if (rc != SQLITE_OK) return sqlite_error(raw, "Cannot open database " + file.string());
    // WAL lets readers run alongside a writer. busy_timeout makes a locked database wait up to
    // 5000 ms before a step reports failure.
    if (auto r = db.exec(
            "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; PRAGMA synchronous=NORMAL; PRAGMA busy_timeout=5000;");
        !r)
        return r.error();
    return db;
}

Result<Db> Db::open_in_memory() {
    sqlite3* raw = nullptr;
    sqlite3_open(":memory:", &raw);
    Db db(raw);
    if (auto r = db.exec("PRAGMA foreign_keys=ON;"); !r) return r.error();
    return db;
}

Db::Db(Db&& o) noexcept : db_(o.db_) { o.db_ = nullptr; }
Db& Db::operator=(Db&& o) noexcept {
    if (this != &o) {
        if (db_) sqlite3_close_v2(db_);
        db_ = o.db_;
        o.db_ = nullptr;
    }
    return *this;
}
Db::~Db() {
    if (db_) sqlite3_close_v2(db_);
}

// Only the first statement in sql is compiled and the rest of the text is ignored, so
// multi-statement text belongs in exec.
Result<Statement> Db::prepare(std::string_view sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &st, nullptr) != SQLITE_OK)
        return sqlite_error(db_, "Cannot prepare statement");
    return Statement(db_, st);
}

// Copied because sqlite3_exec needs a zero-terminated string, and a string_view need not end in
// one.
Result<void> Db::exec(std::string_view sql) {
    const std::string text(sql);
    char* message = nullptr;
    if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        std::string m = message ? message : "unknown error";
        sqlite3_free(message);
        return fail("SQL failed: " + m, 500);
    }
    return {};
}

// BEGIN IMMEDIATE takes the write lock at the start, so work cannot fail later on a lock upgrade.
// A failed COMMIT is rolled back and its error returned. A failed work result is rolled back and
// returned unchanged.
Result<void> Db::transaction(const std::function<Result<void>()>& work) {
    if (auto r = exec("BEGIN IMMEDIATE"); !r) return r;
    auto result = work();
    if (result) {
        if (auto r = exec("COMMIT"); !r) {
            (void)exec("ROLLBACK");
            return r;
        }
        return result;
    }
    (void)exec("ROLLBACK");
    return result;
}

std::int64_t Db::changes() const { return sqlite3_changes64(db_); }

// Example: versions {530, 100} are applied as 100 then 530, and two entries with version 530 fail
// before anything is applied. A version already in schema_migrations is skipped. Each new one runs
// its SQL and its record insert in one transaction, so both happen or neither does.
Result<int> Db::migrate(std::span<const Migration> migrations) {
    if (auto r = exec("CREATE TABLE IF NOT EXISTS schema_migrations ("
                      " version INTEGER PRIMARY KEY, name TEXT NOT NULL, applied_at TEXT NOT NULL DEFAULT "
                      "(strftime('%Y-%m-%dT%H:%M:%fZ','now')))");
        !r)
        return r.error();
    std::vector<Migration> ordered(migrations.begin(), migrations.end());
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.version < b.version; });
    for (std::size_t i = 1; i < ordered.size(); ++i)
        if (ordered[i].version == ordered[i - 1].version)
            return fail("Two migrations share version " + std::to_string(ordered[i].version));
    int applied = 0;
    for (const auto& m : ordered) {
        auto check = prepare("SELECT 1 FROM schema_migrations WHERE version = ?");
        if (!check) return check.error();
        check->bind(1, std::int64_t{m.version});
        auto done = check->step();
        if (!done) return done.error();
        if (*done) continue;
        auto r = transaction([&]() -> Result<void> {
            if (auto e = exec(m.sql); !e) return e;
            auto record = prepare("INSERT INTO schema_migrations (version, name) VALUES (?, ?)");
            if (!record) return record.error();
            record->bind(1, std::int64_t{m.version}).bind(2, m.name);
            return record->run();
        });
        if (!r)
            return fail("Migration " + std::to_string(m.version) + " (" + std::string(m.name) +
                            ") failed: " + r.error().message,
                        500);
        log::info("[Backend] Applied migration {} {}", m.version, m.name);
        ++applied;
    }
    return applied;
}

// Each column is converted in this order. SQL NULL becomes JSON null, even in a bool or JSON
// column. A bool column becomes integer != 0, so 2 gives true. A JSON column is parsed, falling
// back to the raw text when parsing fails, so "abc" stays the string "abc". Any other column
// follows its storage class.
Result<boost::json::array> rows_as_json(Statement& st, std::span<const std::string_view> json_columns,
                                        std::span<const std::string_view> bool_columns) {
    boost::json::array rows;
    for (;;) {
        auto more = st.step();
        if (!more) return more.error();
        if (!*more) break;
        boost::json::object row;
        for (int i = 0; i < st.columns(); ++i) {
            const std::string_view name = st.column_name(i);
            const bool is_json = std::find(json_columns.begin(), json_columns.end(), name) != json_columns.end();
            const bool is_bool = std::find(bool_columns.begin(), bool_columns.end(), name) != bool_columns.end();
            boost::json::value v;
            const Value raw = st.value(i);
            if (std::holds_alternative<std::nullptr_t>(raw)) {
                v = nullptr;
            } else if (is_bool) {
                v = st.integer(i) != 0;
            } else if (is_json) {
                boost::system::error_code ec;
                v = boost::json::parse(st.text(i), ec);
                if (ec) v = st.text(i);
            } else if (const auto* n = std::get_if<std::int64_t>(&raw)) {
                v = *n;
            } else if (const auto* d = std::get_if<double>(&raw)) {
                v = *d;
            } else {
                v = std::get<std::string>(raw);
            }
            row[name] = std::move(v);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace zv::backend
