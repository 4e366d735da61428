#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "fin_core/asset_class.h"
#include "fin_core/money.h"
#include "fin_ingest/statement.h"

namespace fin_ingest {

using fin_core::Class;

}  // namespace fin_ingest

// Reading a brokerage's CSV export of positions: the header line is found by its column names
// below any account lines, total lines are left out.
namespace fin_ingest::holdings {

struct HoldingRow {
  std::string name;                 // as the file gives it, trimmed
  fin_core::Cents value_cents = 0;  // always above zero
  Class asset_class = Class::other;
  std::int64_t expense_bp = 0;  // the expense ratio in basis points, 0 to 1,000
  bool single_stock = false;    // the class field names a company's stock

  bool operator==(const HoldingRow&) const = default;
};

// The rows in file order (possibly none), or the first error: "file is empty", "could not find a
// name column and a value column", the CSV reader's text, or "row {n}: {money error}".
[[nodiscard]] std::expected<std::vector<HoldingRow>, ImportError> read_holdings_csv(
    std::string_view text);

// The class field outranks the name; bond outranks cash, which outranks stock.
[[nodiscard]] Class asset_class(std::string_view class_field, std::string_view name);

}  // namespace fin_ingest::holdings
