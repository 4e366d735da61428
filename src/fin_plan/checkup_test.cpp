/*
 * Tests investment_checkup on small hand-built lists: which input error wins, the targets for each
 * risk and age, then shares, fees and flags. The helpers holding and check supply defaults, so
 * each case spells out just what it is about. Many cases sit right on or beside a limit, and
 * moving a limit in the checkup should break them.
 */
#include "fin_plan/checkup.h"

#include <gtest/gtest.h>

#include <vector>

namespace fin_plan {
namespace {

using fin_core::Cents;
using Holdings = std::vector<Holding>;
using Flags = std::vector<CheckupFlag>;

Holding holding(const char* name, Cents value, Class asset_class, std::int64_t fee_bp = 0,
                bool single = false) {
  Holding h;
  h.name = name;
  h.value_cents = value;
  h.asset_class = asset_class;
  h.expense_bp = fee_bp;
  h.single_stock = single;
  return h;
}

Checkup check(const Holdings& holdings, Risk risk = Risk::moderate, std::int32_t age = 45) {
  // The error text is streamed only if the expectation fails, so error() is not called on a good
  // result. A failure then yields an empty Checkup, and the caller's own expectations still run.
  auto got = investment_checkup(holdings, risk, age);
  EXPECT_TRUE(got) << got.error();
  return got ? *got : Checkup{};
}

TEST(InvestmentCheckup, RefusedInOrder) {
  // Cases that break two rules pin the order of the checks: the value of -1 with a fee of 900
  // reports the negative, and so does the list whose first fee is too high but whose second is
  // negative.
  const struct {
    Holdings holdings;
    const char* error;
  } cases[] = {
      {{}, "Add at least one holding."},
      {{holding("A", -1, Class::stock, 900)}, "Values and fees cannot be negative."},
      {{holding("A", 10, Class::stock, 501), holding("B", 10, Class::stock, -1)},
       "Values and fees cannot be negative."},
      {{holding("A", 10, Class::stock, 501)}, "A fee above 5% a year looks like a typo."},
      {{holding("A", 0, Class::stock), holding("B", 0, Class::bond)},
       "The holdings add up to nothing."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(investment_checkup(c.holdings, Risk::moderate, 45).error(), c.error);
  // 500 basis points, exactly 5%, is the highest fee accepted.
  EXPECT_TRUE(
      investment_checkup(Holdings{holding("A", 10, Class::stock, 500)}, Risk::moderate, 45));
}

TEST(InvestmentCheckup, TargetsByRiskAndAge) {
  // Ages 59 and 60 straddle the first step, and 70 takes both, so moderate falls from 0.6 to 0.4.
  // Bonds are what remains of 0.95 after stock.
  const struct {
    Risk risk;
    std::int32_t age;
    double stock, bond;
  } cases[] = {
      {Risk::conservative, 75, 0.2, 0.75}, {Risk::aggressive, 59, 0.8, 0.15},
      {Risk::aggressive, 60, 0.7, 0.25},   {Risk::moderate, 70, 0.4, 0.55},
      {Risk::conservative, 70, 0.2, 0.75}, {Risk::moderate, 45, 0.6, 0.35},
  };
  // A single stock holding makes the stock share exactly 1 and the others 0, so the gap is 1 less
  // the target.
  const Holdings one = {holding("Fund", 1'000, Class::stock)};
  for (const auto& c : cases) {
    const Checkup got = check(one, c.risk, c.age);
    // The entries below are read by index, so a wrong size must stop the test.
    ASSERT_EQ(got.mix.size(), 4u);
    // The fractions are compared exactly. That works because the targets come from whole numbers
    // divided once, which gives the same double as the literal.
    EXPECT_EQ(got.mix[0], (MixTarget{Class::stock, 1.0, c.stock})) << c.age;
    EXPECT_EQ(got.mix[1], (MixTarget{Class::bond, 0.0, c.bond})) << c.age;
    EXPECT_EQ(got.mix[2], (MixTarget{Class::cash, 0.0, 0.05})) << c.age;
    EXPECT_EQ(got.mix[3], (MixTarget{Class::other, 0.0, 0.0})) << c.age;
    EXPECT_DOUBLE_EQ(got.stock_gap, 1.0 - c.stock) << c.age;
  }
}

TEST(InvestmentCheckup, MixFeesAndFlags) {
  // The values add up to 10,000, so shares can be read off directly: 500 is 5%.
  const Checkup got = check({holding("Index", 6'000, Class::stock, 4),
                             holding("Acme", 500, Class::stock, 0, true),  // exactly 5%: fine
                             holding("Bonds", 1'500, Class::bond, 76),
                             holding("Savings", 1'900, Class::cash),   // cash is never too big
                             holding("Art", 100, Class::other, 75)});  // 0.75% is not too high
  EXPECT_EQ(got.total_cents, 10'000);
  EXPECT_EQ(got.mix, (std::vector<MixTarget>{{Class::stock, 0.65, 0.6},
                                             {Class::bond, 0.15, 0.35},
                                             {Class::cash, 0.19, 0.05},
                                             {Class::other, 0.01, 0.0}}));
  EXPECT_DOUBLE_EQ(got.stock_gap, 0.65 - 0.6);
  // 2.4 + 11.4 + 0.75 cents a year.
  EXPECT_DOUBLE_EQ(got.weighted_fee, 14.55 / 10'000);
  EXPECT_EQ(got.yearly_fee_cents, 15);
  // 10,000 cents grow to about 26,533 at 5% and to about 25,807 at 5% less the fee of 0.1455%.
  EXPECT_EQ(got.fee_cost_20y_cents, 726);
  // Flags follow the order of the holdings, with size ahead of fee, so Bonds appears twice in a
  // row. Savings escapes at 19% because it is cash.
  EXPECT_EQ(got.flags, (Flags{{"Index", 0.6, "Above 10% of the portfolio in one holding"},
                              {"Bonds", 0.15, "Above 10% of the portfolio in one holding"},
                              {"Bonds", 0.15, "Fee of 0.76% a year is high"}}));

  // One cent past the 5% limit for a single stock, beside cash at almost 95% that must stay
  // unflagged.
  const Checkup stock =
      check({holding("Acme", 501, Class::stock, 0, true), holding("Rest", 9'499, Class::cash)});
  EXPECT_EQ(stock.flags,
            (Flags{{"Acme", 0.0501, "One company's stock above 5% of the portfolio"}}));

  // One holding worth everything: only its fee can stand out.
  const Checkup alone = check({holding("Only", 1'000, Class::stock, 125, true)});
  EXPECT_EQ(alone.flags, (Flags{{"Only", 1.0, "Fee of 1.25% a year is high"}}));

  // With no fee both growth figures are the same number, so the cost is exactly 0 and needs no
  // tolerance.
  const Checkup free = check({holding("A", 700, Class::stock), holding("B", 300, Class::bond)});
  EXPECT_EQ(free.weighted_fee, 0.0);
  EXPECT_EQ(free.yearly_fee_cents, 0);
  EXPECT_EQ(free.fee_cost_20y_cents, 0);
}

}  // namespace
}  // namespace fin_plan
