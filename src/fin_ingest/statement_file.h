#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "fin_ingest/statement.h"

// The front door of statement reading: a file's format is told from its first bytes and its
// text, the text decoded once, and the file handed to the CSV, OFX or PDF reader.
namespace fin_ingest {

enum class StatementFormat : std::uint8_t { pdf, ofx, csv };

// "%PDF" at the very start is PDF; else the bytes as UTF-8 (invalid sequences as U+FFFD) that
// start with "OFXHEADER" after white space, or hold "<OFX>" or "<ofx>" anywhere, are OFX; the
// rest is CSV.
[[nodiscard]] StatementFormat statement_format(std::span<const std::uint8_t> bytes);

// The lines of the statement, or the reader's error unchanged. Dates of a PDF printed without a
// year and without any year in the text fall in the fallback year.
[[nodiscard]] std::expected<std::vector<StatementLine>, ImportError> parse_statement(
    std::span<const std::uint8_t> bytes, int fallback_year);

// What an import reads of a statement file, from one decoding of its bytes.
struct StatementContents {
  std::vector<StatementLine> lines;
  std::optional<CsvLayout> layout;        // as statement_kind gives it
  std::optional<ClosingBalance> balance;  // as statement_balance gives it

  bool operator==(const StatementContents&) const = default;
};

// The lines as parse_statement reads them (or its error), with the layout and the closing
// balance of the same file, the format told and the text decoded once.
[[nodiscard]] std::expected<StatementContents, ImportError> read_statement(
    std::span<const std::uint8_t> bytes, int fallback_year);

// What a CSV header says about signs; nothing for PDF and OFX files and unreadable headers.
[[nodiscard]] std::optional<CsvLayout> statement_kind(std::span<const std::uint8_t> bytes);

// The statement's closing balance; nothing for CSV files and whatever cannot be read.
[[nodiscard]] std::optional<ClosingBalance> statement_balance(std::span<const std::uint8_t> bytes,
                                                              int fallback_year);

}  // namespace fin_ingest
