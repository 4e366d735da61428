/*
 * Runs one plan from input to displayed figures. The picks are applied first; the adjusted input
 * then feeds both a single path at the average return and the Monte Carlo runs. run_plan wraps
 * this with the default table and a fixed seed, and adds milestones, the estate view, alerts and
 * one row per year. Some of those steps use the input as received and others the adjusted copy, so
 * which one is passed matters.
 */
#include "fin_plan/plan_run.h"

#include <algorithm>
#include <utility>

#include "fin_plan/projection/projection.h"
#include "fin_plan/tax/rounding.h"

namespace fin_plan {

// Picks are resolved before anything is simulated, so a bad one returns its error without the cost
// of a run. The caller's input is not changed; the adjusted copy lives inside the applied result.
std::expected<NormalPlanRun, ParamError> run_normal_plan(const PlanInput& input,
                                                         const params::Params& params,
                                                         const params::Picks& picks,
                                                         std::uint64_t runs, std::uint64_t seed,
                                                         bool claim_for_all) {
  auto applied = params::apply_params(input, params, picks, claim_for_all);
  if (!applied) return std::unexpected(applied.error());
  NormalPlanRun run;
  run.average = projection::project_at_rate(applied->input, applied->real_return);
  // The same adjusted input and real return go into both calls, so the average path and the
  // simulated spread describe one plan.
  run.monte_carlo = montecarlo::run_normal(applied->input, applied->real_return,
                                           applied->volatility, runs, seed);
  run.real_return = applied->real_return;
  run.volatility = applied->volatility;
  run.spending_change = applied->spending_change;
  run.horizon_age = applied->horizon_age;
  run.ss_claim_age = applied->ss_claim_age;
  return run;
}

std::expected<NormalPlanRun, ParamError> run_picked_plan(const PlanInput& input,
                                                         const params::Params& params,
                                                         const params::Picks& picks,
                                                         std::uint64_t runs, std::uint64_t seed) {
  return run_normal_plan(input, params, picks, runs, seed, true);
}

// Example for a single filer with 2,000,000,000 cents, 500,000,000 of it traditional: 500,000,000
// lies over the exemption, so the estate tax is 200,000,000 and 0.9 of the estate is kept. The
// heirs inherit 450,000,000 of traditional money, pay 108,000,000 on it, and are left with
// 1,692,000,000.
LegacyView legacy_view(const PlanInput& input, const Projection& average) {
  using tax::add_cents;
  using tax::round_cents;
  using tax::sub_cents;
  LegacyView view;
  view.gross_cents = add_cents(add_cents(average.cash_cents, average.taxable_cents),
                               add_cents(average.traditional_cents, average.roth_cents));
  view.exemption_cents =
      input.filing == FilingStatus::married_joint ? 3'000'000'000 : 1'500'000'000;
  // An estate below its exemption gives a negative excess; raising it to 0 keeps the tax from
  // becoming a credit.
  view.estate_tax_cents = round_cents(
      static_cast<double>(std::max<Cents>(sub_cents(view.gross_cents, view.exemption_cents), 0)) *
      0.4);
  // The estate tax is spread evenly over all accounts, so the traditional part shrinks by the same
  // share. An empty estate keeps 1.0, which avoids dividing by zero.
  const double kept = view.gross_cents >= 1 ? 1.0 - static_cast<double>(view.estate_tax_cents) /
                                                        static_cast<double>(view.gross_cents)
                                            : 1.0;
  const Cents inherited = round_cents(static_cast<double>(average.traditional_cents) * kept);
  view.heir_income_tax_cents = round_cents(static_cast<double>(inherited) * 0.24);
  // Ten equal yearly parts; the integer division drops the remainder, so 45 cents gives 4.
  view.inherited_ira_per_year_cents = inherited / 10;
  view.net_to_heirs_cents =
      sub_cents(sub_cents(view.gross_cents, view.estate_tax_cents), view.heir_income_tax_cents);
  return view;
}

std::expected<QuickPlanResult, std::string> run_plan(const PlanInput& input,
                                                     const params::Picks& picks,
                                                     std::uint64_t runs) {
  const params::Params table = params::default_params();
  // A request for 3 runs becomes 10, and one for 20,000 becomes 5,000, which bounds the time and
  // memory of a call.
  auto run = run_normal_plan(input, table, picks, std::clamp<std::uint64_t>(runs, 10, 5000),
                             kPlanSeed, true);
  if (!run) return std::unexpected(run.error().text());
  const Projection& average = run->average;
  montecarlo::MonteCarloResult& mc = run->monte_carlo;

  QuickPlanResult out;
  out.success_rate = mc.success_rate;
  // The year is copied only when the flag is set; otherwise it stays empty.
  if (average.depleted) out.depleted_year = average.depleted_year;
  out.p10_cents = mc.p10_cents;
  out.p50_cents = mc.p50_cents;
  out.p90_cents = mc.p90_cents;
  // The received input, not the applied copy: the user's own spending sets the targets.
  out.milestones = milestones(input, average, run->real_return);
  out.legacy = legacy_view(input, average);
  // This has to follow the three steps above: the alerts read the depletion year, the milestones
  // and the estate tax from the result being built.
  out.alerts = summarize(out.depleted_year, out.milestones, mc.success_rate,
                         out.legacy.estate_tax_cents, input.start_year);

  out.years.reserve(average.years.size());
  for (std::size_t k = 0; k < average.years.size(); ++k) {
    const ProjectionYear& row = average.years[k];
    PlanYear year;
    year.year = row.year;
    year.age = row.age;
    year.balance_cents = row.balance_cents;
    year.spending_cents = row.spending_cents;
    year.taxes_cents = row.taxes_cents;
    // Bands are matched to rows by position. A row beyond the last band shows its average balance
    // as all three percentiles instead of reading past the end.
    if (k < mc.year_bands.size()) {
      year.p10_cents = mc.year_bands[k].p10_cents;
      year.p50_cents = mc.year_bands[k].p50_cents;
      year.p90_cents = mc.year_bands[k].p90_cents;
    } else {
      year.p10_cents = year.p50_cents = year.p90_cents = row.balance_cents;
    }
    year.agi_cents = row.agi_cents;
    year.income_tax_cents = row.income_tax_cents;
    year.marginal_rate = row.marginal_rate;
    year.earned_cents = row.earned_cents;
    year.social_security_cents = row.social_security_cents;
    year.withdrawals_cents = row.withdrawals_cents;
    year.rmd_cents = row.rmd_cents;
    year.medicare_cents = row.medicare_cents;
    out.years.push_back(year);
  }
  out.histogram = mc.histogram;
  out.self_employed_limits = self_employed_limits(input);
  out.runs = mc.runs;
  out.seed = kPlanSeed;
  out.real_return = run->real_return;
  out.volatility = run->volatility;
  out.horizon_age = run->horizon_age;
  out.ss_claim_age = run->ss_claim_age;
  // The trials hold every run's returns and balances: let them go before the caller sees the
  // result.
  mc.trials = {};
  // The bands can be released only now, because the loop above reads them.
  mc.year_bands = {};
  return out;
}

}  // namespace fin_plan

namespace fin_plan::params {

std::expected<AppliedParams, ParamError> apply_picks(const PlanInput& input, const Params& params,
                                                     const Picks& picks) {
  // The true makes the picked claim age replace the age of every claim.
  return apply_params(input, params, picks, true);
}

}  // namespace fin_plan::params
