// The debt, student-loan, goal and savings commands through the program's own entry.

#include "desktop/commands/debts_goals.h"

#include <gtest/gtest.h>

#include <string>

#include "desktop/commands/entry_test_support.h"
#include "fin_app/books/accounts.h"
#include "fin_app/app_test_support.h"

namespace vantry_desktop_lib {
namespace {

using testing::expect_error;
using testing::expect_reply;

// The starting state is one debt, so each test can name Visa without adding it first. The seed's
// values are the balance in cents, the yearly rate in basis points, the minimum payment in cents
// and the term in months.
class DebtsGoalsCommandsTest : public testing::ProgramEntryTest {
 protected:
  void SetUp() override {
    auto app = fin_app::test_support::app_over(fin_app::test_support::prepared_db());
    ASSERT_TRUE(app.add_debt({"Visa", "Credit card", 100'000, 2400, 5'000, 12}).has_value());
    manage(std::move(app));
  }
};

TEST_F(DebtsGoalsCommandsTest, DebtsAndTheirPlans) {
  // A debt is found by its exact spelling: Visa takes the new terms while visa is refused.
  expect_reply(run("set_debt_terms", R"({"name":"Visa","aprBp":1800,"minCents":4000})"), "null");
  expect_error(run("set_debt_terms", R"({"name":"visa","aprBp":1800,"minCents":4000})"),
               R"("visa isn't one of the debts Vantry knows about.")");
  // A rate of 1.5 is no whole number of basis points and must be refused, not rounded. Only the
  // kind is checked, so the wording may change.
  EXPECT_EQ(run("set_debt_terms", R"({"name":"Visa","aprBp":1.5,"minCents":4000})").kind,
            Answer::Kind::error);
  const Answer plans = run("debt_plan", R"({"extraCents":1000})");
  ASSERT_EQ(plans.kind, Answer::Kind::reply) << plans.json;
  // A search limited to position 0 is a prefix test. The prefix shows 1800 and 4000 in place of
  // the seeded 2400 and 5000, with balance and term untouched by the change of terms.
  EXPECT_EQ(plans.json.rfind(R"({"debts":[{"name":"Visa","balanceCents":100000,"aprBp":1800,)"
                             R"("minCents":4000,"termMonths":12,"hasTerms":true}],)"
                             R"("extraCents":1000,"avalanche":{"feasible":true,)",
                             0),
            0u)
      << plans.json;
  expect_error(run("debt_plan", R"({"extraCents":-1})"),
               R"("The extra payment can't be negative.")");
  expect_error(run("debt_plan"),
               R"("invalid args `extraCents` for command `debt_plan`: command debt_plan missing )"
               R"(required key extraCents")");
}

TEST_F(DebtsGoalsCommandsTest, MortgageOffsetNeedsNoLock) {
  // The guard lives until the test ends, so a command that waited for the App's lock could not
  // answer here.
  auto guard = shared->lock();
  const Answer offset =
      run("mortgage_offset",
          R"({"balanceCents":30000000,"rateBp":600,"yearsLeft":25,"offsetCents":0})");
  ASSERT_EQ(offset.kind, Answer::Kind::reply) << offset.json;
  // With nothing in the offset account both month counts must agree (301 each) and the interest
  // saved must be 0.
  EXPECT_EQ(offset.json.rfind(R"({"monthsWithout":301,"monthsWith":301,)", 0), 0u) << offset.json;
  EXPECT_NE(offset.json.find(R"("interestSavedCents":0})"), std::string::npos);
  // 3001 basis points is 30.01 percent, one step past the limit.
  expect_error(
      run("mortgage_offset", R"({"balanceCents":1,"rateBp":3001,"yearsLeft":1,"offsetCents":0})"),
      R"("Enter the yearly interest rate between 0 and 30 percent.")");
  // 2147483648 is one more than a signed 32-bit integer holds; it must give an error, not wrap to
  // a negative number of years.
  EXPECT_EQ(run("mortgage_offset",
                R"({"balanceCents":1,"rateBp":0,"yearsLeft":2147483648,"offsetCents":0})")
                .kind,
            Answer::Kind::error);
}

TEST_F(DebtsGoalsCommandsTest, GoalsSetListAndRemove) {
  expect_reply(run("goals"), "[]");
  expect_reply(
      run("set_goal",
          R"({"goal":{"name":" Trip ","targetCents":100000,"savedCents":2500,"byDate":"2026-05-15"}})"),
      "null");
  // A goal may also come as a list of values by position, with the name second.
  expect_reply(run("set_goal", R"({"goal":["","Boat",5,0,"2027-01-01"]})"), "null");
  expect_error(run("set_goal", R"({"goal":{"name":"Car","targetCents":0,"savedCents":0,)"
                               R"("byDate":"2026-05-15"}})"),
               R"("The target must be more than zero.")");
  const Answer list = run("goals");
  ASSERT_EQ(list.kind, Answer::Kind::reply) << list.json;
  // The name was trimmed on saving. 100000 less the 2500 saved leaves 97500, which over 2 months
  // is 48750 a month; 2500 of 100000 is 2.5 percent, reported as 2.
  EXPECT_NE(list.json.find(R"("name":"Trip","targetCents":100000,"savedCents":2500,)"
                           R"("byDate":"2026-05-15","monthsLeft":2,"monthlyNeededCents":48750,)"
                           R"("percent":2,"status":"unknown","typicalMonthlyCents":null,)"
                           R"("links":[],"linkedAccounts":[]})"),
            std::string::npos)
      << list.json;
  EXPECT_LT(list.json.find("Trip"), list.json.find("Boat"));
  // Removal ignores case but does not trim: a leading space misses the goal, while TRIP finds it.
  expect_error(run("remove_goal", R"({"name":" trip"})"), R"("No such goal.")");
  expect_reply(run("remove_goal", R"({"name":"TRIP"})"), "null");

  // Zero savings is valid input with no steps to suggest; only a negative sum is refused.
  expect_reply(run("suggest_allocation", R"({"yearlySavingsCents":0})"),
               R"({"yearlySavingsCents":0,"steps":[]})");
  expect_error(run("suggest_allocation", R"({"yearlySavingsCents":-1})"),
               R"("Savings can't be negative.")");
  expect_reply(run("student_loans_view"), "[]");
  expect_reply(run("student_loan_candidates"), "[]");
}

// Never calls manage, so the handlers are there but no App is registered behind them.
class GoalsWithoutAppTest : public testing::ProgramEntryTest {};

TEST_F(GoalsWithoutAppTest, GoalsAnswersThatNoAppIsRegistered) {
  expect_error(run("goals"),
               R"("state not managed for field `state` on command `goals`. You must call )"
               R"(`.manage()` before using this command")");
}

}  // namespace
}  // namespace vantry_desktop_lib
