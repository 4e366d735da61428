/*
 * Follows the quick plan from request to result: the input that is built, the salary and claim
 * that may be left out, the refusals, and a complete run. Each test starts from the same valid
 * request and changes just the fields it is about, so a change to that request alters what several
 * tests expect.
 */
#include "fin_plan/quick_plan.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

namespace fin_plan::quickplan {
namespace {

using namespace std::chrono;

// Later expectations rest on these ages: 40 in 2026 gives birth year 1986, and retiring at 65
// gives a last salary year of 2050. The state is in lower case so that the change to capitals can
// be seen.
QuickPlanRequest request() {
  QuickPlanRequest req;
  req.current_year = 2026;
  req.age = 40;
  req.retire_age = 65;
  req.filing = FilingStatus::married_joint;
  req.state = "tx";
  req.salary_cents = 12'000'000;
  req.contribution_cents = 2'000'000;
  req.spending_cents = 6'000'000;
  req.cash_cents = 1'000'000;
  req.taxable_cents = 5'000'000;
  req.traditional_cents = 20'000'000;
  req.roth_cents = 3'000'000;
  req.ss_annual_cents = 3'000'000;
  req.runs = 10;
  return req;
}

TEST(QuickPlan, BuildsTheOnePersonPlan) {
  const auto in = quick_plan_input(request());
  // Stops the test here on a refusal, because the lines below read the value.
  ASSERT_TRUE(in.has_value());
  ASSERT_EQ(in->people.size(), 1U);
  EXPECT_EQ(in->people[0].id, "you");
  EXPECT_EQ(in->people[0].name, "You");
  EXPECT_EQ(in->people[0].birth_date, (fin_core::Day{year{1986}, June, day{15}}));
  EXPECT_EQ(in->state, "TX");
  EXPECT_EQ(in->filing, FilingStatus::married_joint);
  ASSERT_EQ(in->income.size(), 1U);
  const IncomePiece& salary = in->income[0];
  EXPECT_EQ(salary.label, "Salary");
  EXPECT_EQ(salary.amount_cents, 12'000'000);
  EXPECT_EQ(salary.contribution_cents, 2'000'000);
  EXPECT_EQ(salary.first_year, 2026);
  EXPECT_EQ(salary.last_year, 2050);  // 25 years
  EXPECT_FALSE(salary.self_employed || salary.non_wage || salary.pension);
  ASSERT_EQ(in->claims.size(), 1U);
  EXPECT_EQ(in->claims[0], (BenefitClaim{0, 3'000'000, 67}));
  EXPECT_EQ(in->start_year, 2026);
  EXPECT_EQ(in->horizon_age, 95);
  EXPECT_EQ(in->taxable_gain_share, 0.3);
  EXPECT_EQ(in->spending_cents, 6'000'000);
  EXPECT_EQ(in->traditional_cents, 20'000'000);
  EXPECT_FALSE(in->medicare);
  EXPECT_EQ(in->spending_rule.kind(), SpendingRuleKind::fixed);

  // Only ASCII letters change case.
  QuickPlanRequest odd = request();
  // The escapes are the two UTF-8 bytes of one accented letter. A hex escape runs on through any
  // hex digit, so a letter from a to f right after it would be swallowed; y ends it.
  odd.state = "n\xc3\xa9y1";
  EXPECT_EQ(quick_plan_input(odd)->state, "N\xc3\xa9Y1");
}

TEST(QuickPlan, IncomeAndClaimOnlyWhenThereIsSomething) {
  QuickPlanRequest req = request();
  req.retire_age = 40;  // retiring now is accepted: no salary
  EXPECT_TRUE(quick_plan_input(req)->income.empty());
  // Starts afresh, so the retirement age set above does not carry over and hide why the income is
  // empty.
  req = request();
  req.salary_cents = 0;
  req.ss_annual_cents = 0;
  EXPECT_TRUE(quick_plan_input(req)->income.empty());
  EXPECT_TRUE(quick_plan_input(req)->claims.empty());
  req = request();
  // More than the salary of 12,000,000, so the contribution is held at the salary.
  req.contribution_cents = 50'000'000;
  EXPECT_EQ(quick_plan_input(req)->income[0].contribution_cents, 12'000'000);
  // A working span past the 32-bit years is held at the limit.
  req = request();
  // 2026 + 2,147,483,647 - 1 is 2,025 past the largest 32-bit year.
  req.age = 0;
  req.retire_age = std::numeric_limits<std::int32_t>::max();
  EXPECT_EQ(quick_plan_input(req)->income[0].last_year, std::numeric_limits<std::int32_t>::max());
}

// The last case singles out the start year: 40,000 - 10,000 gives birth year 30,000, which chrono
// can hold, while 40,000 itself is beyond 32,767.
TEST(QuickPlan, RefusesBadRequests) {
  struct Case {
    std::int32_t current_year;
    std::int32_t age;
    std::int32_t retire_age;
    const char* error;
  } cases[] = {
      {2026, 40, 39, "Retirement age must be at or after your current age."},
      // Tested first, even when the age is out of range too.
      {2026, std::numeric_limits<std::int32_t>::max(), 0,
       "Retirement age must be at or after your current age."},
      {2026, std::numeric_limits<std::int32_t>::min(), 0, "bad age"},
      {std::numeric_limits<std::int32_t>::min(), 10, 20, "bad age"},
      {40'000, 10'000, 10'000, "bad start year"},
  };
  for (const Case& c : cases) {
    QuickPlanRequest req = request();
    req.current_year = c.current_year;
    req.age = c.age;
    req.retire_age = c.retire_age;
    const auto r = quick_plan(req);
    ASSERT_FALSE(r.has_value()) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
  QuickPlanRequest req = request();
  // The figures are valid here, so this refusal comes from run_plan and has to pass through
  // unchanged.
  req.picks = {{"spending_change", "Soaring"}};
  const auto r = quick_plan(req);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "parameter 'spending_change' has no option 'Soaring'");
}

TEST(QuickPlan, RunsThePlanOfTheRequest) {
  QuickPlanRequest req = request();
  req.runs = 3;
  req.picks = {{"real_return", "Optimistic"}};
  const auto r = quick_plan(req);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, *run_plan(*quick_plan_input(req), req.picks, 3));
  // Three runs were asked for and ten are reported: the result carries the count run_plan settled
  // on, not the request's.
  EXPECT_EQ(r->runs, 10U);
  EXPECT_EQ(r->real_return, 0.06);
  EXPECT_EQ(r->years.front().year, 2026);
  EXPECT_EQ(r->years.front().earned_cents, 12'000'000);
  EXPECT_EQ(r->years.back().age, 95);
  const auto retire = std::find_if(r->milestones.begin(), r->milestones.end(),
                                   [](const Milestone& m) { return m.key == "retire"; });
  ASSERT_NE(retire, r->milestones.end());
  // The year after the last salary year: 1986 + 65.
  EXPECT_EQ(retire->year, 2051);
}

}  // namespace
}  // namespace fin_plan::quickplan
