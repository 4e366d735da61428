#pragma once

// The highest yearly spending, on a grid of whole hundreds of dollars, at which the plan still
// works in a chosen share of simulated futures. Every trial is a full normal-returns plan run
// with the same run count and seed, so the answer depends only on the inputs.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "fin_plan/param_error.h"
#include "fin_plan/params.h"
#include "fin_plan/plan_input.h"

namespace fin_plan {

struct SafeSpend {
  double target = 0.0;       // after clamping
  Cents spending_cents = 0;  // 0 when nothing is safe
  Cents current_cents = 0;   // the plan's own spending, unchanged
  bool nothing_safe = false;
  bool capped = false;  // the ceiling itself met the target
  bool operator==(const SafeSpend&) const = default;
};

// The target held to 0.5..0.99, the built-in parameters, 300 runs and the plan seed. The error
// is the parameter error's display text.
[[nodiscard]] std::expected<SafeSpend, std::string> safe_spend(const PlanInput& input,
                                                               const params::Picks& picks,
                                                               double target);

}  // namespace fin_plan

namespace fin_plan::quickplan {

inline constexpr Cents kSpendingStep = 10'000;
inline constexpr Cents kFallbackCeiling = 10'000'000;

// One trial: the plan run with `spending` as the yearly spending meets the target when its
// success rate is at least `target` (a rate that is not a number fails).
[[nodiscard]] std::expected<bool, ParamError> meets_target(const PlanInput& input,
                                                           const params::Params& params,
                                                           const params::Picks& picks,
                                                           std::uint64_t runs, std::uint64_t seed,
                                                           double target, Cents spending);

[[nodiscard]] std::expected<SafeSpend, ParamError> safe_spend_search(
    const PlanInput& input, const params::Params& params, const params::Picks& picks, double target,
    std::uint64_t runs, std::uint64_t seed);

// The highest spending tried: three times the current spending or a tenth of the savings,
// whichever is larger (both saturating), or the fallback when that is not positive.
[[nodiscard]] Cents spending_ceiling(Cents current_cents, Cents savings_cents);

// The search over any trial: spending 0, the ceiling, then a bisection on the grid. Trials are
// made one after another and the first error ends the search.
using SpendingTrial = std::function<std::expected<bool, ParamError>(Cents spending)>;
[[nodiscard]] std::expected<SafeSpend, ParamError> search_spending(Cents current_cents,
                                                                   Cents savings_cents,
                                                                   double target,
                                                                   const SpendingTrial& trial);

}  // namespace fin_plan::quickplan
