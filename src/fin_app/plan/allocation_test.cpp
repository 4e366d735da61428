// Where a year's savings go, and the mortgage beside an offset account.

#include "fin_app/plan/allocation.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "fin_app/app_test_support.h"
#include "fin_app/plan/debts.h"
#include "fin_app/household/household.h"
#include "fin_plan/mortgage.h"

namespace fin_app {
namespace {

using test_support::AppTest;

// Stored amounts are cents, so multiplying by this lets the cases below be written in whole
// dollars.
constexpr std::int64_t kDollar = 100;

class AllocationTest : public AppTest {
 protected:
  // suggest_allocation takes just the savings, so the household has to reach it through the stored
  // setting, written before the call. A refusal fails the test and yields an empty list, since
  // reading the plan's steps would then be undefined.
  std::vector<AllocationStep> steps(const Household& household, std::int64_t savings) {
    put_setting("household", household.to_text());
    auto plan = app.suggest_allocation(savings);
    EXPECT_TRUE(plan.has_value()) << plan.error();
    if (!plan) return {};
    EXPECT_EQ(plan->yearly_savings_cents, savings);
    return plan->steps;
  }
};

// Reduces the steps to name and amount, so one comparison covers the order, the number of steps
// and the cents. The reasons are left out and compared separately.
std::vector<std::pair<std::string, std::int64_t>> amounts(const std::vector<AllocationStep>& list) {
  std::vector<std::pair<std::string, std::int64_t>> out;
  for (const auto& step : list) out.emplace_back(step.name, step.cents);
  return out;
}

TEST_F(AllocationTest, TheWaterfallInOrder) {
  using Amounts = std::vector<std::pair<std::string, std::int64_t>>;
  // One person with no streams means no workplace contribution has used up any of the yearly room
  // yet.
  Household h = Household::example();
  h.streams.clear();
  h.people.resize(1);
  h.spending_cents = 60'000 * kDollar;
  h.cash_cents = 10'000 * kDollar;
  // Six months of 60,000 a year is 30,000; 10,000 is there, so 20,000 of room.
  EXPECT_EQ(amounts(steps(h, 15'000 * kDollar)), (Amounts{{"Emergency cash", 15'000 * kDollar}}));
  // The first three steps take 20,000 + 24,500 + 7,500 = 52,000, which leaves 48,000 of the
  // 100,000 for the last one.
  const auto all = steps(h, 100'000 * kDollar);
  EXPECT_EQ(amounts(all), (Amounts{{"Emergency cash", 20'000 * kDollar},
                                   {"Workplace retirement plan", 24'500 * kDollar},
                                   {"IRA", 7'500 * kDollar},
                                   {"Taxable account", 48'000 * kDollar}}));
  EXPECT_EQ(all[0].why,
            "Cash covers 6 months of spending first, so a bad month never forces a sale.");
  EXPECT_EQ(all[3].why, "Whatever is left, with no limits and full access.");
  EXPECT_EQ(fin_json::json_to_text(AllocationPlan{5, {{"IRA", 5, "Why."}}}),
            R"({"yearlySavingsCents":5,"steps":[{"name":"IRA","cents":5,"why":"Why."}]})");

  // Cash already covering six months gives no emergency step; S = 0 gives no step at all.
  h.cash_cents = 30'000 * kDollar;
  EXPECT_EQ(amounts(steps(h, 1'000 * kDollar)),
            (Amounts{{"Workplace retirement plan", 1'000 * kDollar}}));
  EXPECT_TRUE(steps(h, 0).empty());

  // Two people already putting 49,000 into their workplace plans: straight to the IRAs.
  Household two = h;
  // The second person is a full copy of the first, id included, so the id is changed to keep the
  // two apart.
  two.people.resize(2, two.people.front());
  two.people[1].id = "p2";
  StreamRow job;
  job.label = "Job";
  job.annual_cents = 100'000 * kDollar;
  job.contribution_cents = 24'500 * kDollar;
  // Both streams start as the same job; moving the second to person 1 gives each person a full
  // 24,500 contribution.
  two.streams = {job, job};
  two.streams[1].person = 1;
  // The room doubles with two people: 2 x 24,500 is already used, and 2 x 7,500 = 15,000 goes to
  // the IRAs, leaving 5,000.
  EXPECT_EQ(amounts(steps(two, 20'000 * kDollar)),
            (Amounts{{"IRA", 15'000 * kDollar}, {"Taxable account", 5'000 * kDollar}}));

  // No people counts as one.
  Household nobody = h;
  nobody.people.clear();
  nobody.streams = {job};
  // The 500 already contributed comes off the single limit: 24,500 - 500 = 24,000. After the IRA's
  // 7,500, 40,000 leaves 8,500.
  nobody.streams[0].contribution_cents = 500 * kDollar;
  EXPECT_EQ(amounts(steps(nobody, 40'000 * kDollar)),
            (Amounts{{"Workplace retirement plan", 24'000 * kDollar},
                     {"IRA", 7'500 * kDollar},
                     {"Taxable account", 8'500 * kDollar}}));

  EXPECT_EQ(app.suggest_allocation(-1).error(), "Savings can't be negative.");
}

// Half the largest spending minus the smallest cash lies beyond the 64-bit range, and so does the
// sum of two smallest contributions. The emergency room therefore has to stop at the top of the
// range instead of wrapping to a negative amount.
TEST_F(AllocationTest, ExtremeStoredAmountsStayWithinCents) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  Household h = Household::example();
  h.people.resize(1);
  h.streams.clear();
  h.spending_cents = kMax;
  h.cash_cents = std::numeric_limits<std::int64_t>::min();
  StreamRow job;
  job.contribution_cents = std::numeric_limits<std::int64_t>::min();
  h.streams = {job, job};
  const auto all = steps(h, kMax);
  // The capped room is as large as the savings, so the first step takes everything and no later
  // step appears.
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].name, "Emergency cash");
  EXPECT_EQ(all[0].cents, kMax);
}

TEST(MortgageOffsetTest, BoundsInOrderAndTheTwoRuns) {
  const std::string owed = "Enter what is still owed on the mortgage.";
  const std::string rate = "Enter the yearly interest rate between 0 and 30 percent.";
  const std::string years = "Enter the years left as a number from 1 to 50.";
  // Rows with several bad values pin the order of the checks: balance, then rate, then years. {0,
  // 3001, 0} breaks all three and must report the balance.
  const struct {
    std::int64_t balance;
    std::int64_t rate_bp;
    std::int32_t years_left;
    std::string error;  // empty: accepted
  } cases[] = {
      {1, 3000, 50, ""},  {1, 0, 1, ""},     {0, 3001, 0, owed}, {-5, 500, 30, owed},
      {1, 3001, 0, rate}, {1, -1, 30, rate}, {1, 500, 0, years}, {1, 500, 51, years},
  };
  for (const auto& c : cases) {
    const auto result = mortgage_offset(c.balance, c.rate_bp, c.years_left, 0);
    if (c.error.empty()) {
      EXPECT_TRUE(result.has_value()) << c.balance << " " << c.rate_bp << " " << c.years_left;
    } else {
      // This has to stop the test, because reading error() from a result that holds a value is
      // undefined.
      ASSERT_FALSE(result.has_value()) << c.balance << " " << c.rate_bp << " " << c.years_left;
      EXPECT_EQ(result.error(), c.error);
    }
  }

  // The expected figures come straight from the calculator, with 0.06 standing for the 600 basis
  // points passed below. The app may change just the form: months narrowed to 32 bits, and the
  // saving as the difference of the two interest sums.
  const auto plain = fin_plan::offset_payoff(30'000'000, 0.06, 25, 0);
  const auto kept = fin_plan::offset_payoff(30'000'000, 0.06, 25, 5'000'000);
  const MortgageOffset with = mortgage_offset(30'000'000, 600, 25, 5'000'000).value();
  EXPECT_EQ(with,
            (MortgageOffset{static_cast<std::int32_t>(plain.months),
                            static_cast<std::int32_t>(kept.months), plain.interest_cents,
                            kept.interest_cents, plain.interest_cents - kept.interest_cents}));
  EXPECT_LT(with.months_with, with.months_without);
  EXPECT_GT(with.interest_saved_cents, 0);
  // No offset, or a negative one, changes nothing.
  for (const std::int64_t offset : {0LL, -1'000'000LL}) {
    const MortgageOffset same = mortgage_offset(30'000'000, 600, 25, offset).value();
    EXPECT_EQ(same.months_with, same.months_without);
    EXPECT_EQ(same.interest_with_cents, same.interest_without_cents);
    EXPECT_EQ(same.interest_saved_cents, 0);
  }
}

}  // namespace
}  // namespace fin_app
