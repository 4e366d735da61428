/*
 * Compares a household's plan run two ways, with and without a glide path or under today's and a
 * changed tax law, and reports both results side by side. Each preview settles which row to use
 * (the one passed in, then the household's own, then a default marked as assumed), checks it, and
 * edits copies of the household so that the two runs differ in that one thing. Both runs use the
 * same day, picks and number of runs, which is what makes their outcomes comparable. Nothing is
 * stored. A separate entry point checks a household that hasn't been saved and prepares its plan.
 */
#include "fin_app/plan/previews.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/plan/plan_input.h"
#include "fin_app/plan/scenario_runs.h"
#include "fin_core/money.h"
#include "fin_core/text.h"
#include "fin_plan/glide.h"
#include "fin_plan/params.h"
#include "fin_plan/tax/federal_data.h"

namespace fin_app {
namespace {

// Used for both sides of a comparison; different counts would add a difference that doesn't come
// from the glide path or the tax law.
constexpr std::uint64_t kPreviewRuns = 300;
constexpr std::int32_t kRetireAgeWithoutPeople = 65;

// 10'000 basis points are the whole, so 9000 becomes 0.9. basis_points below goes the other way.
double fraction(std::int32_t bp) {
  return bp / 10'000.0;
}

std::int32_t clamp_i32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// The household converted for the day and run with its own picks.
std::expected<fin_plan::QuickPlanResult, std::string> preview_run(const Household& household,
                                                                  fin_core::Day today) {
  APP_ASSIGN_OR_RETURN(const fin_plan::PlanInput input, Household::to_plan_input(household, today));
  return fin_plan::run_plan(input, plan_picks(household), kPreviewRuns);
}

// Goes from 90% to 40% stocks between 20 years before and 10 years after the first person's
// retirement: retiring at 65 gives ages 45 to 75. The row is off, as it is a suggestion and not
// the household's choice.
GlideRow default_glide(const Household& household) {
  // Held in 64 bits so that adding or subtracting can't overflow on an extreme age; clamp_i32
  // brings the result back into range.
  const std::int64_t retire =
      household.people.empty() ? kRetireAgeWithoutPeople : household.people.front().retire_age;
  return GlideRow{.on = false,
                  .start_stock_bp = 9000,
                  .end_stock_bp = 4000,
                  .start_age = clamp_i32(retire - 20),
                  .end_age = clamp_i32(retire + 10)};
}

fin_plan::tax::TaxLawChange law_change_of(const TaxLawRow& row) {
  return {row.from_year, fraction(row.rate_change_bp), row.pre2018_rates,
          fraction(row.deduction_change_bp)};
}

// Rounds instead of cutting off, because a share such as 0.07 has no exact double and its product
// can land just beside the whole number.
std::int32_t basis_points(double share) {
  return clamp_i32(static_cast<std::int64_t>(std::llround(share * 10'000.0)));
}

}  // namespace

PreviewOutcome preview_outcome(const fin_plan::QuickPlanResult& run) {
  PreviewOutcome outcome;
  outcome.success_rate = run.success_rate;
  outcome.p50_cents = run.p50_cents;
  // The final balance is that of the last year; a run without years keeps the default.
  if (!run.years.empty()) outcome.final_cents = run.years.back().balance_cents;
  // Taxes over a long plan are summed with a saturating add, so a huge total stops at the limit
  // instead of overflowing.
  for (const fin_plan::PlanYear& year : run.years) {
    outcome.lifetime_taxes_cents =
        fin_core::money::saturating_add(outcome.lifetime_taxes_cents, year.taxes_cents);
  }
  outcome.depleted_year = run.depleted_year;
  return outcome;
}

std::vector<double> todays_bracket_rates(const fin_plan::tax::Schedule& brackets) {
  std::vector<double> rates;
  rates.reserve(brackets.size());
  for (const fin_plan::tax::Bracket& bracket : brackets) rates.push_back(bracket.second);
  return rates;
}

// Pairs the years by position, so both runs have to start in the same year. If one is shorter, the
// extra years of the other are dropped.
std::vector<TaxLawYear> tax_law_years(const std::vector<fin_plan::PlanYear>& today_law,
                                      const std::vector<fin_plan::PlanYear>& changed_law) {
  const std::size_t n = std::min(today_law.size(), changed_law.size());
  std::vector<TaxLawYear> years;
  years.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    years.push_back({today_law[i].year, today_law[i].taxes_cents, changed_law[i].taxes_cents});
  }
  return years;
}

std::expected<GlideReport, std::string> glide_preview(const Household& household,
                                                      const std::optional<GlideRow>& glide,
                                                      fin_core::Day today, bool example) {
  GlideReport report;
  report.example = example;
  if (glide) {
    report.glide = *glide;
  } else if (household.glide) {
    report.glide = *household.glide;
  } else {
    report.glide = default_glide(household);
    report.assumed = true;
  }
  // Refers to the report's own row, so the checks, the runs and the table use exactly what the
  // report shows.
  const GlideRow& chosen = report.glide;
  const fin_plan::GlideShares shares{fraction(chosen.start_stock_bp), fraction(chosen.end_stock_bp),
                                     chosen.start_age, chosen.end_age};
  if (auto refused = fin_plan::validate_glide(shares.start_stock_share, shares.end_stock_share,
                                              shares.start_age, shares.end_age)) {
    return std::unexpected(std::move(*refused));
  }

  // The base of the comparison has no glide path at all, even if the household has one switched
  // on.
  Household fixed = household;
  fixed.glide.reset();
  Household glided = household;
  glided.glide = chosen;
  // Switched on in the copy alone. A default or stored row may be off, and the glided run is meant
  // to use it regardless; report.glide keeps its own setting.
  glided.glide->on = true;
  APP_ASSIGN_OR_RETURN(const fin_plan::QuickPlanResult fixed_run, preview_run(fixed, today));
  APP_ASSIGN_OR_RETURN(const fin_plan::QuickPlanResult glided_run, preview_run(glided, today));
  // The run without the glide gives the plan's return and volatility, which the yearly table below
  // takes as its starting assumptions.
  report.plan_return = fixed_run.real_return;
  report.plan_volatility = fixed_run.volatility;

  APP_ASSIGN_OR_RETURN(const std::int32_t age, Household::primary_age(household, today));
  fin_plan::ReturnAssumptions returns;
  returns.stock_return = report.classes.stock_return;
  returns.stock_volatility = report.classes.stock_volatility;
  returns.bond_return = report.classes.bond_return;
  returns.bond_volatility = report.classes.bond_volatility;
  returns.stock_bond_correlation = report.classes.correlation;
  returns.real_return = report.plan_return;
  returns.return_volatility = report.plan_volatility;
  // The table starts at this year and the primary person's age today and goes to the horizon age
  // of the fixed run.
  for (const fin_plan::GlideRow& row : fin_plan::glide_path_table(
           shares, returns, year_of_date(today), age, fixed_run.horizon_age)) {
    report.years.push_back(
        {row.year, row.age, row.stock_share, row.expected_return, row.volatility});
  }

  report.fixed = preview_outcome(fixed_run);
  report.glided = preview_outcome(glided_run);
  return report;
}

std::expected<TaxLawReport, std::string> tax_law_preview(const Household& household,
                                                         const std::optional<TaxLawRow>& law,
                                                         fin_core::Day today, bool example) {
  TaxLawReport report;
  report.example = example;
  if (law) {
    report.tax_law = *law;
  } else if (household.tax_law) {
    report.tax_law = *household.tax_law;
  } else {
    // With no row to go by, the "higher" preset stands in. Its shares are turned into basis
    // points, the form a row keeps, and back again by law_change_of.
    const auto higher = fin_plan::tax::law_preset("higher");
    if (!higher) return std::unexpected("No tax change to compare.");
    report.tax_law = TaxLawRow{.on = false,
                               .preset = "higher",
                               .from_year = higher->from_year,
                               .rate_change_bp = basis_points(higher->rate_change),
                               .pre2018_rates = higher->pre2018_rates,
                               .deduction_change_bp = basis_points(higher->deduction_change)};
    report.assumed = true;
  }
  const fin_plan::tax::TaxLawChange change = law_change_of(report.tax_law);
  // An invalid change ends the call here, before either run is made.
  APP_TRY(fin_plan::tax::validate_law_change(change));

  Household today_law = household;
  today_law.tax_law.reset();
  Household changed_law = household;
  changed_law.tax_law = report.tax_law;
  // As with the glide path, the copy is switched on even when the row is off, or both runs would
  // use today's law.
  changed_law.tax_law->on = true;
  // The conversion reads the filing status and refuses any other text with "Choose a filing
  // status.", so the plan input's status is the household's.
  APP_ASSIGN_OR_RETURN(const fin_plan::PlanInput today_input,
                       Household::to_plan_input(today_law, today));
  // Not done through preview_run, because the converted input is needed again below for its filing
  // status.
  APP_ASSIGN_OR_RETURN(const fin_plan::QuickPlanResult today_run,
                       fin_plan::run_plan(today_input, plan_picks(household), kPreviewRuns));
  APP_ASSIGN_OR_RETURN(const fin_plan::QuickPlanResult changed_run,
                       preview_run(changed_law, today));

  const fin_plan::tax::FederalTaxYear data = fin_plan::tax::FederalTaxYear::built_in();
  report.today_rates = todays_bracket_rates(data.brackets_for(today_input.filing));
  // Uses the same tax data and filing status as today's rates above, so the two lists differ only
  // by the law change.
  report.changed_rates = fin_plan::tax::changed_bracket_rates(change, data, today_input.filing);
  report.years = tax_law_years(today_run.years, changed_run.years);
  const auto presets = fin_plan::tax::law_presets();
  report.presets.assign(presets.begin(), presets.end());
  report.today_law = preview_outcome(today_run);
  report.changed_law = preview_outcome(changed_run);
  return report;
}

std::expected<PreparedPlan, std::string> App::preview_household(const Household& household) const {
  // Taken once, so the checks and the prepared plan agree on the day even if it changes in
  // between.
  const fin_core::Day day = today();
  Household copy = household;
  // The upper-cased state is in the copy, which is both checked and prepared; the caller's
  // household keeps its own spelling.
  copy.state = fin_core::text::ascii_uppercase(copy.state);
  APP_TRY(Household::validate(copy, day));
  return prepare_plan(copy, day);
}

}  // namespace fin_app
