#include "backend/macro_tables.hpp"

namespace zv::backend {

namespace {

constexpr std::string_view now_default = "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')";

// `value` and `change_value` are numbers when the writer has them and null otherwise; readers
// still treat a value that is no number as missing.
constexpr std::string_view tables_sql = R"sql(
CREATE TABLE macro_pulse_data (
  indicator_type TEXT NOT NULL CONSTRAINT macro_pulse_data_type_check CHECK (indicator_type IN ('spoke', 'asset', 'yield', 'score')),
  indicator_key TEXT NOT NULL CONSTRAINT macro_pulse_data_key_check CHECK (length(indicator_key) BETWEEN 1 AND 40),
  label TEXT NOT NULL DEFAULT '',
  value REAL,
  change_value REAL,
  icon TEXT,
  description TEXT,
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  PRIMARY KEY (indicator_type, indicator_key)
);
CREATE INDEX macro_pulse_data_by_time ON macro_pulse_data(updated_at DESC);
)sql";

// The pulse rows are the server's: signed-in users read them; no client adds, changes or
// deletes one (the service role passes every rule, as the platform's does).
Access signed_in_reads(Operation op, const Caller& who) {
    return op == Operation::select && who.signed_in() ? Access::everything() : Access::denied();
}

}  // namespace

void add_macro_tables(Schema& s) {
    s.add(Table{
        .name = "macro_pulse_data",
        .columns =
            {
                {.name = "indicator_type", .nullable = Nullable::no, .key = Key::primary, .max_chars = 10},
                {.name = "indicator_key", .nullable = Nullable::no, .key = Key::primary, .max_chars = 40},
                {.name = "label", .nullable = Nullable::no, .default_sql = "''", .max_chars = 80},
                {.name = "value", .type = Type::real},
                {.name = "change_value", .type = Type::real},
                {.name = "icon", .max_chars = 40},
                {.name = "description", .max_chars = 300},
                {.name = "updated_at", .type = Type::timestamp, .nullable = Nullable::no, .default_sql = now_default},
            },
        .access = signed_in_reads,
    });
}

std::vector<Migration> macro_migrations() { return {{520, "macro_pulse_data", tables_sql}}; }

}  // namespace zv::backend
