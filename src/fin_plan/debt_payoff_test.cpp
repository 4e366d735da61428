/*
 * Checks payoff_plan on small debt lists whose months and cents can be followed by hand.
 * Successful plans go through run, which unwraps the result, while the refusal test calls
 * payoff_plan itself to read the error. The cases cover both payoff strategies, plans that stop
 * unfinished, tie-breaking, the sort of the result and the order of the input checks. Amounts are
 * cents and rates are basis points, so 2000 means 20% a year.
 */
#include "fin_plan/debt_payoff.h"

#include <gtest/gtest.h>

#include <vector>

namespace fin_plan::debt {
namespace {

using Order = std::vector<PaidOffDebt>;

// A refusal is recorded as a failure without ending the test; the empty plan returned then has
// feasible false, so later expectations fail instead of reading a missing value.
PayoffPlan run(const std::vector<PayoffDebt>& debts, Cents extra, bool snowball = false) {
  auto plan = payoff_plan(debts, extra, snowball);
  EXPECT_TRUE(plan) << plan.error().text();
  return plan ? *plan : PayoffPlan{};
}

// The minimums add up to 7,500 a month, so an extra 10,000 makes the fixed budget 17,500.
const std::vector<PayoffDebt> kCardAndCar = {{"Card", 100000, 2000, 5000},
                                             {"Car", 50000, 1000, 2500}};

TEST(DebtPayoff, AvalancheSnowballAndMinimumsOnly) {
  const struct {
    const char* what;
    Cents extra;
    bool snowball;
    std::uint32_t months;
    Cents interest;
    Order order;
  } cases[] = {
      {"avalanche", 10000, false, 10, 9922, {{"Card", 8}, {"Car", 10}}},
      {"snowball", 10000, true, 10, 12018, {{"Car", 5}, {"Card", 10}}},
      {"minimums only", 0, false, 24, 27499, {{"Car", 22}, {"Card", 24}}},
  };
  for (const auto& c : cases) {
    const PayoffPlan plan = run(kCardAndCar, c.extra, c.snowball);
    EXPECT_TRUE(plan.feasible) << c.what;
    EXPECT_EQ(plan.months, c.months) << c.what;
    EXPECT_EQ(plan.total_interest_cents, c.interest) << c.what;
    // Paid equals the 150,000 borrowed plus interest only if the last payment is cut to what is
    // still owed. Avalanche pays 159,922, which is nine full budgets of 17,500 and a smaller
    // tenth.
    EXPECT_EQ(plan.total_paid_cents, 150000 + c.interest) << c.what;
    EXPECT_EQ(plan.order, c.order) << c.what;
  }
}

TEST(DebtPayoff, PlansThatCannotFinish) {
  // 2,000 of interest a month against a 1,000 minimum: stopped at 600 months.
  const PayoffPlan slow = run({{"Loan", 100000, 2400, 1000}}, 0);
  EXPECT_FALSE(slow.feasible);
  EXPECT_EQ(slow.months, 600u);
  EXPECT_TRUE(slow.order.empty());
  // Every one of the 600 minimums counts as paid although the balance keeps growing.
  EXPECT_EQ(slow.total_paid_cents, 600 * 1000);

  // Past 1,000,000,000,000 cents the run stops in that month, before any payment.
  const PayoffPlan runaway = run({{"Huge", 999999999999, 2400, 0}, {"Small", 100, 0, 100}}, 0);
  EXPECT_FALSE(runaway.feasible);
  EXPECT_EQ(runaway.months, 1u);
  EXPECT_EQ(runaway.total_interest_cents, 20000000000);
  EXPECT_EQ(runaway.total_paid_cents, 0);
  EXPECT_TRUE(runaway.order.empty());

  // The largest balance and rate: the interest saturates instead of overflowing.
  const PayoffPlan most = run({{"Max", INT64_MAX, INT64_MAX, 0}}, 0);
  EXPECT_EQ(most.months, 1u);
  EXPECT_EQ(most.total_interest_cents, INT64_MAX);
}

TEST(DebtPayoff, ZeroBalanceIsPaidAtMonthZeroAndKeepsItsMinimum) {
  // Loan has no minimum of its own and the extra is 0, so the 5,000 a month that clears it in two
  // months comes from the finished debt.
  const PayoffPlan plan = run({{"Loan", 10000, 0, 0}, {"Done", 0, 0, 5000}}, 0);
  EXPECT_TRUE(plan.feasible);
  EXPECT_EQ(plan.months, 2u);
  EXPECT_EQ(plan.order, (Order{{"Done", 0}, {"Loan", 2}}));
}

TEST(DebtPayoff, TargetTies) {
  // Avalanche at an equal rate: the smaller balance first.
  const PayoffPlan smaller = run({{"A", 50000, 1000, 0}, {"B", 30000, 1000, 0}}, 10000);
  EXPECT_EQ(smaller.order, (Order{{"B", 4}, {"A", 9}}));
  // A complete tie: the earlier debt, whatever its name.
  const PayoffPlan earlier = run({{"Z", 20000, 0, 0}, {"A", 20000, 0, 0}}, 10000);
  EXPECT_EQ(earlier.order, (Order{{"Z", 2}, {"A", 4}}));
  const PayoffPlan earlier_snowball = run({{"Z", 20000, 0, 0}, {"A", 20000, 0, 0}}, 10000, true);
  EXPECT_EQ(earlier_snowball.order, earlier.order);
  // Snowball at an equal balance (both 30,000 after the month's interest): the higher rate.
  const PayoffPlan higher = run({{"Z", 30000, 0, 0}, {"A", 29752, 1000, 0}}, 10000, true);
  EXPECT_EQ(higher.order, (Order{{"A", 4}, {"Z", 7}}));
}

TEST(DebtPayoff, SameMonthByNameInByteOrder) {
  // The input is in reverse of the expected order. Upper case sorts before lower case by byte
  // value, and a prefix sorts before the longer name.
  const PayoffPlan plan =
      run({{"ab", 1000, 0, 1000}, {"a", 1000, 0, 1000}, {"B", 1000, 0, 1000}}, 0);
  EXPECT_EQ(plan.order, (Order{{"B", 1}, {"a", 1}, {"ab", 1}}));
}

TEST(DebtPayoff, EmptyList) {
  // With nothing owed the plan counts as feasible, and the extra 500 is not spent.
  const PayoffPlan plan = run({}, 500);
  EXPECT_TRUE(plan.feasible);
  EXPECT_EQ(plan.months, 0u);
  EXPECT_EQ(plan.total_interest_cents, 0);
  EXPECT_EQ(plan.total_paid_cents, 0);
  EXPECT_TRUE(plan.order.empty());
}

TEST(DebtPayoff, Refusals) {
  // Two debts are invalid, and the first in list order is the one named. With an extra of -1 as
  // well, the extra payment is reported before any debt.
  const std::vector<PayoffDebt> negative = {
      {"Fine", 100, 0, 0}, {"Card", 100, -1, 0}, {"Car", -1, 0, 0}};
  EXPECT_EQ(payoff_plan(negative, -1, false).error().text(),
            "The extra payment can't be negative.");
  EXPECT_EQ(payoff_plan(negative, 0, false).error().text(),
            "Card has a negative balance, rate or minimum payment.");
  const std::vector<PayoffDebt> minimum = {{"Store", 100, 0, -5}};
  EXPECT_EQ(payoff_plan(minimum, 0, true).error(),
            (PayoffError{PayoffError::Kind::negative_debt, "Store"}));
}

}  // namespace
}  // namespace fin_plan::debt
