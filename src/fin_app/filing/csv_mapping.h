#pragma once

// The column-picking step for CSV files whose header words the reader does not know.

#include <cstddef>
#include <string>
#include <vector>

#include "fin_app/filing/filing.h"

namespace fin_app {

// Each cell with A to Z turned into a to z.
[[nodiscard]] std::vector<std::string> lowercase_headers(const std::vector<std::string>& headers);

// The leftmost header holding one of each role's words, settled date, description, amount,
// debit, credit, each refusing a column an earlier role took; no debit or credit beside an
// amount.
[[nodiscard]] ColumnPick guess_columns(const std::vector<std::string>& headers);

// For each of the columns: "Date", "Description", "Amount", "Debit" or "Credit" for the role
// that picked it (tested in that order), else "col" and its position counted from 1.
[[nodiscard]] std::vector<std::string> mapped_csv_header(std::size_t columns,
                                                         const ColumnPick& pick);

}  // namespace fin_app
