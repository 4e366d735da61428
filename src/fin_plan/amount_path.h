#pragma once

// A yearly amount that grows, meets a limit and changes on given years: the household's
// spending and every income stream follow it, one amount per calendar year.

#include <cstdint>
#include <optional>
#include <vector>

#include "fin_core/money.h"
#include "fin_plan/planned_amount.h"

namespace fin_plan {

// One dated change, acting from its year on.
struct PathChange {
  std::int32_t year = 0;
  std::optional<Cents> set_cents;  // the new amount
  std::optional<double> step;      // a one-time change of the amount, 0.1 = 10% more
  std::optional<double> growth;    // the yearly growth from the next year on
  bool operator==(const PathChange&) const = default;
};

struct AmountPath {
  std::optional<Cents> limit_cents;  // a ceiling while growing, a floor while falling
  std::vector<PathChange> changes;   // any order
  Cents base_cents = 0;              // the first year's amount before its changes
  double growth = 0.0;
  bool operator==(const AmountPath&) const = default;
};

// One entry per year from `first` to `last` inclusive (none when last < first), never negative.
// Each year first grows the running amount, then applies its changes; the running amount is
// never rounded between years, only the reported cents are. `name` of each entry is empty.
[[nodiscard]] std::vector<YearAmount> spending_path(const AmountPath& path, std::int32_t first,
                                                    std::int32_t last);

}  // namespace fin_plan
