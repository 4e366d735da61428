/*
 * Lists the years in which a repeating purchase falls due and the grown price in each.
 */
#include "fin_plan/planned_amount.h"

#include <cmath>

#include "fin_plan/tax/rounding.h"

namespace fin_plan {

std::vector<YearAmount> expand_planned_amount(const PlannedAmount& item, std::int32_t from_year,
                                              std::int32_t last_year) {
  std::vector<YearAmount> out;
  if (item.every <= 0 || item.amount <= 0) return out;
  const std::int64_t every = item.every;
  // The end year can only shorten the range.
  const std::int64_t stop =
      item.end_year && *item.end_year < last_year ? *item.end_year : last_year;
  std::int64_t year = item.first_year;
  if (year < from_year) {
    // The first year on or after the from-year on the item's cycle.
    const std::int64_t s = static_cast<std::int64_t>(from_year) + every - 1;
    // First year 2020, every 3, from 2027: s = 2029, (2029 - 2020) % 3 = 0, so the first is 2029.
    year = s - (s - year) % every;
  }
  for (; year <= stop; year += every) {
    // Growth counts from the from-year even when the first purchase is later, and each amount is
    // rounded on its own.
    const double grown = std::pow(1.0 + item.growth, static_cast<double>(year - from_year));
    out.push_back({item.name, tax::round_cents(grown * static_cast<double>(item.amount)),
                   static_cast<std::int32_t>(year)});
  }
  return out;
}

std::vector<YearAmount> expand_recurring_purchase(const PlannedAmount& item, std::int32_t from_year,
                                                  std::int32_t last_year) {
  return expand_planned_amount(item, from_year, last_year);
}

}  // namespace fin_plan
