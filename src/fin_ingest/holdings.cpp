/*
 * Turns the CSV text of a positions export into rows of name, value, asset class, expense ratio
 * and single-stock flag. read_holdings_csv cuts the text at the line header_start picks, reads it
 * from there with CsvTokenizer, maps header cells to columns with column_for, then filters and
 * converts record by record. The word tables drive both the column search and asset_class. Text is
 * lower-cased before it is compared with them, so their entries have to be lower case.
 */
#include "fin_ingest/holdings.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <optional>
#include <span>

#include "fin_core/text.h"
#include "fin_ingest/csv_tokenizer.h"
#include "fin_ingest/trim.h"

namespace fin_ingest::holdings {

namespace text = fin_core::text;

namespace {

using Words = std::span<const std::string_view>;

// Order is preference here: with both "Value" and "Market Value" as headers, column_for takes
// "Market Value".
constexpr std::array<std::string_view, 7> kValueWords = {
    "market value",   "current value", "value",         "total value",
    "ending balance", "balance",       "position value"};
// "symbol" and "ticker" stand last so that a descriptive column, when there is one, supplies the
// name.
constexpr std::array<std::string_view, 11> kNameWords = {
    "name",       "description",     "security",  "security name", "security description",
    "investment", "investment name", "fund name", "holding",       "symbol",
    "ticker"};
constexpr std::array<std::string_view, 6> kClassWords = {
    "asset class", "asset type", "security type", "investment type", "type", "category"};
constexpr std::array<std::string_view, 4> kExpenseWords = {"expense ratio", "expense ratio (%)",
                                                           "net expense ratio", "expenses"};
// Compared with the whole name, so a fund called "Total Stock Market Index" is not taken for a
// total line.
constexpr std::array<std::string_view, 5> kTotalNames = {"total", "totals", "grand total",
                                                         "total value", "total holdings"};
// Unlike the header words, this and the following tables are searched as substrings: "bond" also
// matches "corporate bonds".
constexpr std::array<std::string_view, 4> kBondInClass = {"bond", "fixed income", "treasury",
                                                          "debt"};
constexpr std::array<std::string_view, 4> kCashInClass = {"cash", "money market", "sweep", "mmf"};
constexpr std::array<std::string_view, 3> kStockInClass = {"stock", "equity", "equities"};
constexpr std::array<std::string_view, 3> kBondInName = {"bond", "treasury", "fixed income"};
constexpr std::array<std::string_view, 2> kCashInName = {"money market", "cash"};
constexpr std::array<std::string_view, 5> kStockInName = {"stock", "equity", "s&p 500",
                                                          "total market", "index"};

constexpr std::string_view kNoColumns = "could not find a name column and a value column";

bool holds(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool holds_any(std::string_view text, Words parts) {
  return std::any_of(parts.begin(), parts.end(),
                     [&](std::string_view p) { return holds(text, p); });
}

bool is_one_of(std::string_view text, Words words) {
  return std::find(words.begin(), words.end(), text) != words.end();
}

// A line that names a value column and a name column, whatever separates its cells.
bool is_header_line(std::string_view line) {
  bool value = false;
  bool name = false;
  std::size_t start = 0;
  // With <= an empty last cell is still looked at; start then becomes size + 1, which ends the
  // loop.
  while (start <= line.size()) {
    auto end = line.find_first_of(",;\t", start);
    if (end == std::string_view::npos) end = line.size();
    std::string_view cell = trim_white_space(line.substr(start, end - start));
    while (cell.starts_with('"')) cell.remove_prefix(1);
    while (cell.ends_with('"')) cell.remove_suffix(1);
    const std::string lowered = text::ascii_lowercase(cell);
    value = value || is_one_of(lowered, kValueWords);
    name = name || is_one_of(lowered, kNameWords);
    if (value && name) return true;
    start = end + 1;
  }
  return false;
}

// Where the header line starts in the text.
std::optional<std::size_t> header_start(std::string_view text) {
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    // The first line that qualifies wins. A line such as "Account,Balance" has a value word but no
    // name word, so the search goes on.
    if (is_header_line(text.substr(start, end - start))) return start;
    start = end + 1;
  }
  return std::nullopt;
}

// The column of the first word of the table, in table order, that some header equals.
std::optional<std::size_t> column_for(Words words, std::span<const std::string> headers) {
  // Looping over the words first makes the table's order outrank the file's: for
  // "symbol,description,market value" the name column is 1, not 0.
  for (std::string_view word : words) {
    const auto at = std::find(headers.begin(), headers.end(), word);
    if (at != headers.end()) return static_cast<std::size_t>(at - headers.begin());
  }
  return std::nullopt;
}

// An absent column or a short record reads as an empty cell. The result points into the record's
// strings and must not outlive them.
std::string_view cell_at(std::span<const std::string> cells, std::optional<std::size_t> column) {
  if (!column || *column >= cells.size()) return {};
  return cells[*column];
}

// A percentage such as "0.75", "0.03%" or "1.25 %" in basis points; 0 when unusable.
std::int64_t expense_basis_points(std::string_view field) {
  std::string_view number = trim_white_space(field);
  while (number.ends_with('%')) number.remove_suffix(1);
  number = trim_white_space(number);
  // std::from_chars accepts no leading plus, so one is dropped. "+-1" keeps its plus and therefore
  // fails to parse.
  if (number.starts_with('+') && number.size() > 1 && number[1] != '-') number.remove_prefix(1);
  double percent = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), percent);
  // The number has to fill the whole field: "0.75 net" stops early and gives 0.
  if (number.empty() || error != std::errc{} || end != number.data() + number.size()) return 0;
  // from_chars also reads "inf" and "nan", and a NaN would pass both range comparisons. The limit
  // of 10 percent caps the result at 1,000; "1.25 %" gives 125.
  if (!std::isfinite(percent) || percent < 0 || percent > 10) return 0;
  // std::round halves away from zero, as the ratio is meant to be read.
  return static_cast<std::int64_t>(std::round(percent * 100));
}

