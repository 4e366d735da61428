/*
 * Checks the age curve and the yearly estimate against amounts worked out by hand in cents. Most
 * incomes are written as multiples of a poverty line, so that a case sits exactly on a band edge,
 * halfway up a band or one cent past the limit.
 */
#include "fin_plan/aca.h"

#include <gtest/gtest.h>

#include <vector>

namespace fin_plan {
namespace {

constexpr Cents kBenchmark = 62500;  // a month for a 40-year-old
// 1,015,000 + 550,000 cents, so one percent of the line is 15,650.
constexpr Cents kPovertyOfOne = 1565000;

// Covers the step from 0.765 to 1.0 at 15, the flat stretch up to 21, listed ages, ages between
// them and the ceiling from 64 on. The tolerance allows for interpolated factors that binary
// doubles can't hold exactly.
TEST(AcaEstimate, AgeCurve) {
  const struct {
    std::uint32_t age;
    double factor;
  } cases[] = {
      {0, 0.765},  {10, 0.765},  {14, 0.765}, {15, 1.0},   {21, 1.0},    {22, 1.001}, {25, 1.004},
      {40, 1.278}, {41, 1.3224}, {60, 2.714}, {62, 2.857}, {63, 2.9285}, {64, 3.0},   {90, 3.0},
  };
  for (const auto& c : cases) EXPECT_NEAR(aca_age_factor(c.age), c.factor, 1e-12) << c.age;
}

TEST(AcaEstimate, CreditByIncome) {
  const struct {
    const char* what;
    Cents income;
    double fpl;
    Cents expected;
    bool medicaid;
  } cases[] = {
      {"no income", 0, 0.0, 0, true},
      {"100%: the lowest band's 2.10%", kPovertyOfOne, 100.0, 32865, true},
      {"137.9%", 2158135, 137.9, 74297, true},  // 3.14% + 1.05% × 4.9 / 17
      {"138%: no longer Medicaid", 2159700, 138.0, 74484, false},
      {"175%: halfway up the band", 2738750, 175.0, 147756, false},
      {"400% still gets a credit at 9.96%", 4 * kPovertyOfOne, 400.0, 623496, false},
      {"one decimal, half away", 1932086, 123.5, 40574, true},
  };
  for (const auto& c : cases) {
    // At 40 the age factor cancels the one the benchmark is quoted against, so the premium is
    // 62,500 × 12 = 750,000 in every row and only the income matters.
    const std::vector<std::uint32_t> ages = {40};
    const auto got = aca_estimate(ages, 1, c.income, kBenchmark);
    ASSERT_TRUE(got) << c.what;
    EXPECT_EQ(got->benchmark_cents, 750000) << c.what;
    EXPECT_DOUBLE_EQ(got->fpl_percent, c.fpl) << c.what;
    EXPECT_EQ(got->expected_cents, c.expected) << c.what;
    EXPECT_EQ(got->credit_cents, 750000 - c.expected) << c.what;
    // Premium less credit is the expected share again as long as that share stays below the
    // premium, as it does in all these rows.
    EXPECT_EQ(got->net_cents, c.expected) << c.what;
    EXPECT_EQ(got->net_per_person_cents, c.expected) << c.what;
    EXPECT_EQ(got->cliff_cents, 4 * kPovertyOfOne) << c.what;
    EXPECT_EQ(got->medicaid_likely, c.medicaid) << c.what;
  }
}

TEST(AcaEstimate, AboveFourHundredPercentNoCredit) {
  const std::vector<std::uint32_t> ages = {40};
  // 6,260,001 cents is a hair over 400%, yet fpl_percent rounds to 400.0. Only the missing credit
  // shows which side of the limit the income fell on.
  const auto got = aca_estimate(ages, 1, 4 * kPovertyOfOne + 1, kBenchmark);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (AcaEstimate{.benchmark_cents = 750000,
                               .fpl_percent = 400.0,
                               .expected_cents = 750000,
                               .credit_cents = 0,
                               .net_cents = 750000,
                               .net_per_person_cents = 750000,
                               .cliff_cents = 6260000,
                               .medicaid_likely = false}));
}

TEST(AcaEstimate, HouseholdOfTheAgesAndCreditNeverAboveBenchmark) {
  // Size 1 with three people covered: the poverty line of three, 2,665,000.
  const std::vector<std::uint32_t> three = {10, 21, 64};
  const auto got = aca_estimate(three, 1, 2665000, kBenchmark);
  ASSERT_TRUE(got);
  // 750,000 / 1.278 × (0.765 + 1.0 + 3.0), each rounded.
  EXPECT_EQ(got->benchmark_cents, 448944 + 586854 + 1760563);
  EXPECT_EQ(got->cliff_cents, 4 * 2665000);
  EXPECT_DOUBLE_EQ(got->fpl_percent, 100.0);
  EXPECT_EQ(got->net_per_person_cents, got->net_cents / 3);

  // A child alone at 350%: 9.96% of income is more than the child's benchmark.
  const std::vector<std::uint32_t> child = {10};
  // 9.96% of 5,477,500 is 545,559, above the premium of 448,944, so the expected amount is capped
  // at the premium and no credit remains.
  const auto high = aca_estimate(child, 1, 5477500, kBenchmark);
  ASSERT_TRUE(high);
  EXPECT_EQ(high->credit_cents, 0);
  EXPECT_EQ(high->expected_cents, 448944);
  EXPECT_EQ(high->net_cents, 448944);
}

TEST(AcaEstimate, Refusals) {
  const std::vector<std::uint32_t> none;
  const std::vector<std::uint32_t> one = {30};
  // Income and premium are invalid here too, which pins the order: missing people are reported
  // first.
  EXPECT_EQ(aca_estimate(none, 1, -1, 0).error(), "Add at least one person who needs cover.");
  EXPECT_EQ(aca_estimate(one, 1, -1, kBenchmark).error(), "Income and premium must be positive.");
  EXPECT_EQ(aca_estimate(one, 1, 100, 0).error(), "Income and premium must be positive.");
}

}  // namespace
}  // namespace fin_plan
