#include "fin_plan/explorers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "fin_plan/plan_run.h"

namespace fin_plan {
namespace {

using namespace std::chrono;

fin_core::Day born(int y) {
  return fin_core::Day{year{y}, January, day{15}};
}

TEST(LegacyCents, PreTaxMoneyAtSeventyEightPercent) {
  constexpr Cents kMax = std::numeric_limits<Cents>::max();
  const struct {
    Cents cash, taxable, traditional, roth, expected;
  } cases[] = {
      {100, 200, 1'000, 300, 1'380}, {0, 0, 5, 0, 4},  // 3.9 rounds up
      {0, 0, 1'000'050, 0, 780'039}, {kMax, 0, 1'000, 0, kMax}, {kMax, kMax, kMax, kMax, kMax},
  };
  for (const auto& c : cases) {
    Projection p;
    p.cash_cents = c.cash;
    p.taxable_cents = c.taxable;
    p.traditional_cents = c.traditional;
    p.roth_cents = c.roth;
    EXPECT_EQ(legacy_cents(p), c.expected) << c.traditional;
  }
}

ClaimOption claim_row(std::int32_t age, std::vector<Cents> annual) {
  ClaimOption row;
  row.claim_age = age;
  row.annual_cents = std::move(annual);
  return row;
}

TEST(BreakEvenAge, FirstClaimOnlyAndAbsentWhenItCannotCatchUp) {
  const std::vector<ClaimOption> rows = {claim_row(62, {1'680'000, 5}),
                                         claim_row(67, {2'400'000, 9'999'999}),
                                         claim_row(68, {2'400'000, 1}), claim_row(69, {2'300'000})};
  const auto at = quickplan::break_even_age(rows, 62, 67);
  EXPECT_EQ(at.earlier, 62);
  EXPECT_EQ(at.later, 67);
  ASSERT_TRUE(at.age.has_value());
  // (67 x 2,400,000 - 62 x 1,680,000) / 720,000.
  EXPECT_NEAR(*at.age, 78.6667, 1e-4);
  EXPECT_FALSE(quickplan::break_even_age(rows, 67, 68).age.has_value());  // equal benefits
  EXPECT_FALSE(quickplan::break_even_age(rows, 67, 69).age.has_value());  // a smaller one
  EXPECT_FALSE(quickplan::break_even_age(rows, 62, 70).age.has_value());  // no later row
  EXPECT_FALSE(quickplan::break_even_age(rows, 61, 67).age.has_value());  // no earlier row
}

// Sixty-six and seventy in a state without income tax, living on Roth money and two claims of
// 2,400,000 at full retirement age; planned to 90 so a run is 25 rows.
PlanInput couple_with_claims() {
  PlanInput in;
  in.start_year = 2026;
  in.people = {{"p0", "A", born(1960), false}, {"p1", "B", born(1956), false}};
  in.filing = FilingStatus::married_joint;
  in.state = "TX";
  in.roth_cents = 60'000'000;
  in.spending_cents = 6'000'000;
  in.claims = {{0, 2'400'000, 67}, {1, 2'400'000, 67}};
  return in;
}
const params::Picks kToNinety = {{"horizon_age", "Age 90"}};

TEST(SsExplore, NineClaimAgesAndThreeBreakEvens) {
  const auto got = quickplan::ss_explore(couple_with_claims(), kToNinety);
  ASSERT_TRUE(got.has_value()) << got.error();
  ASSERT_EQ(got->rows.size(), 9U);
  for (std::size_t k = 0; k < 9; ++k) {
    const ClaimOption& row = got->rows[k];
    EXPECT_EQ(row.claim_age, 62 + static_cast<std::int32_t>(k));
    EXPECT_EQ(row.annual_cents.size(), 2U);
    EXPECT_GE(row.success_rate, 0.0);
    EXPECT_LE(row.success_rate, 1.0);
  }
  // Born 1960 (full age 67): 30% less at 62, 24% more at 70. Born 1956 (66 and 4 months):
  // 26.67% less at 62.
  EXPECT_EQ(got->rows[0].annual_cents, (std::vector<Cents>{1'680'000, 1'760'000}));
  EXPECT_EQ(got->rows[5].annual_cents[0], 2'400'000);
  EXPECT_EQ(got->rows[8].annual_cents[0], 2'976'000);
  // Both are past 62 already, so a claim at 62 pays in full in every one of the 25 years: the
  // explored age was not replaced by the assumption's 67.
  EXPECT_EQ(got->rows[0].lifetime_cents, (1'680'000 + 1'760'000) * 25);
  // Planned to 90, past every break-even: claiming at 70 pays more over the plan and leaves more
  // behind on the same markets.
  EXPECT_GT(got->rows[8].lifetime_cents, got->rows[0].lifetime_cents);
  EXPECT_GT(got->rows[8].legacy_cents, got->rows[0].legacy_cents);

  ASSERT_EQ(got->break_evens.size(), 3U);
  const struct {
    std::int32_t earlier, later;
    double age;
  } pairs[] = {{62, 67, 78.6667}, {67, 70, 82.5}, {62, 70, 80.3704}};
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(got->break_evens[k].earlier, pairs[k].earlier);
    EXPECT_EQ(got->break_evens[k].later, pairs[k].later);
    ASSERT_TRUE(got->break_evens[k].age.has_value());
    EXPECT_NEAR(*got->break_evens[k].age, pairs[k].age, 1e-4);
  }
}

TEST(SsExplore, ErrorsBeforeAnyRow) {
  PlanInput none = couple_with_claims();
  none.claims.clear();
  const auto no_claim = quickplan::ss_explore(none, kToNinety);
  ASSERT_FALSE(no_claim.has_value());
  EXPECT_EQ(no_claim.error(), "Add a Social Security amount for someone first.");

  const auto bad = quickplan::ss_explore(couple_with_claims(), {{"real_return", "Wild"}});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "parameter 'real_return' has no option 'Wild'");
}

