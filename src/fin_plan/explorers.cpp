/*
 * Reruns one plan with a single choice replaced and gathers the outcomes into comparable rows. The
 * explorers loop over claim ages, conversion targets or withdrawal orders and hand each choice to
 * claim_option or roth_option, which change a copy of the input and call run_normal_plan. Money
 * figures and the depletion year come from the average projection, success rates from the Monte
 * Carlo result of the same run. The first failing run ends an exploration with its error, and rows
 * already built are dropped. The tax plan search also marks the current row, trims against it and
 * then ranks.
 */
#include "fin_plan/explorers.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "fin_plan/plan_run.h"
#include "fin_plan/projection/projection.h"
#include "fin_plan/tax/rounding.h"

namespace fin_plan {
namespace {

using tax::add_cents;

constexpr std::uint64_t kExplorerRuns = 200;
constexpr std::uint64_t kSearchRuns = 100;
constexpr std::int32_t kFirstClaimAge = 62;
constexpr std::int32_t kLastClaimAge = 70;
// With 100 runs a rate moves in steps of 0.01, so this allows two more failed runs than the
// current plan.
constexpr double kSuccessTolerance = 0.02;
// Success rates are counts over runs; 0.20 - 0.02 lands a hair above 0.18 in binary, which
// would drop a row exactly two points below. The slack is far below one run in a million.
constexpr double kRateSlack = 1e-9;

std::int32_t clamp_until_age(std::int32_t until_age) {
  return std::clamp(until_age, 50, 90);
}

// Turns the flag and year into one optional, so that the year is not read for a plan that never
// runs out.
std::optional<std::int32_t> depleted_year(const Projection& p) {
  if (p.depleted) return p.depleted_year;
  return std::nullopt;
}

// The year a claimant was born, from their age on 31 December of the start year.
std::int32_t birth_year(const PlanInput& input, std::size_t person) {
  // Claims name a person of the plan; a stray index is read as the last person, as the
  // projection reads income pieces.
  const PlanPerson& who = input.people[std::min(person, input.people.size() - 1)];
  // Subtracts in 64 bits and clamps afterwards, so an extreme start year or age cannot overflow.
  // An age of 64 in 2030 gives 1966.
  const std::int64_t born = std::int64_t{input.start_year} - age_in_year(who, input.start_year);
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      born, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

// Only the pre-tax part is scaled and rounded: cash 100, taxable 200, Roth 300 and traditional
// 1,000 give 600 + 780 = 1,380.
Cents legacy_cents(const Projection& projection) {
  const Cents pre_tax = tax::round_cents(0.78 * static_cast<double>(projection.traditional_cents));
  return add_cents(
      add_cents(add_cents(projection.cash_cents, projection.taxable_cents), projection.roth_cents),
      pre_tax);
}

std::expected<std::vector<RothOption>, std::string> roth_explore(const PlanInput& input,
                                                                 const params::Picks& picks,
                                                                 std::int32_t until_age) {
  const std::vector<RothTarget> targets = roth::fill_targets(input, clamp_until_age(until_age));
  const params::Params table = params::default_params();
  std::vector<RothOption> rows;
  rows.reserve(targets.size());
  for (const RothTarget& target : targets) {
    auto row = quickplan::roth_option(input, table, picks, kExplorerRuns, kPlanSeed, target);
    if (!row) return std::unexpected(row.error().text());
    rows.push_back(std::move(*row));
  }
  return rows;
}

std::expected<TaxPlanSearch, std::string> tax_plan_search(const PlanInput& input,
                                                          const params::Picks& picks,
                                                          std::int32_t until_age) {
  // Built once from the unchanged input, so every withdrawal order is tried with the same
  // conversion choices.
  const std::vector<RothTarget> targets = roth::fill_targets(input, clamp_until_age(until_age));
  const params::Params table = params::default_params();
  constexpr WithdrawalOrder kOrders[] = {WithdrawalOrder::standard,
                                         WithdrawalOrder::traditional_first,
                                         WithdrawalOrder::roth_first, WithdrawalOrder::blended};
  TaxPlanSearch out;
  out.rows.reserve(std::size(kOrders) * targets.size());
  for (const WithdrawalOrder order : kOrders) {
    PlanInput copy = input;
    copy.withdrawal_order = order;
    for (const RothTarget& target : targets) {
      auto option = quickplan::roth_option(copy, table, picks, kSearchRuns, kPlanSeed, target);
      if (!option) return std::unexpected(option.error().text());
      // A row is current when it has the input's order and a target without a plan. Conversions
      // already set in the input don't count, because roth_option replaces them.
      out.rows.push_back({std::string(withdrawal_order_text(order)), target.label,
                          option->lifetime_tax_cents, option->legacy_cents, option->success_rate,
                          order == input.withdrawal_order && !target.plan.has_value()});
    }
  }
  // Has to be counted before keep_near_current erases rows.
  out.tried = out.rows.size();
  const auto current = std::ranges::find_if(out.rows, &TaxPlanRow::current);
  // The current rate is passed by value, so erasing rows can't disturb it. Without a current row
  // the rate is 0.0, which puts the floor below zero and keeps each row whose rate is a number.
  quickplan::keep_near_current(out.rows, current != out.rows.end() ? current->success_rate : 0.0);
  tax_plan_order(out.rows);
  return out;
}

void tax_plan_order(std::vector<TaxPlanRow>& rows) {
  // Rows equal on both amounts stay in the order they were generated, which keeps the ranking
  // repeatable.
  std::ranges::stable_sort(rows, [](const TaxPlanRow& a, const TaxPlanRow& b) {
    if (a.legacy_cents != b.legacy_cents) return a.legacy_cents > b.legacy_cents;
    return a.lifetime_tax_cents < b.lifetime_tax_cents;
  });
}

}  // namespace fin_plan

namespace fin_plan::quickplan {

std::expected<SsExplore, std::string> ss_explore(const PlanInput& input,
                                                 const params::Picks& picks) {
  if (input.claims.empty())
    return std::unexpected("Add a Social Security amount for someone first.");
  const params::Params table = params::default_params();
  SsExplore out;
  out.rows.reserve(kLastClaimAge - kFirstClaimAge + 1);
  for (std::int32_t age = kFirstClaimAge; age <= kLastClaimAge; ++age) {
    auto row = claim_option(input, table, picks, kExplorerRuns, kPlanSeed, age);
    if (!row) return std::unexpected(row.error().text());
    out.rows.push_back(std::move(*row));
  }
  constexpr std::pair<std::int32_t, std::int32_t> kPairs[] = {{62, 67}, {67, 70}, {62, 70}};
  // Needs the finished rows, since the break-even ages are worked out from their benefits without
  // another run.
  for (const auto& [earlier, later] : kPairs) {
    out.break_evens.push_back(break_even_age(out.rows, earlier, later));
  }
  return out;
}

std::expected<ClaimOption, ParamError> claim_option(const PlanInput& input,
                                                    const params::Params& params,
                                                    const params::Picks& picks, std::uint64_t runs,
                                                    std::uint64_t seed, std::int32_t claim_age) {
  PlanInput copy = input;
  // Moves the claims of both spouses together; mixed ages are not tried.
  for (BenefitClaim& claim : copy.claims) claim.claim_age = claim_age;
  // Not for all: the parameters' claim age would overwrite the one being explored.
  auto run = run_normal_plan(copy, params, picks, runs, seed, false);
  if (!run) return std::unexpected(run.error());

  ClaimOption row;
  row.claim_age = claim_age;
  row.annual_cents.reserve(copy.claims.size());
  for (const BenefitClaim& claim : copy.claims) {
    // Computed from the claim's own amount and the person's birth year, apart from the projection.
    // The order of claims is kept because break_even_age reads the first entry.
    row.annual_cents.push_back(
        ss::benefit_at_claim_age(claim.annual_cents, birth_year(copy, claim.person), claim_age));
  }
  // Adds up the Social Security of the whole household over the average projection, not per claim.
  for (const ProjectionYear& year : run->average.years) {
    row.lifetime_cents = add_cents(row.lifetime_cents, year.social_security_cents);
  }
  row.legacy_cents = legacy_cents(run->average);
  row.success_rate = run->monte_carlo.success_rate;
  row.depleted_year = depleted_year(run->average);
  return row;
}

BreakEven break_even_age(const std::vector<ClaimOption>& rows, std::int32_t earlier,
                         std::int32_t later) {
  BreakEven out{earlier, later, std::nullopt};
  const auto first_benefit = [&](std::int32_t age) -> std::optional<double> {
    const auto row = std::ranges::find(rows, age, &ClaimOption::claim_age);
    if (row == rows.end() || row->annual_cents.empty()) return std::nullopt;
    return static_cast<double>(row->annual_cents.front());
  };
  const auto f = first_benefit(earlier);
  const auto g = first_benefit(later);
  // The strict comparison also keeps the divisor below above zero.
  if (f && g && *f < *g) {
    // Solves earlier benefit * (x - earlier) = later benefit * (x - later) for x, with level
    // payments and no interest. With 100 a year from 67 and 124 from 70, (70 * 124 - 67 * 100) /
    // 24 = 82.5; by then both have paid 1,550.
    out.age = (static_cast<double>(later) * *g - static_cast<double>(earlier) * *f) / (*g - *f);
  }
  return out;
}

std::expected<RothOption, ParamError> roth_option(const PlanInput& input,
                                                  const params::Params& params,
                                                  const params::Picks& picks, std::uint64_t runs,
                                                  std::uint64_t seed, const RothTarget& target) {
  PlanInput copy = input;
  // Assigned even when the target has no plan, which clears any conversions in the input and gives
  // the row without conversions.
  copy.conversion = target.plan;
  auto run = run_normal_plan(copy, params, picks, runs, seed, true);
  if (!run) return std::unexpected(run.error());

  const Projection& average = run->average;
  RothOption row;
  row.label = target.label;
  for (const ProjectionYear& year : average.years) {
    row.converted_cents = add_cents(row.converted_cents, year.conversion_cents);
    row.lifetime_tax_cents = add_cents(row.lifetime_tax_cents, year.taxes_cents);
  }
  // back() on an empty list is undefined, so a projection without years reports 0.
  row.final_balance_cents = average.years.empty() ? 0 : average.years.back().balance_cents;
  row.legacy_cents = legacy_cents(average);
  row.success_rate = run->monte_carlo.success_rate;
  row.depleted_year = depleted_year(average);
  return row;
}

void keep_near_current(std::vector<TaxPlanRow>& rows, double current_rate) {
  // For a current rate of 0.20 the floor is just under 0.18, so 0.18 stays and 0.17 goes. If the
  // current rate is not a number, neither is the floor, and only current rows remain.
  const double floor = current_rate - kSuccessTolerance - kRateSlack;
  // Written so that a rate that is not a number fails the comparison.
  std::erase_if(
      rows, [&](const TaxPlanRow& row) { return !row.current && !(row.success_rate >= floor); });
}

}  // namespace fin_plan::quickplan
