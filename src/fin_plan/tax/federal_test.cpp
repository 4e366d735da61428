#include "fin_plan/tax/federal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "fin_plan/tax/federal_extras.h"
#include "fin_plan/tax/rounding.h"

namespace fin_plan::tax {
namespace {

using enum FilingStatus;
constexpr Cents kMax = std::numeric_limits<Cents>::max();
constexpr Cents kMin = std::numeric_limits<Cents>::min();

TEST(RoundCents, HalvesAwayFromZeroSaturatingNanAsZero) {
  const struct {
    double in;
    Cents out;
  } cases[] = {
      {0.5, 1},         {-0.5, -1},
      {2.5, 3},         {-2.5, -3},
      {1.4999999, 1},   {-0.4, 0},
      {1e300, kMax},    {-1e300, kMin},
      {0x1p63, kMax},   {-0x1p63, kMin},
      {INFINITY, kMax}, {-INFINITY, kMin},
      {NAN, 0},         {0x1p62, Cents{1} << 62},
  };
  for (const auto& c : cases) EXPECT_EQ(round_cents(c.in), c.out) << c.in;
}

// The rounding does without std::round; it must give its result at every magnitude, at the
// doubles next to a half and at the limits of exact doubles.
TEST(RoundCents, MatchesTheLibraryRound) {
  std::vector<double> values = {0.49999999999999994,
                                -0.49999999999999994,
                                0x1p52 - 0.5,
                                -(0x1p52 - 0.5),
                                0x1p52 + 1.0,
                                0x1p53 - 1.0,
                                0x1p53 + 2.0,
                                -0x1p62,
                                0x1p63 - 1024.0,
                                -0x1p63 + 1024.0,
                                1e15 + 0.5,
                                -1e15 - 0.5,
                                0.0,
                                -0.0};
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  for (int i = 0; i < 20000; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    const double unit = static_cast<double>(state >> 11) * 0x1p-53;
    const double scale = std::ldexp(1.0, static_cast<int>(state % 62));
    const double value = (state & 0x400000000000ULL) != 0 ? -unit * scale : unit * scale;
    values.push_back(value);
    values.push_back(std::floor(value) + 0.5);
    values.push_back(std::nextafter(std::floor(value) + 0.5, 0.0));
  }
  for (const double value : values) {
    EXPECT_EQ(round_cents(value), static_cast<Cents>(std::round(value))) << value;
  }
}

FederalIncome ordinary(Cents amount) {
  FederalIncome income;
  income.ordinary = amount;
  return income;
}

TEST(FederalTax, TheYearsCases) {
  const FederalTaxYear data = FederalTaxYear::built_in();

  FederalIncome joint_seniors = ordinary(12000000);
  joint_seniors.preferential = 2000000;
  joint_seniors.people_65_plus = 2;
  joint_seniors.senior_deduction_year = true;
  FederalIncome three_seniors = joint_seniors;
  three_seniors.people_65_plus = 3;

  FederalIncome investor = ordinary(60000000);
  investor.preferential = 20000000;
  investor.investment_other = 1000000;

  FederalIncome joint_phase = ordinary(20000000);
  joint_phase.people_65_plus = 2;
  joint_phase.senior_deduction_year = true;
  FederalIncome joint_phased_out = joint_phase;
  joint_phased_out.ordinary = 25000000;

  FederalIncome separate_senior = ordinary(5000000);
  separate_senior.people_65_plus = 1;
  separate_senior.senior_deduction_year = true;

  FederalIncome single_three = ordinary(10000000);
  single_three.people_65_plus = 3;  // counts one, and no senior deduction this year

  FederalIncome head_two = ordinary(8000000);
  head_two.people_65_plus = 2;
  head_two.senior_deduction_year = true;

  FederalIncome itemizer = ordinary(9000000);
  itemizer.itemized = 3000000;
  itemizer.amt_addback = 1000000;
  itemizer.people_65_plus = 1;
  itemizer.senior_deduction_year = true;

  FederalIncome gains_only = ordinary(1000000);
  gains_only.preferential = 10000000;

  // Owes the minimum tax: the itemized deduction is all state and local tax.
  FederalIncome salt = ordinary(30000000);
  salt.itemized = 8000000;
  salt.amt_addback = 8000000;

  FederalIncome business = ordinary(10000000);
  business.adjustments = 500000;
  business.extra_deduction = 1000000;

  const struct {
    const char* name;
    FilingStatus status;
    FederalIncome income;
    FederalTax tax;  // agi, deduction, taxable, ordinary, gains, niit, amt, total, marginal
  } cases[] = {
      {"single wages",
       single,
       ordinary(10000000),
       {10000000, 1610000, 8390000, 1317000, 0, 0, 0, 1317000, 0.22}},
      // 3,220,000 + 2 x 165,000 + 2 x 600,000; the gains fall inside the 0% band.
      {"joint seniors",
       married_joint,
       joint_seniors,
       {14000000, 4750000, 9250000, 820400, 0, 0, 0, 820400, 0.12}},
      {"three seniors count two when joint",
       married_joint,
       three_seniors,
       {14000000, 4750000, 9250000, 820400, 0, 0, 0, 820400, 0.12}},
      {"three seniors count one when single",
       single,
       single_three,
       {10000000, 1815000, 8185000, 1271900, 0, 0, 0, 1271900, 0.22}},
      // 3.8% of the 21,000,000 of investment income, below agi - 20,000,000.
      {"investment income tax",
       single,
       investor,
       {80000000, 1610000, 78390000, 17313425, 4000000, 798000, 0, 22111425, 0.35}},
      // The senior deduction is cut by 6% of the 5,000,000 above 15,000,000: 300,000 each.
      {"senior phase-out",
       married_joint,
       joint_phase,
       {20000000, 4150000, 15850000, 2429400, 0, 0, 0, 2429400, 0.22}},
      {"senior deduction gone at 25,000,000",
       married_joint,
       joint_phased_out,
       {25000000, 3550000, 21450000, 3667600, 0, 0, 0, 3667600, 0.24}},
      {"separate returns get no senior deduction",
       married_separate,
       separate_senior,
       {5000000, 1775000, 3225000, 362200, 0, 0, 0, 362200, 0.12}},
      // One of two counts; 570,000 after 6% of the 500,000 above 7,500,000.
      {"head of household senior",
       head_of_household,
       head_two,
       {8000000, 3190000, 4810000, 541800, 0, 0, 0, 541800, 0.12}},
      // Itemized 3,000,000 beats 1,815,000; the senior deduction (510,000) is still added.
      {"itemized plus senior deduction",
       single,
       itemizer,
       {9000000, 3510000, 5490000, 679000, 0, 0, 0, 679000, 0.22}},
      {"ordinary part 0 with gains",
       single,
       gains_only,
       {11000000, 1610000, 9390000, 0, 666750, 0, 0, 666750, 0.10}},
      // Minimum-tax income 8,000,000 + 22,000,000; less the 9,010,000 exemption, 20,990,000 at
      // 26% is 5,457,400, which is 771,800 above the regular 4,685,600.
      {"state and local taxes bring the minimum tax",
       single,
       salt,
       {30000000, 8000000, 22000000, 4685600, 0, 0, 771800, 5457400, 0.32}},
      // Adjustments lower agi; the business deduction lowers taxable income only.
      {"adjustments and extra deduction",
       single,
       business,
       {9500000, 1610000, 6890000, 987000, 0, 0, 0, 987000, 0.22}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(federal::federal_tax(data, c.status, c.income), c.tax) << c.name;
  }
}

TEST(FederalTax, ExtremeInputsNeverFailNorGoNegative) {
  const FederalTaxYear data = FederalTaxYear::built_in();
  const Cents values[] = {kMin, -1, 0, 1, kMax};
  for (const Cents a : values) {
    for (const Cents b : values) {
      FederalIncome income{a, b, b, a, a, b, a, 255, true};
      const FederalTax tax = federal::federal_tax(data, married_joint, income);
      for (const Cents part : {tax.agi, tax.deduction, tax.taxable, tax.ordinary_tax, tax.gains_tax,
                               tax.niit, tax.amt, tax.total}) {
        EXPECT_GE(part, 0) << a << " " << b;
      }
    }
  }
}

TEST(FederalTax, MinimumTaxOnStockOptionIncome) {
  const FederalTaxYear data = FederalTaxYear::built_in();
  const FederalIncome wages = ordinary(15000000);
  const FederalTax so_far = federal::federal_tax(data, single, wages);
  ASSERT_EQ(so_far.ordinary_tax, 2473400);
  ASSERT_EQ(so_far.amt, 0);
  const struct {
    Cents extra;
    Cents amt;
  } cases[] = {
      // 25,000,000 less 9,010,000 at 26%: 4,157,400 against 2,473,400.
      {10000000, 1684000},
      // 65,000,000: the exemption shrinks by half of 15,000,000 to 1,510,000; 24,450,000 at
      // 26% and 39,040,000 at 28%: 17,288,200.
      {50000000, 14814800},
      {0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(federal::extras::amt(data, single, wages, so_far, c.extra), c.amt) << c.extra;
  }
}

TEST(SelfEmploymentTax, PartsAndDeductibleHalf) {
  const FederalTaxYear data = FederalTaxYear::built_in();
  const struct {
    const char* name;
    Cents profit, ss_wages, medicare_wages;
    SelfEmploymentTax tax;
  } cases[] = {
      // Earnings 9,235,000: Social Security 1,145,140 and Medicare 267,815.
      {"no wages", 10000000, 0, 0, {1412955, 706478}},
      // Wages fill the wage base; 7,685,000 of earnings lie above the 20,000,000 threshold:
      // 69,165 of additional Medicare, kept out of the deductible half.
      {"wages at the base", 10000000, 18450000, 18450000, {336980, 133908}},
      {"a loss", -5000000, 0, 0, {0, 0}},
      {"negative wages count as 0", 10000000, -1, -1, {1412955, 706478}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(self_employment_tax(data, single, c.profit, c.ss_wages, c.medicare_wages), c.tax)
        << c.name;
  }
}

TEST(Brackets, MarginalRateAndScheduleSum) {
  const Schedule schedule{{0, 0.10}, {1000, 0.20}, {5000, 0.30}};
  EXPECT_EQ(brackets::marginal_rate(schedule, -1), 0.10);
  EXPECT_EQ(brackets::marginal_rate(schedule, 999), 0.10);
  EXPECT_EQ(brackets::marginal_rate(schedule, 1000), 0.20);
  EXPECT_EQ(brackets::marginal_rate(schedule, kMax), 0.30);
  // A schedule whose first band starts above the income still answers its first rate.
  EXPECT_EQ(brackets::marginal_rate(Schedule{{500, 0.05}, {900, 0.07}}, 100), 0.05);
  EXPECT_EQ(brackets::schedule_tax(schedule, 0, 6000), 100 + 800 + 300);
  EXPECT_EQ(brackets::schedule_tax(schedule, 1500, 6000), 700 + 300);  // stacked on 1500
  EXPECT_EQ(brackets::schedule_tax(schedule, 6000, 6000), 0);
  EXPECT_EQ(brackets::schedule_tax(schedule, 7000, 6000), 0);
  // A band across the whole Cents range is 2^64 - 1 wide, more than 64 bits hold.
  EXPECT_EQ(brackets::schedule_sum(Schedule{{kMin, 1.0}}, kMin, kMax), 0x1p64);
  EXPECT_EQ(brackets::schedule_sum(Schedule{{kMin, 1.0}}, kMin, 0), 0x1p63);
}

}  // namespace
}  // namespace fin_plan::tax
