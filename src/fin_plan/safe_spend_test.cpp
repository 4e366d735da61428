/*
 * Checks the search for the highest safe yearly spending at two levels. The search tests replace
 * the plan runs with a recording judge, so the answer and the sequence of trials can both be
 * checked: spending 0 first, then the ceiling, then grid values. The later tests run real
 * simulated plans on one small plan and its variations, and rely on the fixed run count and seed
 * to get the same verdict when a trial is repeated.
 */
#include "fin_plan/safe_spend.h"

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <limits>
#include <optional>
#include <vector>

#include "fin_plan/plan_run.h"

namespace fin_plan {
namespace {

using namespace std::chrono;
using quickplan::kSpendingStep;
using quickplan::search_spending;

// A stand-in for the plan runs: spending up to `limit` meets the target; every spending tried
// is recorded, and the trial numbered `fail_at` (from 0) answers a parameter error.
struct Judge {
  Cents limit = 0;
  std::optional<std::size_t> fail_at;
  std::vector<Cents> tried;
  // The returned callable keeps a pointer to this Judge, so the Judge must stay alive and in place
  // while the search runs.
  quickplan::SpendingTrial trial() {
    return [this](Cents spending) -> std::expected<bool, ParamError> {
      tried.push_back(spending);
      // The spending is recorded before this check, so the failing trial counts too: with fail_at
      // 4 the error comes when tried holds five entries.
      if (fail_at && tried.size() == *fail_at + 1) {
        return std::unexpected(ParamError::no_option("real_return", "Wild"));
      }
      return spending <= limit;
    };
  }
};

TEST(SafeSpendSearch, EndsCeilingAndGrid) {
  constexpr Cents kMax = std::numeric_limits<Cents>::max();
  // Passing at spending 0 is not enough to be safe: with a limit of 9,999 the first grid step,
  // 10,000, fails, so the result is 0 with nothing_safe set. A limit of 1,234,567 comes down to
  // 1,230,000, while a ceiling that passes is kept unrounded.
  const struct {
    const char* name;
    Cents current, savings, limit;
    Cents ceiling;
    SafeSpend expected;  // target 0.9
  } cases[] = {
      {"fails with no spending", 1'000'000, 0, -1, 3'000'000, {0.9, 0, 1'000'000, true, false}},
      {"ceiling meets: kept exactly",
       1'234'567,
       0,
       5'000'000,
       3'703'701,
       {0.9, 3'703'701, 1'234'567, false, true}},
      {"a tenth of savings when larger",
       1'000'000,
       123'456'789,
       kMax,
       12'345'678,
       {0.9, 12'345'678, 1'000'000, false, true}},
      {"no spending, no savings", 0, 0, kMax, 10'000'000, {0.9, 10'000'000, 0, false, true}},
      {"nothing positive", -5, -1'000, kMax, 10'000'000, {0.9, 10'000'000, -5, false, true}},
      {"ceiling below one step fails", 3'000, 0, 5'000, 9'000, {0.9, 0, 3'000, true, false}},
      {"below the first step", 1'000'000, 0, 9'999, 3'000'000, {0.9, 0, 1'000'000, true, false}},
      {"a grid multiple",
       1'000'000,
       0,
       1'234'567,
       3'000'000,
       {0.9, 1'230'000, 1'000'000, false, false}},
      {"one step below the ceiling",
       1'000'000,
       0,
       2'999'999,
       3'000'000,
       {0.9, 2'990'000, 1'000'000, false, false}},
      {"absurd figures saturate",
       kMax,
       kMax,
       500'000'000'000'000'000,
       kMax,
       {0.9, 500'000'000'000'000'000, kMax, false, false}},
  };
  for (const auto& c : cases) {
    Judge judge{c.limit, std::nullopt, {}};
    const auto got = search_spending(c.current, c.savings, 0.9, judge.trial());
    ASSERT_TRUE(got.has_value()) << c.name;
    EXPECT_EQ(*got, c.expected) << c.name;
    EXPECT_EQ(quickplan::spending_ceiling(c.current, c.savings), c.ceiling) << c.name;
    ASSERT_FALSE(judge.tried.empty()) << c.name;
    EXPECT_EQ(judge.tried[0], 0) << c.name;
    // When spending nothing already fails, the search must stop without trying the ceiling.
    if (c.limit < 0) {
      EXPECT_EQ(judge.tried.size(), 1U) << c.name;
      continue;
    }
    ASSERT_GE(judge.tried.size(), 2U) << c.name;
    EXPECT_EQ(judge.tried[1], c.ceiling) << c.name;
    // Only the ceiling may lie off the grid. A ceiling of 3,000,000 is 300 steps, whose bit_width
    // is 9, so the bound below allows 12 trials.
    for (std::size_t k = 2; k < judge.tried.size(); ++k) {
      EXPECT_EQ(judge.tried[k] % kSpendingStep, 0) << c.name;
      EXPECT_LE(judge.tried[k], c.ceiling) << c.name;
    }
    // About log2(ceiling / step) + 2 trials.
    EXPECT_LE(judge.tried.size(),
              2U + 1U + std::bit_width(static_cast<std::uint64_t>(c.ceiling / kSpendingStep)))
        << c.name;
  }
}

TEST(SafeSpendSearch, TheFirstErrorEndsIt) {
  // The positions hit each phase: spending 0, the ceiling, and the third bisection step, which is
  // reached because the ceiling of 3,000,000 is above the limit.
  for (const std::size_t at : {0U, 1U, 4U}) {
    Judge judge{1'234'567, at, {}};
    const auto got = search_spending(1'000'000, 0, 0.9, judge.trial());
    ASSERT_FALSE(got.has_value()) << at;
    EXPECT_EQ(got.error(), ParamError::no_option("real_return", "Wild")) << at;
    EXPECT_EQ(judge.tried.size(), at + 1) << at;
  }
}

// Eighty-five, Roth money only, to age 90: six rows a run.
PlanInput short_plan() {
  PlanInput in;
  in.start_year = 2026;
  in.people = {{"p0", "P", fin_core::Day{year{1941}, month{6}, day{1}}, false}};
  in.state = "TX";
  in.roth_cents = 20'000'000;
  // Six years at this spending take 24,000,000, more than the 20,000,000 saved, so the search has
  // to answer below it.
  in.spending_cents = 4'000'000;
  return in;
}
const params::Picks kToNinety = {{"horizon_age", "Age 90"}};

TEST(SafeSpend, HighestGridSpendingThatMeetsTheTarget) {
  const PlanInput in = short_plan();
  const auto got = safe_spend(in, kToNinety, 0.9);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->target, 0.9);
  EXPECT_EQ(got->current_cents, 4'000'000);
  EXPECT_FALSE(got->nothing_safe);
  EXPECT_FALSE(got->capped);
  EXPECT_EQ(got->spending_cents % kSpendingStep, 0);
  // Money for about six years of 3,300,000 with some room.
  EXPECT_GT(got->spending_cents, 2'000'000);
  EXPECT_LT(got->spending_cents, 4'000'000);

  const params::Params table = params::default_params();
  // Repeats a single trial with the 300 runs and the seed that safe_spend uses; other values could
  // move the edge checked below.
  const auto meets = [&](Cents spending) {
    return quickplan::meets_target(in, table, kToNinety, 300, kPlanSeed, 0.9, spending).value();
  };
  EXPECT_TRUE(meets(got->spending_cents));
  EXPECT_FALSE(meets(got->spending_cents + kSpendingStep));
  // The trial is judged on the copy's spending: the input's own fails the target.
  EXPECT_FALSE(meets(in.spending_cents));
}

TEST(SafeSpend, TargetClampedEndsAndErrors) {
  const PlanInput in = short_plan();
  // 0.3 is raised to 0.5 before the search, so the two results agree in every field, the reported
  // target included.
  const auto low = safe_spend(in, kToNinety, 0.3);
  const auto at_half = safe_spend(in, kToNinety, 0.5);
  ASSERT_TRUE(low.has_value());
  EXPECT_EQ(low->target, 0.5);
  EXPECT_EQ(*low, *at_half);
  const auto high = safe_spend(in, kToNinety, 1.0);
  ASSERT_TRUE(high.has_value());
  EXPECT_EQ(high->target, 0.99);
  EXPECT_LE(high->spending_cents, low->spending_cents);

  // A cost in the second year that no saving covers: not even spending nothing is safe.
  PlanInput broke = in;
  broke.yearly_costs = {{1'000'000'000, 2027}};
  const auto none = safe_spend(broke, kToNinety, 0.9);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, (SafeSpend{0.9, 0, 4'000'000, true, false}));

  // Savings far beyond any spending: the ceiling, a tenth of them, is reported as it is.
  PlanInput rich = in;
  // A tenth is 1,000,001,234 after truncation, far above three times the current spending
  // (12,000,000), and it is not a multiple of the grid step.
  rich.roth_cents = 10'000'012'345;
  const auto capped = safe_spend(rich, kToNinety, 0.9);
  ASSERT_TRUE(capped.has_value());
  EXPECT_EQ(*capped, (SafeSpend{0.9, 1'000'001'234, 4'000'000, false, true}));

  const auto bad = safe_spend(in, {{"real_return", "Wild"}}, 0.9);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "parameter 'real_return' has no option 'Wild'");
}

}  // namespace
}  // namespace fin_plan
