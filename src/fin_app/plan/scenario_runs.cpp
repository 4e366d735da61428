/*
 * Runs plans that were prepared beforehand, for comparisons, plan cards and the survivor check.
 * prepare_plan joins a household's input with its picks, and the runners take such pairs without
 * going back to the household. Failure is handled in two ways: run_plan_each gives up at the first
 * error, while cards_with_success records it on the card and goes on.
 */
#include "fin_app/plan/scenario_runs.h"

#include <limits>
#include <utility>

#include "fin_app/app_try.h"
#include "fin_app/household/household.h"
#include "fin_app/plan/plan_input.h"
#include "fin_plan/projection/projection.h"
#include "fin_plan/tax/rounding.h"

namespace fin_app {

fin_plan::params::Picks plan_picks(const Household& household) {
  return fin_plan::params::Picks(household.picks.begin(), household.picks.end());
}

std::expected<PreparedPlan, std::string> prepare_plan(const Household& household,
                                                      fin_core::Day day) {
  APP_ASSIGN_OR_RETURN(auto input, Household::to_plan_input(household, day));
  return PreparedPlan{.input = std::move(input), .picks = plan_picks(household)};
}

std::expected<std::vector<ScenarioColumn>, std::string> run_plan_each(
    std::vector<ScenarioInput> scenarios, std::uint64_t runs) {
  std::vector<ScenarioColumn> columns;
  columns.reserve(scenarios.size());
  for (ScenarioInput& scenario : scenarios) {
    // The run comes before the moves below, so a failing scenario still has its parts in place.
    auto result = fin_plan::run_plan(scenario.input, scenario.picks, runs);
    if (!result) return std::unexpected(std::move(result.error()));
    columns.push_back(
        {std::move(scenario.name), std::move(scenario.descriptions), std::move(*result)});
  }
  return columns;
}

namespace household {

std::vector<PlanCard> cards_with_success(std::vector<PlanCardEntry> entries, std::uint64_t runs) {
  std::vector<PlanCard> cards;
  cards.reserve(entries.size());
  for (PlanCardEntry& entry : entries) {
    PlanCard card = std::move(entry.card);
    if (!entry.plan) {
      // Clears any rate the card arrived with, so an old figure is not shown beside a problem.
      card.success_rate.reset();
      card.problem = std::move(entry.plan.error());
    } else if (auto result = fin_plan::run_plan(entry.plan->input, entry.plan->picks, runs)) {
      card.success_rate = result->success_rate;
    } else {
      card.success_rate.reset();
      card.problem = std::move(result.error());
    }
    cards.push_back(std::move(card));
  }
  return cards;
}

bool survives_with_insurance(const fin_plan::PlanInput& input, double rate,
                             std::uint64_t extra_dollars) {
  // Works on a copy, so the caller's input keeps its own insurance amount.
  fin_plan::PlanInput copy = input;
  if (copy.survivor) {
    constexpr auto kMost = static_cast<std::uint64_t>(std::numeric_limits<fin_core::Cents>::max());
    // Dollars beyond the cents range count as the largest amount, never as a wrapped one.
    const fin_core::Cents extra_cents = extra_dollars > kMost / 100
                                            ? std::numeric_limits<fin_core::Cents>::max()
                                            : static_cast<fin_core::Cents>(extra_dollars * 100);
    copy.survivor->insurance_cents =
        fin_plan::tax::add_cents(copy.survivor->insurance_cents, extra_cents);
  }
  // Lasting means that the single projection does not run out of money.
  return !fin_plan::projection::project_at_rate(copy, rate).depleted;
}

}  // namespace household
}  // namespace fin_app
