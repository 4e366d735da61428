/*
 * Checks the small calculations of the plan simulation against fixed expected figures, from
 * survivor benefits and stress returns to planned amounts and parameter error texts. Several tests
 * walk a table of cases and print the failing case, so covering a new situation often means adding
 * one row. The tests share no state and can run in any order.
 */
#include "fin_plan/projection_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "fin_plan/param_error.h"
#include "fin_plan/planned_amount.h"

namespace fin_plan {
namespace {

TEST(SurvivorBenefit, ClaimsDeathsAndSurvivorAges) {
  const struct {
    const char* name;
    Cents benefit;
    std::int32_t born, claim, death, survivor_born, survivor_claim;
    Cents expected;
  } cases[] = {
      // Born 1958 (full age 800 months), claimed at 62: factor 0.71667 gives 143,333, raised to
      // the 82.5% floor (165,000); a survivor born 1962 (full age 804) claiming at 67 takes all.
      {"early claim raised to the floor", 200000, 1958, 62, 75, 1962, 67, 165000},
      // ... and at 60 takes 71.5% of it.
      {"survivor at 60", 200000, 1958, 62, 75, 1962, 60, 117975},
      {"survivor before 60 counts as 60", 200000, 1958, 62, 75, 1962, 55, 117975},
      // Three of the seven years from 60 to the survivor's full age (804 months):
      // 71.5% + 36 x 28.5% / 84 = 83.714%.
      {"survivor part way", 200000, 1958, 62, 75, 1962, 63, 138129},
      // Claimed at full retirement age: the benefit itself.
      {"claim at full age", 200000, 1960, 67, 75, 1962, 70, 200000},
      // Claimed at 70: 36 months of credits at 2/3%: 1.24.
      {"delayed claim", 200000, 1960, 70, 75, 1962, 70, 248000},
      // Died at 69 before claiming at 70, born 1960: 24 months of credits, 1.16.
      {"death at 69 before the claim", 200000, 1960, 70, 69, 1962, 67, 232000},
      // Died at 64 before claiming: no credits, no reduction.
      {"death before full age, unclaimed", 200000, 1960, 70, 64, 1962, 67, 200000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ss::survivor_benefit(c.benefit, c.born, c.claim, c.death, c.survivor_born,
                                   c.survivor_claim),
              c.expected)
        << c.name;
  }
}

// With retirement in year 10, the rows sit at the edges of the scenarios. The lost decade covers
// years 10 to 19, so t + 9 still returns 0 and t + 10 is back at 0.04.
TEST(StressReturns, ThePaths) {
  const double r = 0.04;
  const std::int32_t t = 10;
  // Filled with push_back because an initializer list can only be copied from and a unique_ptr
  // cannot be copied. Calling the lambda at once lets the finished list be const.
  const auto paths = [&] {
    std::vector<std::unique_ptr<ReturnSource>> out;
    out.push_back(std::make_unique<SteadyReturns>(r));
    out.push_back(std::make_unique<CrashReturns>(r, t));
    out.push_back(std::make_unique<TwoBadReturns>(r, t));
    out.push_back(std::make_unique<LostDecadeReturns>(r, t));
    out.push_back(std::make_unique<LowerReturns>(r));
    return out;
  }();
  const struct {
    std::int32_t year;
    double steady, crash, two_bad, lost, low;
  } rows[] = {
      {t - 1, r, r, r, r, r - 0.02},       {t, r, -0.3, -0.2, 0.0, r - 0.02},
      {t + 1, r, r, -0.15, 0.0, r - 0.02}, {t + 9, r, r, r, 0.0, r - 0.02},
      {t + 10, r, r, r, r, r - 0.02},
  };
  for (const auto& row : rows) {
    // Must keep the order of the push_back calls above, because index i pairs each path with its
    // column.
    const double expected[] = {row.steady, row.crash, row.two_bad, row.lost, row.low};
    for (std::size_t i = 0; i < paths.size(); ++i) {
      EXPECT_DOUBLE_EQ(paths[i]->return_of(row.year), expected[i]) << i << " " << row.year;
    }
  }
}

TEST(ReturnRows, AcceptedAndRefused) {
  using backtest::parse_return_row;
  using backtest::ReturnRow;
  EXPECT_EQ(parse_return_row("1987,0.05,0.02,0.03,0.01"),
            (ReturnRow{1987, 0.05, 0.02, 0.03, 0.01}));
  // A plus sign before the year is accepted, and empty fields after the fifth do no harm.
  EXPECT_EQ(parse_return_row("+1987,-0.05,0.02,0.03,0.01,extra,,"),
            (ReturnRow{1987, -0.05, 0.02, 0.03, 0.01}));
  // A rate may be in exponent form or a whole number, and a negative year is kept: the form is
  // checked, not whether the year is plausible.
  EXPECT_EQ(parse_return_row("-5,1e-2,0,0,0")->year, -5);
  // One bad field refuses the whole row. A space before a comma makes the field no number, and
  // 2147483648 is one more than a 32-bit year can hold.
  for (const char* refused :
       {"year,sp500,tbill,tbond,inflation", "1987", "1987,0.05,0.02,0.03", "# comment", "",
        "1987 ,0.05,0.02,0.03,0.01", "1987,0.05 ,0.02,0.03,0.01", "1987,,0.02,0.03,0.01",
        "19.87,1,1,1,1", "+-1987,1,1,1,1", "2147483648,1,1,1,1", "1987,x,1,1,1"}) {
    EXPECT_EQ(parse_return_row(refused), std::nullopt) << refused;
  }
  // The lowest 32-bit year is still accepted. It is written as a subtraction because 2147483648
  // does not fit an int, so its negation would have a wider type.
  EXPECT_EQ(parse_return_row("-2147483648,0,0,0,0")->year, -2147483647 - 1);
}

TEST(Milestones, YearThenKeyBytes) {
  std::vector<Milestone> list{
      {"retire_b", "B", 2040, 65}, {"retire", "A", 2040, 65}, {"zeta", "Z", 2030, 55},
      {"retire", "A2", 2040, 66},  {"Retire", "U", 2040, 65},
  };
  // The sort has to be stable: A and A2 share year and key, and std::sort could leave them in
  // either order.
  std::stable_sort(list.begin(), list.end(), milestone_less);
  std::vector<std::string> order;
  for (const Milestone& m : list) order.push_back(m.label);
  // Upper case sorts before lower case byte by byte; a prefix before its extension; equal year
  // and key keep their order.
  EXPECT_EQ(order, (std::vector<std::string>{"Z", "U", "A", "A2", "B"}));
  // After the sort these are A and A2. Neither is less than the other, so label and age play no
  // part in the order.
  EXPECT_FALSE(milestone_less(list[2], list[3]));
  EXPECT_FALSE(milestone_less(list[3], list[2]));
}

TEST(PlannedAmounts, Occurrences) {
  // Reduces the occurrences to year and amount for comparison, and checks on the way that each
  // carries the item's name.
  const auto years = [](const PlannedAmount& item, std::int32_t from, std::int32_t last) {
    std::vector<std::pair<std::int32_t, Cents>> out;
    for (const YearAmount& y : expand_planned_amount(item, from, last)) {
      EXPECT_EQ(y.name, item.name);
      out.emplace_back(y.year, y.amount);
    }
    return out;
  };
  using Out = std::vector<std::pair<std::int32_t, Cents>>;
  // Growth of 3% is compounded from 2026: 2028 is two years on, 100,000 x 1.03^2 = 106,090, and
  // 2032 is six years on, giving 119,405.
  const PlannedAmount car{"car", 100000, 2, 2028, std::nullopt, 0.03};
  EXPECT_EQ(years(car, 2026, 2032), (Out{{2028, 106090}, {2030, 112551}, {2032, 119405}}));
  EXPECT_EQ(expand_recurring_purchase(car, 2026, 2032).size(), 3u);
  // The cycle is kept from a first year before the from-year; growth runs from the from-year.
  EXPECT_EQ(years({"roof", 500, 3, 2020, std::nullopt, 0.0}, 2026, 2032),
            (Out{{2026, 500}, {2029, 500}, {2032, 500}}));
  // Counting by three from 2021 gives 2024, 2027, 2030 and 2033; the first lies before the range
  // and the last after it.
  EXPECT_EQ(years({"roof", 500, 3, 2021, std::nullopt, 0.0}, 2026, 2032),
            (Out{{2027, 500}, {2030, 500}}));
  // The item's own last year is included, so 2030 still counts: 500 x 1.1^4 = 732.05, rounded to
  // 732.
  EXPECT_EQ(years({"roof", 500, 3, 2021, 2030, 0.1}, 2026, 2040), (Out{{2027, 550}, {2030, 732}}));
  EXPECT_EQ(years({"roof", 500, 3, 2021, 2099, 0.0}, 2026, 2028), (Out{{2027, 500}}));
  // A cycle or an amount of zero or less gives no occurrences, and neither does a first year past
  // the range or an end before the start.
  for (const PlannedAmount& empty : {PlannedAmount{"x", 500, 0, 2026, std::nullopt, 0.0},
                                     PlannedAmount{"x", 500, -1, 2026, std::nullopt, 0.0},
                                     PlannedAmount{"x", 0, 1, 2026, std::nullopt, 0.0},
                                     PlannedAmount{"x", -5, 1, 2026, std::nullopt, 0.0},
                                     PlannedAmount{"x", 500, 1, 2040, std::nullopt, 0.0},
                                     PlannedAmount{"x", 500, 5, 2026, 2025, 0.0}}) {
    EXPECT_TRUE(expand_planned_amount(empty, 2026, 2035).empty()) << empty.every;
  }
}

TEST(ParamErrors, TextsAndDiagnostics) {
  EXPECT_EQ(ParamError::no_option("real_return", "Wild").text(),
            "parameter 'real_return' has no option 'Wild'");
  EXPECT_EQ(ParamError::unknown("inflation").text(), "unknown parameter 'inflation'");
  EXPECT_EQ(ParamError::unknown("").text(), "unknown parameter ''");
  EXPECT_EQ(ParamError::empty("horizon").text(), "parameter 'horizon' needs at least one option");
  // text() inserts key and label as they are: quotes are not escaped and braces are not taken for
  // a placeholder.
  EXPECT_EQ(ParamError::no_option("k'\"", "{}").text(), "parameter 'k'\"' has no option '{}'");
  EXPECT_EQ(ParamError::unknown("inflation").debug(), "Unknown(\"inflation\")");
  EXPECT_EQ(ParamError::empty("h").debug(), "Empty(\"h\")");
  // debug() escapes a quote inside the value, which text() does not.
  EXPECT_EQ(ParamError::no_option("k", "l\"").debug(), "NoOption { key: \"k\", label: \"l\\\"\" }");
}

}  // namespace
}  // namespace fin_plan
