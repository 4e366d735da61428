#include "fin_plan/household_costs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <vector>

namespace fin_plan {
namespace {

using namespace std::chrono;

TEST(HouseholdCosts, SegmentsJoinEqualAmountsOfConsecutiveYears) {
  const std::vector<YearAmount> path = {
      {"", 5, 2026}, {"", 5, 2027}, {"", 6, 2028}, {"", 6, 2030},  // a gap splits
      {"", 6, 2031}, {"", 5, 2032},
  };
  EXPECT_EQ(segments_of_path(path),
            (std::vector<PathSegment>{
                {2026, 2027, 5}, {2028, 2028, 6}, {2030, 2031, 6}, {2032, 2032, 5}}));
  EXPECT_TRUE(segments_of_path({}).empty());
  // The year after the last 32-bit year does not exist: no wrap joins it to the first.
  const std::vector<YearAmount> edges = {{"", 1, std::numeric_limits<std::int32_t>::max()},
                                         {"", 1, std::numeric_limits<std::int32_t>::min()}};
  EXPECT_EQ(segments_of_path(edges).size(), 2u);
}

TEST(HouseholdCosts, ChildTaxCredit) {
  const Cents max = std::numeric_limits<Cents>::max();
  const struct {
    FilingStatus filing;
    Cents income;
    std::size_t children;
    Cents credit;
  } cases[] = {
      {FilingStatus::single, 20'000'000, 1, 220'000},
      {FilingStatus::single, 20'000'001, 1, 215'000},  // a started step counts whole
      {FilingStatus::single, 20'100'001, 1, 210'000},
      {FilingStatus::head_of_household, 20'100'000, 2, 435'000},
      {FilingStatus::married_joint, 40'000'000, 3, 660'000},
      {FilingStatus::married_joint, 40'500'000, 3, 635'000},
      {FilingStatus::single, 100'000'000, 1, 0},  // never below nothing
      {FilingStatus::single, -5, 1, 220'000},
      {FilingStatus::single, max, 2, 0},
      {FilingStatus::single, 0, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(child_tax_credit(c.filing, c.income, c.children), c.credit)
        << c.income << " " << c.children;
  }
}

std::vector<PlanPerson> people(std::initializer_list<int> birth_years) {
  std::vector<PlanPerson> out;
  for (const int y : birth_years) out.push_back({"", "", year{y} / June / 1, false});
  return out;
}

TEST(HouseholdCosts, HealthStopsWhenTheFirstPersonPassesTheAgeLimit) {
  HealthFigures h;
  h.pre65_cents = 1'000;
  h.post65_cents = 300;
  const auto costs = health_cost_years(h, people({1960, 1970}), 2026, 95);
  ASSERT_EQ(costs.size(), 30u);  // 2026 to 2055, the year the first person is 95
  EXPECT_EQ(costs.front(), (YearCost{1'300, 2026}));
  EXPECT_EQ(costs[8], (YearCost{1'300, 2034}));
  EXPECT_EQ(costs[9], (YearCost{600, 2035}));      // the second person is 65
  EXPECT_EQ(costs.back(), (YearCost{600, 2055}));  // the younger one lives on after it

  // A deceased person pays nothing; nothing at all without people.
  auto one_left = people({1960, 1970});
  one_left[1].deceased = true;
  EXPECT_EQ(health_cost_years(h, one_left, 2026, 95).front(), (YearCost{300, 2026}));
  EXPECT_TRUE(health_cost_years(h, {}, 2026, 95).empty());
}

TEST(HouseholdCosts, LongTermCareAndExcessInflation) {
  HealthFigures h;
  h.ltc_on = true;
  h.ltc_start_age = 82;
  h.ltc_years = 3;
  h.ltc_annual_cents = 11'000'000;
  h.ltc_chance = 0.5;
  h.excess_inflation = 0.1;
  // Only the first person's care counts; the second person's ages do not matter.
  const auto costs = health_cost_years(h, people({1960, 1961}), 2026, 95);
  ASSERT_EQ(costs.size(), 3u);  // zero years give nothing
  EXPECT_EQ(costs[0].year, 2042);
  EXPECT_EQ(costs[0].cents, round_cents(5'500'000 * std::pow(1.1, 16)));
  EXPECT_EQ(costs[2].year, 2044);

  h.ltc_chance = 7.0;  // taken as certain
  h.excess_inflation = 0.0;
  EXPECT_EQ(health_cost_years(h, people({1960}), 2026, 95).front().cents, 11'000'000);
  h.ltc_chance = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(health_cost_years(h, people({1960}), 2026, 95).empty());
  h.ltc_on = false;
  h.ltc_chance = 1.0;
  EXPECT_TRUE(health_cost_years(h, people({1960}), 2026, 95).empty());
}

HomeFigures owned(Cents value) {
  HomeFigures home;
  home.value_cents = value;
  return home;
}

TEST(HouseholdCosts, HomeWithoutMortgageOrSale) {
  HomeFigures home = owned(40'000'000);
  home.mortgage_balance_cents = 5'000'000;
  home.mortgage_years_left = 0;  // the mortgage is over
  EXPECT_TRUE(home_cost_years(home, FilingStatus::single, 2026, 2090).empty());
  home.mortgage_years_left = 10;
  home.mortgage_balance_cents = 0;
  EXPECT_TRUE(home_cost_years(home, FilingStatus::single, 2026, 2090).empty());
}

TEST(HouseholdCosts, MortgagePaymentsStop) {
  HomeFigures home = owned(40'000'000);
  home.mortgage_balance_cents = 2'400'000;
  home.mortgage_years_left = 2;  // 100,000 a month without interest
  EXPECT_EQ(home_cost_years(home, FilingStatus::single, 2026, 2029),
            (std::vector<YearCost>{{-1'142'177, 2028}, {-1'142'177, 2029}}));
  home.mortgage_balance_cents = 10'000'000;
  home.mortgage_years_left = 1;
  home.mortgage_rate = 0.06;  // 860,664 a month
  EXPECT_EQ(home_cost_years(home, FilingStatus::single, 2026, 2027),
            (std::vector<YearCost>{{-10'076'066, 2027}}));
}

TEST(HouseholdCosts, SaleInTheFirstYearWithoutMortgage) {
  HomeFigures home = owned(40'000'000);
  home.basis_cents = 10'000'000;
  home.sell_year = 2026;
  home.selling_cost_share = 0.06;
  home.rent_after_cents = 3'000'000;
  home.replacement_cost_cents = 1'000'000;
  // Selling costs 2,400,000; the gain 40,000,000 - 25,000,000 - 2,400,000 - 10,000,000 is
  // taxed 15%.
  const Cents sale = 2'400'000 + 390'000 + 1'000'000 - 40'000'000;
  EXPECT_EQ(home_cost_years(home, FilingStatus::single, 2026, 2028),
            (std::vector<YearCost>{{3'000'000, 2027}, {3'000'000, 2028}, {sale, 2026}}));
  // Married filing jointly excludes 50,000,000 of the gain: no tax.
  EXPECT_EQ(home_cost_years(home, FilingStatus::married_joint, 2026, 2026),
            (std::vector<YearCost>{{sale - 390'000, 2026}}));
  // A sale after the range, or before it, has no sale-year amount.
  home.sell_year = 2029;
  EXPECT_EQ(home_cost_years(home, FilingStatus::single, 2026, 2028), (std::vector<YearCost>{}));
  home.sell_year = 2020;
  EXPECT_EQ(home_cost_years(home, FilingStatus::single, 2026, 2026),
            (std::vector<YearCost>{{3'000'000, 2026}}));
}

TEST(HouseholdCosts, SaleBeforeTheMortgageEnds) {
  HomeFigures home = owned(40'000'000);
  home.basis_cents = 10'000'000;
  home.mortgage_balance_cents = 2'400'000;
  home.mortgage_years_left = 2;
  home.sell_year = 2027;
  home.selling_cost_share = 0.06;
  home.rent_after_cents = 1'000'000;
  // Payments stop at the sale (1,200,000 a year, 1,170,732 in today's money); the sale-year
  // amount is added to that year's entry: costs 2,400,000, tax 531,000 then (518,049 today),
  // 1,200,000 still owed then (1,170,732 today), less the value.
  const Cents sale = 2'400'000 + 518'049 + 1'170'732 - 40'000'000;
  EXPECT_EQ(home_cost_years(home, FilingStatus::single, 2026, 2028),
            (std::vector<YearCost>{{-1'170'732 + sale, 2027}, {1'000'000 - 1'170'732, 2028}}));
}

TEST(HouseholdCosts, RoundedPaymentsNeverLeaveLessThanNothingOwed) {
  // 200 cents over 360 months pays 1 cent a month: after 29 years 348 cents have been paid.
  HomeFigures home = owned(0);
  home.mortgage_balance_cents = 200;
  home.mortgage_years_left = 30;
  home.sell_year = 2026 + 29;
  const auto costs = home_cost_years(home, FilingStatus::single, 2026, 2055);
  // Only the stopped payment (12 cents a year, 6 today); nothing owed adds nothing.
  EXPECT_EQ(costs, (std::vector<YearCost>{{-6, 2055}}));
}

}  // namespace
}  // namespace fin_plan