// Stricter than Class::stock: "Equity" is not enough, and "Common Stock Fund" is refused because
// of "fund".
bool names_single_stock(std::string_view class_field) {
  const std::string lowered = text::ascii_lowercase(class_field);
  const bool stock = holds(lowered, "common stock") || lowered == "stock" || lowered == "stocks";
  return stock && !holds(lowered, "fund") && !holds(lowered, "etf");
}

}  // namespace

Class asset_class(std::string_view class_field, std::string_view name) {
  const std::string field = text::ascii_lowercase(class_field);
  const std::string named = text::ascii_lowercase(name);
  // The order of the tests decides mixed texts. Class "Mutual Fund" matches no class table, so the
  // name "Total Bond Index" is tried and gives bond before "index" could give stock.
  if (holds_any(field, kBondInClass)) return Class::bond;
  if (holds_any(field, kCashInClass)) return Class::cash;
  if (holds_any(field, kStockInClass)) return Class::stock;
  if (holds_any(named, kBondInName)) return Class::bond;
  if (holds_any(named, kCashInName)) return Class::cash;
  if (holds_any(named, kStockInName)) return Class::stock;
  return Class::other;
}

std::expected<std::vector<HoldingRow>, ImportError> read_holdings_csv(std::string_view whole) {
  // Spreadsheet programs start their files with a byte-order mark, which is no white space: left
  // in place it would hide the first column's name from the header search.
  if (whole.starts_with(kByteOrderMark)) whole.remove_prefix(kByteOrderMark.size());
  const std::string_view trimmed = trim_white_space(whole);
  if (trimmed.empty()) return std::unexpected(ImportError::empty());
  // The offset counts from the start of trimmed, so the table has to be cut from that same view.
  const auto start = header_start(trimmed);
  if (!start) return std::unexpected(ImportError::with_message(std::string(kNoColumns)));

  // Semicolons and tabs only helped find the header line: the table itself is read with commas.
  CsvTokenizer csv(trimmed.substr(*start), ',');
  auto header = csv.next();
  if (!header) return std::unexpected(ImportError::with_message(std::string(kNoColumns)));
  if (!*header) return std::unexpected(ImportError::with_message(header->error()));
  std::vector<std::string> headers;
  for (const std::string& cell : **header) headers.push_back(text::ascii_lowercase(cell));

  const auto name_column = column_for(kNameWords, headers);
  const auto value_column = column_for(kValueWords, headers);
  // The columns can still be missing here: "Name;Value" passes the header search, but read with
  // commas it is the single cell "name;value".
  if (!name_column || !value_column) {
    return std::unexpected(ImportError::with_message(std::string(kNoColumns)));
  }
  // These two columns are optional. Without them the class comes from the name alone and the
  // expense ratio is 0.
  const auto class_column = column_for(kClassWords, headers);
  const auto expense_column = column_for(kExpenseWords, headers);

  std::vector<HoldingRow> rows;
  // The counter advances for skipped records too, so row numbers in errors keep step with the
  // records read.
  for (std::uint64_t number = 0;; ++number) {
    auto record = csv.next();
    if (!record) break;
    if (!*record) return std::unexpected(ImportError::with_message(record->error()));
    const std::span<const std::string> cells = **record;

    const std::string_view name = cell_at(cells, name_column);
    if (name.empty()) continue;
    const std::string lowered_name = text::ascii_lowercase(name);
    // Total lines are dropped before their value is parsed, so an odd amount on one can't fail the
    // import.
    if (is_one_of(lowered_name, kTotalNames) || lowered_name.ends_with(" total")) continue;

    const std::string_view value_text = trim_white_space(cell_at(cells, value_column));
    if (value_text.empty()) continue;
    const auto value = fin_core::money::parse_cents(value_text);
    // Row 1 is the header, wherever it stood in the file: the third record after it has number 2
    // and is reported as row 4. One unreadable value discards the rows gathered so far.
    if (!value) return std::unexpected(ImportError::at_row(number + 2, value.error().text()));
    if (*value <= 0) continue;

    const std::string_view class_field = cell_at(cells, class_column);
    // The name is copied because its view ends with this pass's record.
    rows.push_back({std::string(name), *value, asset_class(class_field, name),
                    expense_basis_points(cell_at(cells, expense_column)),
                    names_single_stock(class_field)});
  }
  return rows;
}

}  // namespace fin_ingest::holdings
