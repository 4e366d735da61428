#pragma once

// Spreadsheets written by the program itself: sheets of typed cells into the bytes of an Office
// Open XML workbook in a ZIP container of stored entries. The transaction export and the
// household workbook hand their sheets here. Writing never fails; every part is laid out byte
// for byte the same way each time, so a workbook of the same sheets is the same file.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fin_core/days.h"

namespace fin_app::xlsx {

struct Cell {
  // The order is the kind's number.
  enum class Kind : std::uint8_t {
    Text,
    Number,
    Count,
    Money,
    Date,
    Percent,
    Heading,
    Title,
    Note,
    TotalLabel,
    Total,
    Formula,
    Blank,
  };

  Kind kind = Kind::Blank;
  std::string text;        // the texts; the formula (without "=") of Total and Formula
  double number = 0;       // Number; Percent as a ratio (0.25 for 25 %)
  std::int64_t whole = 0;  // Count; the cents of Money, Total and Formula
  fin_core::Day date{};

  [[nodiscard]] static Cell of_text(std::string text) { return {Kind::Text, std::move(text)}; }
  [[nodiscard]] static Cell of_number(double value) { return {Kind::Number, {}, value}; }
  [[nodiscard]] static Cell of_count(std::int64_t value) { return {Kind::Count, {}, 0, value}; }
  [[nodiscard]] static Cell of_money(std::int64_t cents) { return {Kind::Money, {}, 0, cents}; }
  [[nodiscard]] static Cell of_date(fin_core::Day day) { return {Kind::Date, {}, 0, 0, day}; }
  [[nodiscard]] static Cell of_percent(double ratio) { return {Kind::Percent, {}, ratio}; }
  [[nodiscard]] static Cell of_heading(std::string text) {
    return {Kind::Heading, std::move(text)};
  }
  [[nodiscard]] static Cell of_title(std::string text) { return {Kind::Title, std::move(text)}; }
  [[nodiscard]] static Cell of_note(std::string text) { return {Kind::Note, std::move(text)}; }
  [[nodiscard]] static Cell of_total_label(std::string text) {
    return {Kind::TotalLabel, std::move(text)};
  }
  [[nodiscard]] static Cell of_total(std::int64_t cents, std::string formula) {
    return {Kind::Total, std::move(formula), 0, cents};
  }
  [[nodiscard]] static Cell of_formula(std::int64_t cents, std::string formula) {
    return {Kind::Formula, std::move(formula), 0, cents};
  }
  [[nodiscard]] static Cell blank() { return {}; }

  bool operator==(const Cell&) const = default;
};

struct Sheet {
  std::optional<std::size_t> header_row;  // 0-based
  std::string name;                       // cleaned by the writer
  std::vector<std::vector<Cell>> rows;
  std::vector<double> widths;  // column i uses entry i when there is one, else an estimate
  bool autofilter = false;     // filter buttons on the header row over the rows below it

  bool operator==(const Sheet&) const = default;
};

// The .xlsx file of the sheets; with none, one empty sheet "Sheet".
[[nodiscard]] std::vector<std::uint8_t> write_xlsx(std::span<const Sheet> sheets);

// The rows of a sheet made when asked rather than held, for a sheet of many rows: fill(r, cells)
// makes row r of count in cells, which holds whatever the call before left there (so the room of
// its texts is used again). Every row is asked for twice, in order: once for the column widths
// and the filter range, once for the XML.
struct RowSource {
  std::size_t count = 0;
  std::function<void(std::size_t, std::vector<Cell>&)> fill;
};
// The workbook of one sheet whose rows the source makes (the frame's own rows are not read):
// the same bytes as write_xlsx of the frame holding those rows.
[[nodiscard]] std::vector<std::uint8_t> write_xlsx(const Sheet& frame, const RowSource& rows);

// "SUM(C2:C40)" for column 2, rows 1 to 39 (0-based); "0" when last comes before first.
[[nodiscard]] std::string sum_formula(std::size_t column, std::size_t first, std::size_t last);
// 0 is A, 25 Z, 26 AA, 701 ZZ, 702 AAA.
[[nodiscard]] std::string column_letters(std::size_t index);
// Safe for XML content and attribute values: the five markup characters escaped but the
// apostrophe, tab, line feed and carriage return kept, other control characters and U+FFFE,
// U+FFFF dropped.
[[nodiscard]] std::string xml_escape(std::string_view text);
// The width in characters a cell asks of its column.
[[nodiscard]] std::size_t cell_width(const Cell& cell);
// The header row's filter range ("A3:F41"), or none.
[[nodiscard]] std::optional<std::string> filter_range(const Sheet& sheet);
// The widths of columns first to end (end excluded): the given one, else the widest cell's
// between 6 and 60, plus 2.
[[nodiscard]] std::vector<double> column_widths(const Sheet& sheet, std::size_t first,
                                                std::size_t end);
// "A1:G57" as {"$A$1", "$G$57"}.
[[nodiscard]] std::vector<std::string> absolute_range(std::string_view range);
// One plain text cell per text.
[[nodiscard]] std::vector<Cell> text_cells(std::span<const std::string> texts);

// The stored name of each sheet in order: cleaned, and told apart from earlier ones with
// " (2)", " (3)" ... regardless of ASCII letter case.
[[nodiscard]] std::vector<std::string> sheet_names(std::span<const Sheet> sheets);

// The parts of the package in their stored order: entry name and content.
struct Part {
  std::string name;
  std::string content;
};
[[nodiscard]] std::vector<Part> workbook_parts(std::span<const Sheet> sheets);
// The ZIP container of the parts, entries stored.
[[nodiscard]] std::vector<std::uint8_t> zip_stored(std::span<const Part> parts);

}  // namespace fin_app::xlsx
