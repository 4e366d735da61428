#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fin_core/money.h"

namespace fin_plan {

using fin_core::Cents;

// A recurring planned purchase: an amount in the money of the from-year, due every so many
// years on the cycle of `first_year`, growing by `growth` a year.
struct PlannedAmount {
  std::string name;
  Cents amount = 0;
  std::int32_t every = 0;
  std::int32_t first_year = 0;
  std::optional<std::int32_t> end_year;
  double growth = 0.0;
};

struct YearAmount {
  std::string name;
  Cents amount = 0;
  std::int32_t year = 0;
  bool operator==(const YearAmount&) const = default;
};

// The occurrences from `from_year` to the earlier of `last_year` and the item's end year, in
// year order; each carries (1 + growth)^(year - from_year) times the amount, rounded to cents.
// Empty for a non-positive amount or interval.
[[nodiscard]] std::vector<YearAmount> expand_planned_amount(const PlannedAmount& item,
                                                            std::int32_t from_year,
                                                            std::int32_t last_year);

// The household plan record's name for it.
[[nodiscard]] std::vector<YearAmount> expand_recurring_purchase(const PlannedAmount& item,
                                                                std::int32_t from_year,
                                                                std::int32_t last_year);

}  // namespace fin_plan
