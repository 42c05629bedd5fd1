// The journal's files: export of trades as CSV (RFC 4180: every field, quoted where needed,
// CRLF line ends, UTF-8, times as ISO UTC instants) and import of that same file back
// exactly, and a reader for brokers' execution exports whose columns are recognised by their
// usual names (date/time, symbol, side/action, quantity, price, fees).
//
//   std::string file = export_csv(trades);
//   CsvImport back = import_csv(file);      // back.trades == trades
//   CsvImport fills = import_broker_csv(broker_file, zone);   // paired into trades
#pragma once

#include "analytics/journal/time.hpp"
#include "analytics/journal/trade.hpp"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zv::analytics::journal {

/// A row of a file that could not be read, and why. `line` counts from 1 (the header).
struct CsvRowProblem {
    std::size_t line = 0;
    std::string message;
    friend bool operator==(const CsvRowProblem&, const CsvRowProblem&) = default;
};

struct CsvImport {
    std::vector<Trade> trades;  ///< the rows read, in file order
    std::vector<CsvRowProblem> problems;
    /// Set when the file as a whole cannot be read (no header, no known columns).
    std::string error;
};

/// The columns of the journal's own file, in order.
[[nodiscard]] std::span<const std::string_view> journal_csv_columns();

/// Every field of every trade, one row each, after a header row.
[[nodiscard]] std::string export_csv(std::span<const Trade> trades);

/// True when the file's header is the journal's own.
[[nodiscard]] bool is_journal_csv(std::string_view text);

/// Reads a file written by export_csv: every field as written, ids included. Rows that do
/// not parse, or break a rule of check_trade, are reported and left out.
[[nodiscard]] CsvImport import_csv(std::string_view text);

/// Reads a broker's execution export. Each row is a fill; fills of a symbol are paired first
/// in, first out into trades (a buy against open shorts closes them, and so on); what stays
/// unpaired becomes open trades. Times without a zone are read in `zone`. Fees are added up
/// per trade and written into its entry rationale ("Broker fees: 1.25").
[[nodiscard]] CsvImport import_broker_csv(std::string_view text, const UtcOffset& zone);

/// Splits CSV text into records of fields (RFC 4180; a UTF-8 byte-order mark is skipped).
/// Returns the records and, for each, the line it started on.
struct CsvRecords {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::size_t> lines;
    bool unterminated_quote = false;
};
[[nodiscard]] CsvRecords parse_csv(std::string_view text);

}  // namespace zv::analytics::journal
