#pragma once

#include <utility>
#include <vector>

#include "fin_core/money.h"

namespace fin_plan::tax {

using fin_core::Cents;

// One band of a rate schedule: its lower bound in cents and the rate within it. A band runs up
// to the next band's lower bound; the last has no upper end. JSON: [threshold, rate].
using Bracket = std::pair<Cents, double>;
// Bands in ascending order of threshold, the first at 0.
using Schedule = std::vector<Bracket>;

namespace brackets {

// The unrounded tax of the income between floor and top: each band's part of that span times
// its rate, in schedule order. Callers round the sum once.
[[nodiscard]] double schedule_sum(const Schedule& schedule, Cents floor, Cents top);

// The same sum rounded to whole cents.
[[nodiscard]] Cents schedule_tax(const Schedule& schedule, Cents floor, Cents top);

// The rate of the highest band whose threshold is at or below the income, or the first band's
// rate when the income is below every threshold. An empty schedule is a fault of the program's
// own data and ends the process.
[[nodiscard]] double marginal_rate(const Schedule& schedule, Cents income);

}  // namespace brackets
}  // namespace fin_plan::tax
