/*
 * Runs one plan through several paths of yearly returns and reports how each ends. stress_test
 * applies the picks once, takes the base return and the retirement index from the result, and
 * passes both to scenarios, which pairs each label with a return source. run_scenario then
 * projects that same applied plan with each source, so the rows differ only through their returns.
 * If applying the parameters fails, its error text is returned before any projection runs.
 */
#include "fin_plan/backtest/stress.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "fin_plan/projection/projection.h"

namespace fin_plan {

namespace {

// Years are held to the 32-bit range, so a stream running to the last representable year
// cannot overflow.
std::int32_t held_year(std::int64_t year) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      year, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// The rate is a fraction: 0.05 reads "5.0% a year after inflation, every year".
std::string yearly(double rate) {
  return fmt::format("{:.1f}% a year after inflation, every year", 100.0 * rate);
}

}  // namespace

namespace stress {

std::int32_t retire_year(const PlanInput& applied) {
  std::int64_t retire = applied.start_year;
  for (const IncomePiece& piece : applied.income) {
    // Pensions and non-wage income can run on long after work ends, so they must not push
    // retirement later.
    if (piece.non_wage || piece.pension || piece.public_pension || piece.military_pension) {
      continue;
    }
    // The last year is still worked: wages through 2040 give 2041. Widening before the addition
    // keeps a last year of 2147483647 from overflowing; the clamp at the end brings the result
    // back into range.
    retire = std::max<std::int64_t>(retire, std::int64_t{piece.last_year} + 1);
  }
  return held_year(retire);
}

// The percentages and year counts in the texts are written out here, while the sources receive
// only m and perhaps e, so a change to a source's path needs the matching change to its text.
std::vector<StressScenario> scenarios(double m, std::int32_t e) {
  auto make = [&](const char* key, const char* name, std::string what,
                  std::shared_ptr<const ReturnSource> source) {
    return StressScenario{.key = key,
                          .name = name,
                          .what = std::move(what),
                          .base_return = m,
                          .retirement_index = e,
                          .returns = std::move(source)};
  };
  std::vector<StressScenario> list;
  list.push_back(make("steady", "Steady returns", yearly(m), std::make_shared<SteadyReturns>(m)));
  list.push_back(make("crash", "A crash the year you retire",
                      "Investments fall 30% in your first year of retirement, then grow as usual",
                      std::make_shared<CrashReturns>(m, e)));
  list.push_back(make("two_bad", "Two bad years at the start",
                      "Down 20% then 15% in your first two years of retirement",
                      std::make_shared<TwoBadReturns>(m, e)));
  list.push_back(make("lost_decade", "A lost decade",
                      "No growth after inflation for the first ten years of retirement",
                      std::make_shared<LostDecadeReturns>(m, e)));
  list.push_back(
      make("low", "Lower returns throughout", yearly(m - 0.02), std::make_shared<LowerReturns>(m)));
  return list;
}

StressRow run_scenario(const PlanInput& applied, const StressScenario& scenario) {
  const Projection run = projection::project(applied, *scenario.returns);
  StressRow row;
  row.key = scenario.key;
  row.name = scenario.name;
  row.what = scenario.what;
  row.succeeded = !run.depleted;
  // The year stays unset when the money lasts, so a reader can tell success from depletion in any
  // year.
  if (run.depleted) row.depleted_year = run.depleted_year;
  row.final_cents = run.years.empty() ? 0 : run.years.back().balance_cents;
  return row;
}

}  // namespace stress

std::expected<StressReport, std::string> stress_test(const PlanInput& input,
                                                     const params::Picks& picks) {
  auto applied = params::apply_params(input, params::default_params(), picks, true);
  if (!applied) return std::unexpected(applied.error().text());
  const PlanInput& plan = applied->input;
  const double m = applied->real_return;
  // The index counts years from the start of the plan: a start in 2030 and retirement in 2041 give
  // 11, and no wage income gives 0. The subtraction is done in 64 bits because a negative start
  // year could take the difference past 32.
  const std::int64_t e =
      std::max<std::int64_t>(std::int64_t{stress::retire_year(plan)} - plan.start_year, 0);
  const std::int32_t index = held_year(e);
  StressReport report;
  report.retire_year = held_year(std::int64_t{plan.start_year} + e);
  report.base_return = m;
  for (const StressScenario& scenario : stress::scenarios(m, index)) {
    report.rows.push_back(stress::run_scenario(plan, scenario));
  }
  return report;
}

}  // namespace fin_plan
