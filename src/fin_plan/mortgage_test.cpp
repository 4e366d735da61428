#include "fin_plan/mortgage.h"

#include <gtest/gtest.h>

namespace fin_plan {
namespace {

TEST(Mortgage, BalanceAfter) {
  const struct {
    Cents balance;
    double rate;
    std::int32_t left;
    std::int32_t passed;
    Cents owed;
  } cases[] = {
      {30000000, 0.06, 30, 10, 25105743},  // the payment is 179,865
      {30000000, 0.06, 30, 0, 30000000},  {30000000, 0.06, 30, 30, 0},
      {30000000, 0.06, 30, 31, 0},        {12000000, 0.0, 10, 4, 7200000},  // 100,000 a month
      {12000000, -0.01, 10, 4, 7200000},  {-500, 0.06, 10, 1, 0},
      {30000000, 1e300, 30, 10, 0},  // overflows to not-a-number
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mortgage_balance_after(c.balance, c.rate, c.left, c.passed), c.owed)
        << c.balance << " " << c.rate << " " << c.left << " " << c.passed;
  }
}

TEST(Mortgage, OffsetPayoff) {
  const struct {
    const char* what;
    Cents balance;
    double rate;
    Cents offset;
    OffsetPayoff result;
  } cases[] = {
      // The rounded-down payment leaves a little for a 361st month.
      {"no offset", 30000000, 0.06, 0, {361, 34751559}},
      {"a negative offset counts as 0", 30000000, 0.06, -5, {361, 34751559}},
      {"a third offset", 30000000, 0.06, 10000000, {219, 9278388}},
      // No interest: 166 payments of 179,865 and the rest in the 167th month.
      {"offset equal to the balance", 30000000, 0.06, 30000000, {167, 0}},
      {"offset above the balance", 30000000, 0.06, 40000000, {167, 0}},
      {"rate 0", 36000000, 0.0, 0, {360, 0}},
      {"rate 0, a payment rounded down", 12000000, 0.0, 0, {361, 0}},
      {"balance 0", 0, 0.06, 0, {0, 0}},
      {"negative balance", -100, 0.06, 0, {0, 0}},
      // One cent has a payment of 0, which never covers its interest.
      {"payment below the interest", 1, 0.06, 0, {0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(offset_payoff(c.balance, c.rate, 30, c.offset), c.result) << c.what;
  }
  // Never more than 1,200 months: one cent inside the offset, with a payment of 0.
  EXPECT_EQ(offset_payoff(1, 0.06, 30, 5), (OffsetPayoff{1200, 0}));
}

TEST(Mortgage, QualifiedBusinessIncomeDeduction) {
  using enum FilingStatus;
  const struct {
    FilingStatus status;
    Cents business;
    Cents taxable;
    Cents deduction;
  } cases[] = {
      {single, 10000000, 15000000, 2000000},
      {single, 30000000, 20175000, 4035000},  // capped at 20% of the taxable income
      {single, 10000000, 20175001, 0},
      {head_of_household, 10000000, 20175001, 0},
      {married_separate, 10000000, 20175001, 0},
      {married_joint, 10000000, 40350000, 2000000},
      {married_joint, 10000000, 40350001, 0},
      {single, -5000000, 15000000, 0},
      {single, 5000000, -1, 0},
      {single, 3, 10000, 1},  // 0.6 rounds to 1
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qbi_deduction(c.status, c.business, c.taxable), c.deduction)
        << c.business << " " << c.taxable;
  }
}

}  // namespace
}  // namespace fin_plan
