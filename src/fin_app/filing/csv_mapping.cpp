/*
 * Guesses from a CSV file's header words which columns hold the date, the description and the
 * money, and imports the file once those columns are settled. A preview returns the headers, a few
 * rows and the guess; a pick then comes back with the same bytes. The pick is checked against the
 * file, the header row is rewritten to fixed names, and the result goes through the ordinary file
 * import. Columns are counted from 0, and an empty one means the role has no column.
 */
#include "fin_app/filing/csv_mapping.h"

#include <algorithm>
#include <array>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>

#include "fin_app/app.h"
#include "fin_core/text.h"
#include "fin_ingest/csv_reader.h"

namespace fin_app {
namespace {

using Column = std::optional<std::uint64_t>;

// Headers are the outer loop, so the column's position decides and the order of the words does
// not. A word matches anywhere in a header, and both sides must be lower-case already.
Column leftmost_with(const std::vector<std::string>& lower,
                     std::initializer_list<std::string_view> words) {
  for (std::size_t i = 0; i < lower.size(); ++i) {
    if (std::ranges::any_of(
            words, [&](std::string_view w) { return lower[i].find(w) != std::string::npos; })) {
      return i;
    }
  }
  return std::nullopt;
}

// The candidate, unless one of the columns already taken is it.
Column unless_taken(Column candidate, std::initializer_list<Column> taken) {
  // A taken candidate leaves the role empty; no later column is tried. With "Value Date", "Text",
  // "Sum", the word "value" leads the amount to column 0, which the date holds, so "Sum" is not
  // picked.
  if (candidate && std::ranges::find(taken, candidate) != taken.end()) return std::nullopt;
  return candidate;
}

std::string text_of(std::span<const std::uint8_t> bytes) {
  return fin_core::text::to_valid_utf8(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

constexpr std::string_view kNotATable = "This doesn't look like a CSV table with a header row.";

}  // namespace

std::vector<std::string> lowercase_headers(const std::vector<std::string>& headers) {
  std::vector<std::string> out;
  out.reserve(headers.size());
  for (const auto& h : headers) out.push_back(fin_core::text::ascii_lowercase(h));
  return out;
}

ColumnPick guess_columns(const std::vector<std::string>& headers) {
  const auto lower = lowercase_headers(headers);
  ColumnPick pick;
  pick.date = leftmost_with(lower, {"date", "when", "day", "posted"});
  pick.description = unless_taken(leftmost_with(lower, {"desc", "payee", "name", "merchant",
                                                        "detail", "narrative", "who", "memo"}),
                                  {pick.date});
  pick.amount =
      unless_taken(leftmost_with(lower, {"amount", "amt", "value", "sum", "how much", "total"}),
                   {pick.description, pick.date});
  // One amount column carries both directions, so "Amount Out" beside "Amount In" gives an amount
  // and no debit or credit.
  if (pick.amount) return pick;
  pick.debit = unless_taken(leftmost_with(lower, {"debit", "withdraw", "out", "paid", "charge"}),
                            {pick.description, pick.date, pick.amount});
  // The space in " in" lets "Paid In" match while "posting" does not.
  pick.credit = unless_taken(leftmost_with(lower, {"credit", "deposit", "received", " in"}),
                             {pick.date, pick.description, pick.debit});
  return pick;
}

std::vector<std::string> mapped_csv_header(std::size_t columns, const ColumnPick& pick) {
  const std::array<std::pair<Column, std::string_view>, 5> roles = {{
      {pick.date, "Date"},
      {pick.description, "Description"},
      {pick.amount, "Amount"},
      {pick.debit, "Debit"},
      {pick.credit, "Credit"},
  }};
  std::vector<std::string> names;
  names.reserve(columns);
  for (std::size_t i = 0; i < columns; ++i) {
    // An empty role never equals a position, so unpicked roles match nothing.
    const auto* role = std::ranges::find_if(roles, [&](const auto& r) { return r.first == i; });
    names.push_back(role != roles.end() ? std::string(role->second)
                                        : "col" + std::to_string(i + 1));
  }
  return names;
}

std::expected<CsvPreview, std::string> App::csv_preview(std::span<const std::uint8_t> bytes) const {
  auto sample = fin_ingest::csv_reader::preview(text_of(bytes), 5);
  if (!sample) return std::unexpected(std::string(kNotATable));
  // The guess must come before the next line moves the headers away.
  ColumnPick guess = guess_columns(sample->headers);
  return CsvPreview{std::move(sample->headers), std::move(sample->rows), guess};
}

std::expected<ImportSummary, std::string> App::import_file_mapped(
    std::string_view name, std::span<const std::uint8_t> bytes, std::string_view account,
    std::string_view kind, const ColumnPick& pick) {
  const std::string text = text_of(bytes);
  const auto sample = fin_ingest::csv_reader::preview(text, 0);
  if (!sample) return std::unexpected(std::string(kNotATable));
  const std::size_t columns = sample->headers.size();
  const std::array<Column, 5> picked = {pick.date, pick.description, pick.amount, pick.debit,
                                        pick.credit};
  // Checked before the other rules, since positions from another file mean nothing here. With 3
  // columns, 2 is the last valid position.
  if (std::ranges::any_of(picked, [&](Column c) { return c && *c >= columns; })) {
    return std::unexpected("Pick columns from this file.");
  }
  if (!pick.date) return std::unexpected("Pick the column with the date.");
  if (!pick.amount && !pick.debit && !pick.credit) {
    return std::unexpected("Pick the amount column, or the money out and money in columns.");
  }
  for (std::size_t i = 0; i < picked.size(); ++i) {
    for (std::size_t j = i + 1; j < picked.size(); ++j) {
      // Two empty roles are equal too, so only a filled one counts as a repeat.
      if (picked[i] && picked[i] == picked[j]) {
        return std::unexpected("Each column can only be used once.");
      }
    }
  }
  const std::string rewritten =
      fin_ingest::csv_reader::rewrite_header(text, mapped_csv_header(columns, pick));
  const auto* data = reinterpret_cast<const std::uint8_t*>(rewritten.data());
  // The copy filed and the hash remembered are those of the rewritten text, not of the bytes
  // passed in.
  return import_file(name, std::span(data, rewritten.size()), account, kind);
}

}  // namespace fin_app
