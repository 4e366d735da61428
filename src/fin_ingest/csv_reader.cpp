/*
 * Turns the text of a bank or card CSV export into statement lines, or answers questions about its
 * header. open_table skips the preamble, picks the delimiter and reads the header cells, leaving
 * the tokenizer at the first data record. find_columns then maps header words to positions, and
 * read_csv draws the remaining records from the same tokenizer. csv_layout and preview start from
 * open_table as well, while rewrite_header works on the raw text and leaves the data rows
 * untouched.
 */
#include "fin_ingest/csv_reader.h"

#include <algorithm>
#include <array>
#include <limits>
#include <span>

#include "fin_core/text.h"
#include "fin_ingest/csv_tokenizer.h"
#include "fin_ingest/dates.h"
#include "fin_ingest/trim.h"

namespace fin_ingest::csv_reader {
namespace {

using fin_core::Cents;
using fin_core::text::ascii_lowercase;

using Words = std::span<const std::string_view>;
// A header must equal one of these words after trimming and lowering; a word inside a longer
// header does not count. When several columns qualify, the leftmost is taken, whatever the order
// of this list.
constexpr std::string_view kDateWords[] = {
    "date",        "post date",    "trans date",      "posted date",
    "trans. date", "posting date", "transaction date"};
constexpr std::string_view kAmountWords[] = {"amt", "amount", "transaction amount"};
constexpr std::string_view kDebitWords[] = {"debit", "charges", "money out", "withdrawal",
                                            "withdrawals"};
constexpr std::string_view kCreditWords[] = {"credit", "deposit", "deposits", "money in",
                                             "payments"};
// Tried word by word: a "Description" column beats a "Payee" column standing left of it.
constexpr std::string_view kPayeeWords[] = {"description", "payee",   "name",
                                            "merchant",    "details", "original description"};
constexpr std::string_view kMemoWords[] = {"memo", "note", "notes", "reference"};
// Names a column whose cells say which way the money went. Its presence also changes what
// csv_layout reports.
constexpr std::string_view kKindWords[] = {"type", "transaction type", "dr/cr"};

bool is_one_of(std::string_view word, Words words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// The leftmost header equal to any of the words.
std::optional<std::size_t> leftmost(const std::vector<std::string>& lowered, Words words) {
  for (std::size_t i = 0; i < lowered.size(); ++i) {
    if (is_one_of(lowered[i], words)) return i;
  }
  return std::nullopt;
}

// Keeps one entry per header in the same order, so an index found in the result is also the
// column's index in the data rows.
std::vector<std::string> lowered_headers(const std::vector<std::string>& headers) {
  std::vector<std::string> lowered;
  lowered.reserve(headers.size());
  for (const std::string& header : headers) {
    lowered.push_back(ascii_lowercase(trim_white_space(header)));
  }
  return lowered;
}

// The first line of a text, without its line feed and a carriage return just before it.
std::string_view first_line(std::string_view text) {
  const std::size_t feed = text.find('\n');
  if (feed == std::string_view::npos) return text;
  std::string_view line = text.substr(0, feed);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// The tokenizer placed at the header row, and that row's cells (none for an empty text).
struct Table {
  // Kept beside the tokenizer because parse_amount needs it to read decimal commas.
  char delimiter;
  CsvTokenizer tokenizer;
  std::expected<std::vector<std::string>, std::string> headers;
};

// The preamble has to go before the delimiter is chosen, or separators in the account details
// would be counted. An empty text leaves the header list empty, which find_columns later reports
// as a missing date column.
Table open_table(std::string_view text) {
  const std::string_view from_header = skip_preamble(text);
  const char delimiter = detect_delimiter(first_line(from_header));
  Table table{delimiter, CsvTokenizer(from_header, delimiter), std::vector<std::string>{}};
  if (auto header = table.tokenizer.next()) {
    if (*header) {
      table.headers->assign((*header)->begin(), (*header)->end());
    } else {
      table.headers = std::unexpected(header->error());
    }
  }
  return table;
}

// An absent column and a row too short to reach it both give an empty cell. The view points into
// the given cells, so it must be copied to outlast them.
std::string_view cell_at(std::span<const std::string> cells, std::optional<std::size_t> column) {
  if (!column || *column >= cells.size()) return {};
  return cells[*column];
}

}  // namespace

std::string_view skip_preamble(std::string_view text) {
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    // Both tests are needed: a line such as "Statement date: May 1" holds the word but no
    // separator. With "Account: 1234" above "Date,Amount", the first line fails and the result
    // begins at byte 14.
    if (line.find_first_of(",;\t") != std::string_view::npos &&
        ascii_lowercase(line).find("date") != std::string::npos) {
      return text.substr(start);
    }
    start = end + 1;
  }
  return text;
}

char detect_delimiter(std::string_view header_line) {
  const auto commas = std::count(header_line.begin(), header_line.end(), ',');
  const auto semicolons = std::count(header_line.begin(), header_line.end(), ';');
  const auto tabs = std::count(header_line.begin(), header_line.end(), '\t');
  // With 2 semicolons, 1 comma and 3 tabs this test fails, as 2 is less than 3, and the next one
  // picks the tab. A tie with commas goes to the comma.
  if (semicolons > commas && semicolons >= tabs) return ';';
  if (tabs > commas) return '\t';
  return ',';
}

std::expected<ColumnMap, ImportError> find_columns(const std::vector<std::string>& headers) {
  const std::vector<std::string> lowered = lowered_headers(headers);
  const auto date = leftmost(lowered, kDateWords);
  if (!date) return std::unexpected(ImportError::no_date_column());
  ColumnMap columns;
  columns.date = *date;
  columns.amount = leftmost(lowered, kAmountWords);
  columns.debit = leftmost(lowered, kDebitWords);
  columns.credit = leftmost(lowered, kCreditWords);
  if (!columns.amount && !columns.debit && !columns.credit) {
    return std::unexpected(ImportError::no_amount_column());
  }
  // The outer loop goes over the words, not the columns. For the headers "Payee" and "Description"
  // the first word tried is "description", so column 1 is chosen.
  for (const std::string_view word : kPayeeWords) {
    columns.payee = leftmost(lowered, Words(&word, 1));
    if (columns.payee) break;
  }
  columns.memo = leftmost(lowered, kMemoWords);
  columns.kind = leftmost(lowered, kKindWords);
  return columns;
}

std::expected<Cents, ImportError> parse_amount(char delimiter, std::uint64_t row,
                                               std::string_view cell) {
  const std::string_view trimmed = trim_white_space(cell);
  std::string amount;
  // Moves a trailing minus to the front, so "12.50-" becomes "-12.50". A lone "-" goes to the
  // money parser as it is.
  if (trimmed.size() > 1 && trimmed.ends_with('-')) {
    amount.push_back('-');
    amount.append(trimmed.substr(0, trimmed.size() - 1));
  } else {
    amount.assign(trimmed);
  }
  // A comma in a semicolon file is the decimal mark and the dots group thousands: "1.234,56"
  // becomes "1234,56", then "1234.56". The dots must go first, or the new decimal point would be
  // erased too. Without a comma the dots stay, so "12.50" keeps its meaning.
  if (delimiter == ';' && amount.find(',') != std::string::npos) {
    std::erase(amount, '.');
    std::replace(amount.begin(), amount.end(), ',', '.');
  }
  auto cents = fin_core::money::parse_cents(amount);
  if (!cents) return std::unexpected(ImportError::at_row(row, cents.error().text()));
  return *cents;
}

std::expected<std::vector<StatementLine>, ImportError> read_csv(std::string_view text) {
  // A byte-order mark alone is no content: spreadsheet programs write one into empty files too.
  std::string_view content = text;
  if (content.starts_with(kByteOrderMark)) content.remove_prefix(kByteOrderMark.size());
  if (fin_core::text::trim_start(content).empty()) return std::unexpected(ImportError::empty());
  Table table = open_table(text);
  if (!table.headers) return std::unexpected(ImportError::with_message(table.headers.error()));
  const auto columns = find_columns(*table.headers);
  if (!columns) return std::unexpected(columns.error());

  std::vector<StatementLine> lines;
  // Just an estimate of the capacity: line feeds in the preamble or inside cells are counted too.
  lines.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
  std::uint64_t record = 0;
  while (auto next = table.tokenizer.next()) {
    // The header row is row 1, whatever preamble stood above it.
    const std::uint64_t row = record + 2;
    // Counted before anything can skip or refuse the record, so rows without a date still use up a
    // number and later errors name the right row.
    ++record;
    if (!*next) return std::unexpected(ImportError::with_message(next->error()));
    const std::span<const std::string> cells = **next;
    const std::string_view date_cell = cell_at(cells, columns->date);
    // Totals, notes and blank lines below the data have no date.
    if (date_cell.empty()) continue;
    const auto date = dates::parse_date(date_cell);
    if (!date) {
      return std::unexpected(ImportError::at_row(row, "bad date '" + std::string(date_cell) + "'"));
    }

    Cents cents = 0;
    // A single amount column takes precedence; debit and credit columns beside it are then not
    // read.
    if (columns->amount) {
      const auto amount = parse_amount(table.delimiter, row, cell_at(cells, columns->amount));
      if (!amount) return std::unexpected(amount.error());
      cents = *amount;
      // Flips just positive amounts, so a debit already written with a minus is not turned into
      // income: "25.00" marked "DR" becomes -2500 cents and "-25.00" stays -2500.
      if (columns->kind && cents > 0) {
        const std::string kind = ascii_lowercase(cell_at(cells, columns->kind));
        if (kind == "dr" || kind == "debit") cents = -cents;
      }
    } else {
      // A debit counts as money out whatever its written sign; a credit keeps its sign.
      Cents debit = 0;
      const std::string_view debit_cell = cell_at(cells, columns->debit);
      if (!debit_cell.empty()) {
        const auto amount = parse_amount(table.delimiter, row, debit_cell);
        if (!amount) return std::unexpected(amount.error());
        // The money parser never gives INT64_MIN, so the negation is defined.
        debit = *amount < 0 ? -*amount : *amount;
      }
      const std::string_view credit_cell = cell_at(cells, columns->credit);
      if (!credit_cell.empty()) {
        const auto amount = parse_amount(table.delimiter, row, credit_cell);
        if (!amount) return std::unexpected(amount.error());
        // Credit less debit: 15.00 and 40.00 give 1500 - 4000 = -2500 cents. The checked
        // subtraction turns an overflow into a row error. With both cells empty the line is still
        // kept, with an amount of 0.
        if (__builtin_sub_overflow(*amount, debit, &cents)) {
          return std::unexpected(ImportError::at_row(row, "amount out of range"));
        }
      } else {
        cents = -debit;
      }
    }
    lines.push_back(StatementLine{std::string(cell_at(cells, columns->payee)),
                                  std::string(cell_at(cells, columns->memo)), cents, *date});
  }
  return lines;
}

std::optional<CsvLayout> csv_layout(std::string_view text) {
  const Table table = open_table(text);
  if (!table.headers) return std::nullopt;
  const auto columns = find_columns(*table.headers);
  if (!columns) return std::nullopt;
  const std::vector<std::string> lowered = lowered_headers(*table.headers);
  const auto has = [&](const std::string_view word) {
    return leftmost(lowered, Words(&word, 1)).has_value();
  };
  CsvLayout layout;
  // True when the sign of the amount is all the file says about direction, with no kind column to
  // tell.
  layout.single_amount = columns->amount.has_value() && !columns->kind.has_value();
  // One of the first two headers is enough, but the last three must all be present.
  layout.card_layout = has("card member") || has("appears on your statement as") ||
                       (has("trans. date") && has("post date") && has("category"));
  return layout;
}

std::optional<CsvSample> preview(std::string_view text, std::size_t max_rows) {
  while (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  Table table = open_table(text);
  if (!table.headers || table.headers->size() < 2) return std::nullopt;
  CsvSample sample;
  sample.headers = std::move(*table.headers);
  // The limit counts kept rows, not records read, so refused ones may take the loop further down
  // the file. With max_rows 0 just the headers come back.
  while (sample.rows.size() < max_rows) {
    auto next = table.tokenizer.next();
    if (!next) break;
    // A record the tokenizer refuses is passed over and does not count.
    if (*next) sample.rows.emplace_back((*next)->begin(), (*next)->end());
  }
  return sample;
}

std::string rewrite_header(std::string_view text, const std::vector<std::string>& names) {
  while (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  const std::string_view from_header = skip_preamble(text);
  // skip_preamble returns a tail of its input, so the difference in length is exactly the part
  // above the header.
  const std::string_view preamble = text.substr(0, text.size() - from_header.size());
  const std::size_t feed = from_header.find('\n');
  // Without a line feed the header is the whole remainder, and the ending and the rest stay empty.
  std::string_view line = from_header.substr(0, feed);
  std::string_view ending;
  std::string_view rest;
  if (feed != std::string_view::npos) {
    rest = from_header.substr(feed + 1);
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
      ending = "\r\n";
    } else {
      ending = "\n";
    }
  }
  // Read from the old header before it is replaced, so the new one suits the rows below.
  // "Date,Amt" with CRLF and the names Date and Amount becomes "Date,Amount" with CRLF. Names are
  // written as given, with no quoting added.
  const char delimiter = detect_delimiter(line);
  std::string out(preamble);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out.push_back(delimiter);
    out.append(names[i]);
  }
  out.append(ending);
  out.append(rest);
  return out;
}

}  // namespace fin_ingest::csv_reader
