#include "fin_plan/tax/brackets.h"

#include <algorithm>

#include "fin_core/fatal.h"
#include "fin_plan/tax/rounding.h"

namespace fin_plan::tax::brackets {

double schedule_sum(const Schedule& schedule, Cents floor, Cents top) {
  double sum = 0.0;
  for (std::size_t i = 0; i < schedule.size(); ++i) {
    const Cents lower = std::max(schedule[i].first, floor);
    const Cents upper = i + 1 < schedule.size() ? std::min(schedule[i + 1].first, top) : top;
    if (lower < upper) {
      // The edges may lie at the two ends of the Cents range: then the width takes 128 bits.
      // Either conversion gives the nearest double of the same width, so the cheap one serves
      // whenever the width fits.
      Cents width = 0;
      const double span =
          __builtin_sub_overflow(upper, lower, &width)
              ? static_cast<double>(static_cast<__int128>(upper) - static_cast<__int128>(lower))
              : static_cast<double>(width);
      sum += span * schedule[i].second;
    }
  }
  return sum;
}

Cents schedule_tax(const Schedule& schedule, Cents floor, Cents top) {
  return round_cents(schedule_sum(schedule, floor, top));
}

double marginal_rate(const Schedule& schedule, Cents income) {
  if (schedule.empty()) fin_core::fatal("index out of range: marginal rate of an empty schedule");
  for (auto it = schedule.rbegin(); it != schedule.rend(); ++it) {
    if (it->first <= income) return it->second;
  }
  return schedule.front().second;
}

}  // namespace fin_plan::tax::brackets
