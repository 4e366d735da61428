#pragma once

// Transaction exports: the lines of a date range as a CSV file or an XLSX workbook in the
// Exports folder, for an accountant or a spreadsheet. The App's export members are declared in
// app.h.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fin_db/ledger.h"

namespace fin_app {

// One line of an export, in column order; a split part's row carries the part's amount and
// category.
struct ExportRow {
  std::string date;     // "%Y-%m-%d"
  std::string account;  // empty for a closed or missing account
  std::string payee;
  std::string memo;
  std::int64_t amount_cents = 0;
  std::string category;
  std::string side;  // "Business" or "Personal" while the business side is on, else empty

  bool operator==(const ExportRow&) const = default;
};

struct ExportRows {
  std::vector<ExportRow> rows;
  bool business = false;  // whether the business side is on (the Side column)

  bool operator==(const ExportRows&) const = default;
};

// A CSV cell: a text that a spreadsheet would run as a formula (it starts with "=", "+", "-",
// "@", a tab or a carriage return and is no number) gets a leading apostrophe; a cell holding a
// comma, a double quote or a line break is quoted.
[[nodiscard]] std::string csv_cell(std::string_view text);

// "-12.34", "0.05", "1500.00".
[[nodiscard]] std::string csv_amount(std::int64_t cents);

// Writes the content as "{stem}.{extension}" in the folder (made with its parents), else under
// the first free "{stem} ({n}).{extension}"; a name is taken only by creating the file, so no
// export ever replaces another. Gives the full path, or the system's error text. The file is
// made 0600 and missing folders 0700: every export is a clear-text copy of the books.
[[nodiscard]] std::expected<std::string, std::string> save_export_file(
    const std::filesystem::path& folder, std::string_view stem, std::string_view extension,
    std::span<const std::uint8_t> content);

// By day, then id: the order in which lines are exported, backed up and summed.
void sort_export_rows(std::vector<fin_db::ledger::Txn>& rows);

}  // namespace fin_app
