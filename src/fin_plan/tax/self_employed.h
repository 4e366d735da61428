#pragma once

// How much a self-employed person may put into a solo 401(k) or a SEP IRA in the plan's first
// year, from the built-in 2026 federal figures.

#include <string>
#include <vector>

#include "fin_plan/plan_input.h"

namespace fin_plan::tax::federal::extras {

struct SelfEmployedLimit {
  std::string label;  // the income piece's
  Cents net_earnings_cents = 0;
  Cents solo401k_cents = 0;
  Cents sep_ira_cents = 0;
  Cents saving_cents = 0;  // the piece's own pre-tax contribution
  bool operator==(const SelfEmployedLimit&) const = default;
};

// One line per self-employed income piece active in the start year, in income order. A person
// index outside the people counts as age 40.
[[nodiscard]] std::vector<SelfEmployedLimit> self_employed_limits(const PlanInput& input);

}  // namespace fin_plan::tax::federal::extras

namespace fin_plan {
using tax::federal::extras::self_employed_limits;
using tax::federal::extras::SelfEmployedLimit;
}  // namespace fin_plan
