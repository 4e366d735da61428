#pragma once

// The fixed menu of Roth-conversion strategies the explorers try on a plan.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fin_plan/plan_input.h"

namespace fin_plan {

struct RothTarget {
  std::string label;
  std::optional<ConversionPlan> plan;  // absent: no conversions
  bool operator==(const RothTarget&) const = default;
};

}  // namespace fin_plan

namespace fin_plan::roth {

// "No conversions", filling the 12%, 22% and 24% brackets, and staying under the Medicare
// surcharge, in that order, all over one window: from the year after the last income piece (the
// start year at the earliest) to the year the first person reaches `stop_age`. Callers hold the
// stop age to 50..90 first; one already passed gives a window that ends before it begins.
[[nodiscard]] std::vector<RothTarget> fill_targets(const PlanInput& input, std::int32_t stop_age);

}  // namespace fin_plan::roth
