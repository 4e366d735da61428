/*
 * Finds the earliest workable retirement age by trying one age after another for the household's
 * first person. Each try changes the age in a copy of the household, converts that to a plan input
 * and runs it; the first success rate at or above the target ends the search. An error at any age
 * discards the tries made so far.
 */
#include "fin_app/plan/retire_when.h"

#include <algorithm>
#include <utility>

#include "fin_app/app.h"
#include "fin_app/household/household.h"
#include "fin_app/plan/plan_input.h"
#include "fin_core/grain.h"
#include "fin_plan/params.h"
#include "fin_plan/plan_run.h"

namespace fin_app {
namespace {

constexpr double kLowestTarget = 0.5;
constexpr double kHighestTarget = 0.99;
constexpr std::int64_t kYoungestAge = 30;
constexpr std::int64_t kOldestAge = 75;

// Not-a-number counts as the lowest target, so the reply always names a target it used.
double clamped_target(double target) {
  if (!(target >= kLowestTarget)) return kLowestTarget;
  return std::min(target, kHighestTarget);
}

}  // namespace

std::expected<RetireWhen, std::string> App::retire_when(const Household& household,
                                                        fin_core::Day today, double target,
                                                        std::uint64_t runs) {
  // Must come first, since front() on an empty list is undefined.
  if (household.people.empty()) return std::unexpected("Add a person first.");
  const auto birth = fin_core::parse_day(household.people.front().birth_date);
  if (!birth) return std::unexpected("Enter a valid birth date.");

  RetireWhen result;
  result.target = clamped_target(target);
  result.current_age = household.people.front().retire_age;

  const std::int64_t age_today = fin_core::grain::whole_years_between(*birth, today);
  const fin_plan::params::Picks picks(household.picks.begin(), household.picks.end());
  Household trial = household;
  // Someone aged 52 today is tried at 52 to 75, at most 24 runs. Someone past 75 gets no tries and
  // no age, which is not an error.
  for (std::int64_t age = std::max(age_today, kYoungestAge); age <= kOldestAge; ++age) {
    trial.people.front().retire_age = static_cast<std::int32_t>(age);
    auto input = Household::to_plan_input(trial, today);
    if (!input) return std::unexpected(std::move(input).error());
    auto run = fin_plan::run_plan(*input, picks, runs);
    if (!run) return std::unexpected(std::move(run).error());
    // Recorded before the test, so the age that succeeds is also the last try.
    result.tries.push_back({static_cast<std::int32_t>(age), run->success_rate});
    // A rate that is not a number compares false and never meets the target.
    if (run->success_rate >= result.target) {
      result.age = static_cast<std::int32_t>(age);
      break;
    }
  }
  return result;
}

}  // namespace fin_app
