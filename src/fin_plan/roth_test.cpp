/*
 * Checks the list of conversion choices and, separately, the withdrawal calculator from the sepp
 * header. The conversion tests build a small plan for one person, add incomes where needed and
 * compare the window every choice carries. The calculator tests compare whole results for valid
 * input and exact messages for refused input.
 */
#include "fin_plan/roth.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "fin_plan/sepp.h"

namespace fin_plan {
namespace {

using namespace std::chrono;

// Sixty on 31 December 2026.
PlanInput sixty() {
  PlanInput in;
  in.start_year = 2026;
  in.people = {{"p0", "P", fin_core::Day{year{1966}, month{6}, day{1}}, false}};
  in.state = "TX";
  return in;
}

// Only the end year varies. The start is 2020, so an end of 2020 still describes a valid one-year
// income that is over before the plan begins.
IncomePiece ending(std::int32_t last_year) {
  IncomePiece piece;
  piece.label = "Wages";
  piece.amount_cents = 5'000'000;
  piece.first_year = 2020;
  piece.last_year = last_year;
  return piece;
}

TEST(FillTargets, FiveChoicesInOrderOverOneWindow) {
  const auto targets = roth::fill_targets(sixty(), 75);
  ASSERT_EQ(targets.size(), 5U);
  EXPECT_EQ(targets[0], (RothTarget{"No conversions", std::nullopt}));
  const struct {
    const char* label;
    ConversionKind kind;
    double rate;
  } expected[] = {{"Fill the 12% bracket", ConversionKind::bracket, 0.12},
                  {"Fill the 22% bracket", ConversionKind::bracket, 0.22},
                  {"Fill the 24% bracket", ConversionKind::bracket, 0.24},
                  {"Stay under the Medicare surcharge", ConversionKind::irmaa, 0.0}};
  for (std::size_t k = 0; k < 4; ++k) {
    // The first entry has no plan and was checked above, so the expected rows line up with entries
    // 1 to 4.
    const RothTarget& t = targets[k + 1];
    EXPECT_EQ(t.label, expected[k].label);
    ASSERT_TRUE(t.plan.has_value()) << t.label;
    EXPECT_EQ(t.plan->kind, expected[k].kind) << t.label;
    EXPECT_EQ(t.plan->target_rate, expected[k].rate) << t.label;
    // No choice sets an amount, so it must still be zero.
    EXPECT_EQ(t.plan->amount_cents, 0) << t.label;
    EXPECT_EQ(t.plan->first_year, 2026) << t.label;
    EXPECT_EQ(t.plan->last_year, 2041) << t.label;
  }
}

// The person is 60 in 2026, so a stop age of 90 gives 2056 and one of 50 gives 2016, before the
// window opens. The unbounded income would start the window one year past the 32-bit maximum, and
// it must stay at that maximum.
TEST(FillTargets, WindowFollowsTheLastIncomeAndTheStopAge) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  const struct {
    const char* name;
    std::vector<std::int32_t> income_ends;
    std::int32_t stop_age;
    std::int32_t first, last;
  } cases[] = {
      {"no income: the start year", {}, 90, 2026, 2056},
      {"last paycheck in the start year", {2026}, 90, 2027, 2056},
      {"the latest of several pieces", {2030, 2028}, 90, 2031, 2056},
      {"income that ended before the start", {2020}, 90, 2026, 2056},
      {"stop age already passed", {}, 50, 2026, 2016},
      {"an income without end does not wrap", {kMax}, 90, kMax, 2056},
  };
  for (const auto& c : cases) {
    PlanInput in = sixty();
    for (const std::int32_t end : c.income_ends) in.income.push_back(ending(end));
    const auto targets = roth::fill_targets(in, c.stop_age);
    // Starts at 1 because the first entry holds no plan to dereference.
    for (std::size_t k = 1; k < targets.size(); ++k) {
      EXPECT_EQ(targets[k].plan->first_year, c.first) << c.name;
      EXPECT_EQ(targets[k].plan->last_year, c.last) << c.name;
    }
  }
}

// Ages 40 and 70 are the youngest and oldest accepted. The first minimum is 100,000,000 / 45.7 =
// 2,188,183.8, rounded to 2,188,184. The expected stop ages fit the later of 60 and the age plus
// five: 50 gives 60, 58 gives 63.
TEST(Sepp, BothMethodsAtTheEndsOfTheTable) {
  const struct {
    std::int32_t age;
    double rate;
    Cents minimum, amortized;
    std::int32_t stop_age;
  } cases[] = {
      // 100,000,000 / 45.7; 0.05 x B / (1 - 1.05^-45.7).
      {40, 0.05, 2'188'184, 5'602'615, 60},
      {50, 0.05, 2'762'431, 6'031'223, 60},
      {58, 0.05, 3'460'208, 6'614'934, 63},
      {70, 0.2, 5'319'149, 20'671'050, 75},
  };
  for (const auto& c : cases) {
    const auto got = sepp(100'000'000, c.age, c.rate);
    ASSERT_TRUE(got.has_value()) << c.age;
    EXPECT_EQ(*got, (std::vector<SeppOption>{
                        {SeppMethod::required_minimum, c.minimum, false, c.stop_age},
                        {SeppMethod::fixed_amortization, c.amortized, true, c.stop_age}}))
        << c.age;
  }
  EXPECT_EQ(sepp_method_text(SeppMethod::required_minimum), "required_minimum");
  EXPECT_EQ(sepp_method_text(SeppMethod::fixed_amortization), "fixed_amortization");
}

// Rows with several faults fix the order of age, balance, rate: a zero balance at age 39 reports
// the age, and a zero balance with a zero rate at age 50 reports the balance.
TEST(Sepp, RefusalsInTheirOrder) {
  const std::string ages = "This calculator covers ages 40 to 70.";
  const std::string balance = "Enter the IRA balance you would draw on.";
  const std::string rate = "The interest rate must be between 0% and 20%.";
  const struct {
    Cents balance;
    std::int32_t age;
    double rate;
    // A reference is enough, since the strings above outlive the table.
    const std::string& error;
  } cases[] = {
      {100'000'000, 39, 0.05, ages}, {100'000'000, 71, 0.05, ages}, {0, 39, 0.0, ages},
      {0, 50, 0.0, balance},         {-5, 50, 0.05, balance},       {1, 50, 0.0, rate},
      {1, 50, -0.01, rate},          {1, 50, 0.2000001, rate},      {1, 50, std::nan(""), rate},
  };
  // The NaN row matters because NaN compares false with every number, so a test for "too low or
  // too high" alone would let it through.
  for (const auto& c : cases) {
    const auto got = sepp(c.balance, c.age, c.rate);
    ASSERT_FALSE(got.has_value()) << c.age << " " << c.balance << " " << c.rate;
    EXPECT_EQ(got.error(), c.error) << c.age << " " << c.balance << " " << c.rate;
  }
  // The upper rate limit itself is accepted, even with a balance of one cent.
  EXPECT_TRUE(sepp(1, 50, 0.2).has_value());
}

}  // namespace
}  // namespace fin_plan