// Eighty-eight with pre-tax money, a claim and a conversion plan of their own.
PlanInput retiree() {
  PlanInput in;
  in.start_year = 2026;
  in.people = {{"p0", "P", born(1938), false}};
  in.state = "TX";
  in.cash_cents = 1'000'000;
  in.traditional_cents = 60'000'000;
  in.roth_cents = 5'000'000;
  in.spending_cents = 5'000'000;
  in.claims = {{0, 2'000'000, 67}};
  in.conversion = ConversionPlan{ConversionKind::amount, 1'000'000, 0.0, 2026, 2040};
  return in;
}

TEST(RothExplore, EveryChoiceInOrderWithTheStopAgeHeld) {
  const PlanInput in = retiree();
  const auto at90 = roth_explore(in, {}, 90);
  ASSERT_TRUE(at90.has_value()) << at90.error();
  ASSERT_EQ(at90->size(), 5U);
  const auto targets = roth::fill_targets(in, 90);
  for (std::size_t k = 0; k < 5; ++k) EXPECT_EQ((*at90)[k].label, targets[k].label);
  // "No conversions" removes the plan's own.
  EXPECT_EQ((*at90)[0].converted_cents, 0);
  EXPECT_GT((*at90)[1].converted_cents, 0);
  EXPECT_GT((*at90)[3].converted_cents, (*at90)[1].converted_cents);
  for (const RothOption& row : *at90) {
    EXPECT_GT(row.lifetime_tax_cents, 0) << row.label;
    EXPECT_GT(row.legacy_cents, 0) << row.label;
  }

  // Held to 90: 95 converts through the same last year, though the window to 95 would convert
  // in more years.
  EXPECT_EQ(roth_explore(in, {}, 95), at90);
  const auto to95 = quickplan::roth_option(in, params::default_params(), {}, 200, kPlanSeed,
                                           roth::fill_targets(in, 95)[1]);
  ASSERT_TRUE(to95.has_value());
  EXPECT_GT(to95->converted_cents, (*at90)[1].converted_cents);

  const auto bad = roth_explore(in, {{"real_return", "Wild"}}, 90);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "parameter 'real_return' has no option 'Wild'");
}

TEST(RothExplore, StopAgeBelowFiftyIsFifty) {
  // Forty-seven: a stop age of 50 leaves three years of conversions, 40 would leave none.
  PlanInput in = retiree();
  in.people = {{"p0", "P", born(1979), false}};
  const auto at40 = roth_explore(in, kToNinety, 40);
  ASSERT_TRUE(at40.has_value());
  EXPECT_EQ(at40, roth_explore(in, kToNinety, 50));
  EXPECT_GT((*at40)[1].converted_cents, 0);
}

TaxPlanRow row(const char* order, const char* conversion, Cents tax, Cents legacy, double rate,
               bool current = false) {
  return {order, conversion, tax, legacy, rate, current};
}

