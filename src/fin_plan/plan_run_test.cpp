/*
 * Checks a whole plan run against the layers beneath it: run_plan is compared field by field with
 * run_normal_plan and project_at_rate for the same input, run count and seed, so a figure altered
 * on the way up fails here. plan() gives the base household that the run tests change as they
 * need. The estate figures are tested apart, by handing legacy_view bare balances.
 */
#include "fin_plan/plan_run.h"

#include <gtest/gtest.h>

#include <chrono>

#include "fin_plan/projection/projection.h"

namespace fin_plan {
namespace {

using namespace std::chrono;

// A 60-year-old in a state without income tax, drawing from Roth money.
PlanInput plan() {
  // Turning 60 in 2026 with a horizon of 95 gives 36 yearly rows. Savings are $800,000 and
  // spending is $40,000 a year, a first draw of 5 percent.
  PlanInput in;
  in.start_year = 2026;
  in.horizon_age = 95;
  in.people = {{"p0", "P", fin_core::Day{year{1966}, month{6}, day{1}}, false}};
  in.state = "TX";
  in.roth_cents = 80'000'000;
  in.spending_cents = 4'000'000;
  return in;
}

TEST(RunPlan, RunsClampedSeedFixedAndRepeatable) {
  const PlanInput in = plan();
  // Counts under 10 are raised to 10, and 10 itself passes unchanged; 5001 below tests the upper
  // end by one.
  for (const std::uint64_t asked : {0ULL, 1ULL, 10ULL}) {
    const auto r = run_plan(in, {}, asked);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->runs, 10U) << asked;
  }
  const auto big = run_plan(in, {}, 5001);
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(big->runs, 5000U);
  EXPECT_EQ(big->seed, 20260101U);

  const auto a = run_plan(in, {}, 200);
  const auto b = run_plan(in, {}, 200);
  ASSERT_TRUE(a.has_value());
  // Whole results are compared, so random draws that depended on an earlier call would show here.
  EXPECT_EQ(*a, *b);

