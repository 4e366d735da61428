#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fin_core/money.h"
#include "fin_ingest/statement.h"

// Bank and card CSV exports: the header row is found below any lines of account details, the
// delimiter is told from it, and each column's meaning comes from its header word.
namespace fin_ingest::csv_reader {

// Column positions in the header row, counted from 0.
struct ColumnMap {
  std::size_t date = 0;
  std::optional<std::size_t> payee;
  std::optional<std::size_t> memo;
  std::optional<std::size_t> amount;
  std::optional<std::size_t> debit;
  std::optional<std::size_t> credit;
  std::optional<std::size_t> kind;  // a column telling debit or credit of a row

  bool operator==(const ColumnMap&) const = default;
};

// The header and first rows of a file, trimmed, case kept, for the column-picking screen.
struct CsvSample {
  std::vector<std::string> headers;
  std::vector<std::vector<std::string>> rows;

  bool operator==(const CsvSample&) const = default;
};

// The text from its header row on: the first line holding "date" (any case) and a comma,
// semicolon or tab. The whole text when no line does.
[[nodiscard]] std::string_view skip_preamble(std::string_view text);

// ';' when semicolons outnumber commas and are at least as many as tabs, else a tab when tabs
// outnumber commas, else ','. Quotes are not looked at.
[[nodiscard]] char detect_delimiter(std::string_view header_line);

// NoDateColumn (tested first) or NoAmountColumn when the header words lack them.
[[nodiscard]] std::expected<ColumnMap, ImportError> find_columns(
    const std::vector<std::string>& headers);

// One amount cell: "12.50-" and, in a semicolon file, "1.234,56" are understood; errors are
// row errors with the money parser's text.
[[nodiscard]] std::expected<fin_core::Cents, ImportError> parse_amount(char delimiter,
                                                                       std::uint64_t row,
                                                                       std::string_view cell);

// Every data row with a date, in file order. Rows are numbered from the header row as 1,
// whatever stands above it; the first bad row ends the read.
[[nodiscard]] std::expected<std::vector<StatementLine>, ImportError> read_csv(
    std::string_view text);

// What the header says about amount signs; nothing when the header cannot be read or lacks a
// date or an amount column.
[[nodiscard]] std::optional<CsvLayout> csv_layout(std::string_view text);

// The header cells and up to max_rows readable records; nothing for a header of fewer than two
// cells or one that cannot be read.
[[nodiscard]] std::optional<CsvSample> preview(std::string_view text, std::size_t max_rows);

// The text with its header row replaced by names joined with that row's delimiter; preamble,
// line ending and the rows below are kept byte for byte.
[[nodiscard]] std::string rewrite_header(std::string_view text,
                                         const std::vector<std::string>& names);

}  // namespace fin_ingest::csv_reader