TEST(TaxPlanSearch, KeepNearCurrentAndRank) {
  std::vector<TaxPlanRow> rows = {
      row("standard", "a", 10, 100, 0.78),           row("standard", "b", 10, 100, 0.779),
      row("standard", "c", 10, 100, 0.80, true),     row("traditional_first", "a", 10, 100, 0.95),
      row("roth_first", "a", 10, 100, std::nan("")),
  };
  quickplan::keep_near_current(rows, 0.80);
  ASSERT_EQ(rows.size(), 3U);
  EXPECT_EQ(rows[0].success_rate, 0.78);
  EXPECT_TRUE(rows[1].current);
  EXPECT_EQ(rows[2].success_rate, 0.95);

  // Rates are counts over runs: exactly two points below is kept, even where the subtraction
  // lands a hair above in binary.
  std::vector<TaxPlanRow> counts = {row("standard", "a", 0, 0, 18.0 / 100.0),
                                    row("standard", "b", 0, 0, 3.0 / 100.0)};
  quickplan::keep_near_current(counts, 20.0 / 100.0);
  EXPECT_EQ(counts.size(), 1U);
  std::vector<TaxPlanRow> low = {row("standard", "b", 0, 0, 3.0 / 100.0)};
  quickplan::keep_near_current(low, 5.0 / 100.0);
  EXPECT_EQ(low.size(), 1U);
  // Not a number as the current rate: only the current row stays.
  std::vector<TaxPlanRow> nan_current = {row("standard", "a", 0, 0, 0.5),
                                         row("standard", "b", 0, 0, std::nan(""), true)};
  quickplan::keep_near_current(nan_current, std::nan(""));
  ASSERT_EQ(nan_current.size(), 1U);
  EXPECT_TRUE(nan_current[0].current);

  std::vector<TaxPlanRow> ranked = {
      row("standard", "x", 50, 100, 0.9),   row("traditional_first", "x", 40, 100, 0.9),
      row("roth_first", "x", 40, 100, 0.9), row("blended", "x", 10, 90, 0.9),
      row("standard", "y", 99, 200, 0.9),   row("roth_first", "y", 40, 100, 0.9),
  };
  tax_plan_order(ranked);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"standard", "y"},   {"traditional_first", "x"}, {"roth_first", "x"},
      {"roth_first", "y"}, {"standard", "x"},          {"blended", "x"}};
  ASSERT_EQ(ranked.size(), expected.size());
  for (std::size_t k = 0; k < ranked.size(); ++k) {
    EXPECT_EQ(ranked[k].withdrawal_order, expected[k].first) << k;
    EXPECT_EQ(ranked[k].conversion, expected[k].second) << k;
  }
}

TEST(TaxPlanSearch, EveryOrderWithEveryChoice) {
  PlanInput in = retiree();
  in.withdrawal_order = WithdrawalOrder::roth_first;
  // Spending that some combinations carry less well than the household's own.
  in.spending_cents = 9'000'000;
  const auto got = tax_plan_search(in, {}, 90);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(got->tried, 20U);
  ASSERT_FALSE(got->rows.empty());
  EXPECT_LT(got->rows.size(), 20U);

  std::size_t current = 0;
  double current_rate = 0.0;
  for (const TaxPlanRow& r : got->rows) {
    if (!r.current) continue;
    ++current;
    current_rate = r.success_rate;
    EXPECT_EQ(r.withdrawal_order, "roth_first");
    EXPECT_EQ(r.conversion, "No conversions");
  }
  EXPECT_EQ(current, 1U);
  // Where a row was made: order by order, choice by choice.
  const auto targets = roth::fill_targets(in, 90);
  const auto made = [&](const TaxPlanRow& r) {
    const auto order = withdrawal_order_from_text(r.withdrawal_order);
    const auto target = std::ranges::find(targets, r.conversion, &RothTarget::label);
    EXPECT_TRUE(order.has_value()) << r.withdrawal_order;
    EXPECT_NE(target, targets.end()) << r.conversion;
    return static_cast<std::size_t>(*order) * targets.size() +
           static_cast<std::size_t>(target - targets.begin());
  };
  for (std::size_t k = 0; k < got->rows.size(); ++k) {
    const TaxPlanRow& r = got->rows[k];
    EXPECT_TRUE(r.current || r.success_rate >= current_rate - 0.02) << k;
    if (k == 0) continue;
    const TaxPlanRow& before = got->rows[k - 1];
    if (before.legacy_cents != r.legacy_cents) {
      EXPECT_GT(before.legacy_cents, r.legacy_cents) << k;
    } else if (before.lifetime_tax_cents != r.lifetime_tax_cents) {
      EXPECT_LT(before.lifetime_tax_cents, r.lifetime_tax_cents) << k;
    } else {
      EXPECT_LT(made(before), made(r)) << k;
    }
  }
  // A row is the Roth explorer's figures for its order and choice, at 100 runs.
  const auto option =
      quickplan::roth_option(in, params::default_params(), {}, 100, kPlanSeed, targets[1]);
  ASSERT_TRUE(option.has_value());
  const auto found = std::ranges::find_if(got->rows, [](const TaxPlanRow& r) {
    return r.withdrawal_order == "roth_first" && r.conversion == "Fill the 12% bracket";
  });
  ASSERT_NE(found, got->rows.end());
  EXPECT_EQ(found->legacy_cents, option->legacy_cents);
  EXPECT_EQ(found->lifetime_tax_cents, option->lifetime_tax_cents);
  EXPECT_EQ(found->success_rate, option->success_rate);
  EXPECT_FALSE(found->current);

  const auto bad = tax_plan_search(in, {{"real_return", "Wild"}}, 90);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "parameter 'real_return' has no option 'Wild'");
}

}  // namespace
}  // namespace fin_plan