  // The figures are those of the lower layer with the defaults, the clamped count and the seed.
  const auto normal = run_normal_plan(in, params::default_params(), {}, 200, 20260101, true);
  ASSERT_TRUE(normal.has_value());
  EXPECT_EQ(a->success_rate, normal->monte_carlo.success_rate);
  EXPECT_EQ(a->p50_cents, normal->monte_carlo.p50_cents);
  EXPECT_EQ(a->histogram, normal->monte_carlo.histogram);
  EXPECT_EQ(a->real_return, 0.04);
  EXPECT_EQ(a->volatility, 0.11);
  EXPECT_EQ(a->horizon_age, 95);
  EXPECT_EQ(a->ss_claim_age, 67);
  EXPECT_EQ(normal->average, projection::project_at_rate(
                                 params::apply_picks(in, params::default_params(), {})->input,
                                 0.04));
  // Asserted rather than expected, because the loop below indexes three lists with one `k`.
  ASSERT_EQ(a->years.size(), normal->average.years.size());
  ASSERT_EQ(a->years.size(), normal->monte_carlo.year_bands.size());
  for (std::size_t k = 0; k < a->years.size(); ++k) {
    const ProjectionYear& row = normal->average.years[k];
    EXPECT_EQ(a->years[k].year, row.year);
    EXPECT_EQ(a->years[k].balance_cents, row.balance_cents);
    EXPECT_EQ(a->years[k].withdrawals_cents, row.withdrawals_cents);
    EXPECT_EQ(a->years[k].p10_cents, normal->monte_carlo.year_bands[k].p10_cents);
    EXPECT_EQ(a->years[k].p90_cents, normal->monte_carlo.year_bands[k].p90_cents);
  }
  // A Projection holds a flag and a year, the run result an optional year, so the two forms are
  // compared case by case.
  if (normal->average.depleted) {
    EXPECT_EQ(a->depleted_year, normal->average.depleted_year);
  } else {
    EXPECT_FALSE(a->depleted_year.has_value());
  }
  EXPECT_FALSE(a->alerts.empty());
}

TEST(RunPlan, PicksChangeTheRunAndBadPicksGiveOnlyTheText) {
  const PlanInput in = plan();
  // Each pick is a key and an option label. "Age 90" replaces the horizon of 95 from plan(), so
  // the table must end at age 90.
  const auto picked = run_plan(in, {{"real_return", "Cautious"}, {"horizon_age", "Age 90"}}, 10);
  ASSERT_TRUE(picked.has_value());
  EXPECT_EQ(picked->real_return, 0.02);
  EXPECT_EQ(picked->years.back().age, 90);

  // A pick of a key the table does not have is refused, not passed over.
  EXPECT_EQ(run_plan(in, {{"nonsense", "x"}}, 10).error(), "unknown parameter 'nonsense'");
  const auto no_option = run_plan(in, {{"real_return", "Wild"}}, 10);
  ASSERT_FALSE(no_option.has_value());
  EXPECT_EQ(no_option.error(), "parameter 'real_return' has no option 'Wild'");
}

TEST(LegacyView, EstateTaxAndHeirs) {
  struct Case {
    FilingStatus filing;
    Cents cash;
    Cents traditional;
    // In the 10 million case the kept pre-tax balance is 0.84 x 1'000'000'000 = 840'000'000. The
    // fourth figure is a tenth of that, the fifth 24 percent of it, and the last is 2'500'000'000
    // - 400'000'000 - 201'600'000 = 1'898'400'000.
    LegacyView expected;
  } cases[] = {
      // At the exemption: no tax.
      {FilingStatus::single, 1'500'000'000, 0, {1'500'000'000, 1'500'000'000, 0, 0, 0, 1'500'000'000}},
      // 10 million over at 40%: kept share 0.84 of the pre-tax balance.
      {FilingStatus::single, 1'500'000'000, 1'000'000'000,
       {2'500'000'000, 1'500'000'000, 400'000'000, 84'000'000, 201'600'000, 1'898'400'000}},
      {FilingStatus::married_joint, 1'500'000'000, 1'000'000'000,
       {2'500'000'000, 3'000'000'000, 0, 100'000'000, 240'000'000, 2'260'000'000}},
      {FilingStatus::head_of_household, 1'500'000'000, 1'000'000'000,
       {2'500'000'000, 1'500'000'000, 400'000'000, 84'000'000, 201'600'000, 1'898'400'000}},
      // Gross 0 or below: nothing kept back, the pre-tax balance is inherited whole.
      {FilingStatus::single, -1'000, 1'000, {0, 1'500'000'000, 0, 100, 240, -240}},
      {FilingStatus::single, -5'000, 1'005, {-3'995, 1'500'000'000, 0, 100, 241, -4'236}},
  };
  for (const Case& c : cases) {
    // Only two balances are set, so the expected gross is their sum: -5'000 + 1'005 = -3'995 in
    // the last case.
    Projection p;
    p.cash_cents = c.cash;
    p.traditional_cents = c.traditional;
    PlanInput in;
    in.filing = c.filing;
    EXPECT_EQ(legacy_view(in, p), c.expected) << c.cash << " " << c.traditional;
  }
}

TEST(RunPlan, ReadsTheReceivedInputForLimitsAndLegacy) {
  PlanInput in = plan();
  // The joint exemption expected below is twice the single 1'500'000'000, although the plan lists
  // one person: the filing status decides it.
  in.filing = FilingStatus::married_joint;
  IncomePiece side;
  side.label = "Side work";
  side.amount_cents = 2'000'000;
  side.first_year = 2026;
  side.last_year = 2027;
  side.self_employed = true;
  in.income = {side};
  const auto r = run_plan(in, {}, 10);
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->self_employed_limits.size(), 1U);
  EXPECT_EQ(r->self_employed_limits[0].label, "Side work");
  EXPECT_EQ(r->legacy.exemption_cents, 3'000'000'000);
  // Every milestone sits on a row of the year table with that row's age.
  for (const Milestone& m : r->milestones) {
    // The row is looked up by year and must exist before its age is read.
    const auto row = std::find_if(r->years.begin(), r->years.end(),
                                  [&](const PlanYear& y) { return y.year == m.year; });
    ASSERT_NE(row, r->years.end()) << m.key;
    EXPECT_EQ(row->age, m.age) << m.key;
  }
}

}  // namespace
}  // namespace fin_plan
