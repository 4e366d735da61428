/*
 * Searches for the highest yearly spending at which a plan's simulated success rate still reaches
 * a target. The entry point limits the target and supplies default parameters, the run count and
 * the seed; the search then derives a ceiling from current spending and savings and bisects below
 * it. Each trial reruns the plan with only the spending replaced. The bisection sees trials only
 * through a callback, and the first failed trial ends the search with its error.
 */
#include "fin_plan/safe_spend.h"

#include <algorithm>

#include "fin_plan/plan_run.h"
#include "fin_plan/tax/rounding.h"

namespace fin_plan {

std::expected<SafeSpend, std::string> safe_spend(const PlanInput& input, const params::Picks& picks,
                                                 double target) {
  double t = target;
  // The limited value is what the search uses and reports, so a target of 0.3 comes back as 0.5.
  if (t < 0.5) t = 0.5;
  if (t > 0.99) t = 0.99;
  auto found =
      quickplan::safe_spend_search(input, params::default_params(), picks, t, 300, kPlanSeed);
  if (!found) return std::unexpected(found.error().text());
  return *found;
}

}  // namespace fin_plan

namespace fin_plan::quickplan {

// Every trial of a search gets the same seed and run count, so spending is the only input that
// differs between them. A rate equal to the target counts as met.
std::expected<bool, ParamError> meets_target(const PlanInput& input, const params::Params& params,
                                             const params::Picks& picks, std::uint64_t runs,
                                             std::uint64_t seed, double target, Cents spending) {
  PlanInput copy = input;
  copy.spending_cents = spending;
  auto run = run_normal_plan(copy, params, picks, runs, seed, true);
  if (!run) return std::unexpected(run.error());
  return run->monte_carlo.success_rate >= target;
}

std::expected<SafeSpend, ParamError> safe_spend_search(const PlanInput& input,
                                                       const params::Params& params,
                                                       const params::Picks& picks, double target,
                                                       std::uint64_t runs, std::uint64_t seed) {
  using tax::add_cents;
  const Cents savings = add_cents(add_cents(input.cash_cents, input.taxable_cents),
                                  add_cents(input.traditional_cents, input.roth_cents));
  return search_spending(input.spending_cents, savings, target, [&](Cents spending) {
    return meets_target(input, params, picks, runs, seed, target, spending);
  });
}

// Spending of 4,000,000 and savings of 100,000,000 give 12,000,000, as three times spending beats
// a tenth of savings. The fallback covers a plan with neither, where the ceiling would be zero.
Cents spending_ceiling(Cents current_cents, Cents savings_cents) {
  const Cents ceiling = std::max(tax::mul_cents(3, current_cents), savings_cents / 10);
  return ceiling > 0 ? ceiling : kFallbackCeiling;
}

// Tries both ends first: failure at zero means no spending works, and success at the ceiling
// returns it as is, even off the grid. Bisection relies on higher spending never turning a miss
// into a success.
std::expected<SafeSpend, ParamError> search_spending(Cents current_cents, Cents savings_cents,
                                                     double target, const SpendingTrial& trial) {
  const Cents ceiling = spending_ceiling(current_cents, savings_cents);
  const auto at_zero = trial(0);
  if (!at_zero) return std::unexpected(at_zero.error());
  if (!*at_zero) return SafeSpend{target, 0, current_cents, true, false};
  const auto at_ceiling = trial(ceiling);
  if (!at_ceiling) return std::unexpected(at_ceiling.error());
  if (*at_ceiling) return SafeSpend{target, ceiling, current_cents, false, true};

  // Grid steps: `lo` always met the target (step 0 did above), `hi` never did or lies beyond
  // the ceiling.
  Cents lo = 0;
  if (ceiling >= kSpendingStep) {
    Cents hi = ceiling / kSpendingStep + 1;
    // With a ceiling of 7 steps and a true limit of 5, the pair goes from 0 and 8 to 4 and 8, 4
    // and 6, then 5 and 6, and 5 is the answer.
    while (hi - lo > 1) {
      const Cents mid = (lo + hi) / 2;
      const auto met = trial(mid * kSpendingStep);
      if (!met) return std::unexpected(met.error());
      (*met ? lo : hi) = mid;
    }
  }
  // A ceiling below one step skips the grid and also ends here with zero.
  return SafeSpend{target, lo * kSpendingStep, current_cents, lo == 0, false};
}

}  // namespace fin_plan::quickplan
