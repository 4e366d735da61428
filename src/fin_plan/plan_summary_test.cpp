/*
 * Feeds hand-made projection rows to milestones() and hand-made milestones to summarize(), without
 * running a projection. Results are flattened to strings by keys_years() and alert_lines(), so one
 * comparison checks content and order together.
 */
#include "fin_plan/plan_summary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fin_plan {
namespace {

// Ages follow a birth year of 1970, so the 2027 row has age 57. Amounts not passed keep their
// defaults, which lets a test switch on one event at a time.
ProjectionYear row(std::int32_t year, Cents balance, Cents earned = 0) {
  ProjectionYear r;
  r.year = year;
  r.age = year - 1970;
  r.balance_cents = balance;
  r.earned_cents = earned;
  return r;
}

std::vector<std::string> keys_years(const std::vector<Milestone>& list) {
  std::vector<std::string> out;
  for (const Milestone& m : list) out.push_back(m.key + " " + std::to_string(m.year));
  return out;
}

// Spending is the one input that milestones() reads; it sets the target of 25 times a year.
PlanInput spending(Cents cents) {
  PlanInput in;
  in.spending_cents = cents;
  return in;
}

TEST(Milestones, EveryKeyAtItsFirstHitSortedByYearThenKey) {
  Projection p;
  p.years = {row(2026, 96'000'000, 9'000'000), row(2027, 100'000'000, 9'000'000),
             row(2028, 120'000'000), row(2029, 110'000'000), row(2030, 5'000'000),
             row(2031, 0)};
  // One cent is enough, as these events test for more than 0.
  p.years[2].social_security_cents = 1;
  p.years[2].rmd_cents = 1;
  p.years[2].medicare_cents = 1;
  p.years[3].medicare_cents = 5;  // a later hit does not count
  p.depleted = true;
  p.depleted_year = 2031;
  // S = 25 x 4,000,000 = 100,000,000: fi and million in 2027; coast at 5% already in 2026.
  const auto list = milestones(spending(4'000'000), p, 0.05);
  // Four events fall in 2028 and must come out by key: medicare, retire, rmd, ss. Coast is reached
  // in 2026 because 96,000,000 x 1.05 = 100,800,000.
  EXPECT_EQ(keys_years(list),
            (std::vector<std::string>{"coast 2026", "fi 2027", "million 2027", "medicare 2028",
                                      "retire 2028", "rmd 2028", "ss 2028", "depleted 2031"}));
  // The indexes below follow from the sorted order checked above.
  EXPECT_EQ(list[1].label, "Financially independent (25 times a year of spending)");
  EXPECT_EQ(list[1].age, 57);
  EXPECT_EQ(list[2].label, "Savings pass $1 million");
  EXPECT_EQ(list[0].label, "Coast FI: savings can grow to your number without more saving");
  EXPECT_EQ(list[4].label, "Work ends");
  EXPECT_EQ(list[7].label, "Savings run out");
}

TEST(Milestones, EdgeCases) {
  // Coast on the year just before retiring needs the balance itself (exponent 0).
  Projection p;
  // The 2027 balance is one cent short of the target of 100,000,000, and a rate of 0 adds no
  // growth, so no working year coasts.
  p.years = {row(2026, 99'000'000, 1), row(2027, 99'999'999, 1), row(2028, 100'000'000)};
  auto list = milestones(spending(4'000'000), p, 0.0);
  EXPECT_EQ(keys_years(list),
            (std::vector<std::string>{"fi 2028", "million 2028", "retire 2028"}));
  // That one cent brings coast, fi and million into 2027 together.
  p.years[1].balance_cents = 100'000'000;
  list = milestones(spending(4'000'000), p, 0.0);
  EXPECT_EQ(keys_years(list),
            (std::vector<std::string>{"coast 2027", "fi 2027", "million 2027", "retire 2028"}));

  // Never any earned income: neither retire nor coast; spending 0 makes fi the first row.
  Projection idle;
  // Spending 0 makes the target 0, which a balance of 0 already meets.
  idle.years = {row(2026, 0), row(2027, 200'000'000)};
  EXPECT_EQ(keys_years(milestones(spending(0), idle, 0.05)),
            (std::vector<std::string>{"fi 2026", "million 2027"}));
  // A negative balance is not at least 0.
  idle.years[0].balance_cents = -1;
  EXPECT_EQ(keys_years(milestones(spending(0), idle, 0.05)),
            (std::vector<std::string>{"fi 2027", "million 2027"}));
  // With no rows there is nothing to scan, whatever the target.
  EXPECT_TRUE(milestones(spending(1), Projection{}, 0.05).empty());
}

// Joins key, severity and message with bars, so a wrong severity shows in the same line as its
// text.
std::vector<std::string> alert_lines(const std::vector<PlanAlert>& alerts) {
  std::vector<std::string> out;
  for (const PlanAlert& a : alerts) {
    out.push_back(a.key + "|" + std::string(alert_severity_text(a.severity)) + "|" + a.message);
  }
  return out;
}

TEST(Summarize, StatusDepletionEventsAndEstate) {
  using V = std::vector<std::string>;
  // The rates sit on the limits: 0.5 is no longer off track and 0.75 is already on track. 0.7496
  // is shown as 75% yet stays "slipping", as the unrounded rate decides. With depletion in 2040 a
  // rate of 0.9 adds no status, while 0.3 adds a second danger line. An estate tax of one cent is
  // enough for its warning.
  struct Case {
    std::optional<std::int32_t> depleted;
    double rate;
    Cents estate;
    V expected;
  } cases[] = {
      {{}, 0.5, 0, V{"slipping|warn|The plan works in 50% of simulated futures. Aim for 75% or more."}},
      {{}, 0.75, 0, V{"on_track|good|You are on track: the plan works in 75% of simulated futures."}},
      {{}, 0.7496, 0, V{"slipping|warn|The plan works in 75% of simulated futures. Aim for 75% or more."}},
      {2040, 0.9, 0, V{"depleted|danger|In the average-return projection the money runs out in 2040."}},
      {2040, 0.3, 0,
       V{"depleted|danger|In the average-return projection the money runs out in 2040.",
         "off_track|danger|You are off track: the plan works in only 30% of simulated futures."}},
      {{}, 0.6, 1,
       V{"slipping|warn|The plan works in 60% of simulated futures. Aim for 75% or more.",
         "estate_tax|warn|Your estate would owe federal estate tax at the end of the plan."}},
  };
  // The milestone list is empty, so none of these cases can give an event line.
  for (const Case& c : cases) {
    EXPECT_EQ(alert_lines(summarize(c.depleted, {}, c.rate, c.estate, 2026)), c.expected)
        << c.rate;
  }
}

TEST(Summarize, EventsWithinThreeYearsAfterTheStatus) {
  // Out of year order on purpose of the check: the events must come in the order summarize() keeps
  // itself. The "rmd" entry is four years from 2026 and must be missing.
  const std::vector<Milestone> list = {{"retire", "Work ends", 2029, 60},
                                       {"medicare", "Medicare premiums begin", 2026, 65},
                                       {"ss", "Social Security starts", 2027, 66},
                                       {"rmd", "Required withdrawals begin", 2030, 73}};
  // Both warnings come before the events, although the estate alert is added after them.
  EXPECT_EQ(alert_lines(summarize({}, list, 0.6, 5, 2026)),
            (std::vector<std::string>{
                "slipping|warn|The plan works in 60% of simulated futures. Aim for 75% or more.",
                "estate_tax|warn|Your estate would owe federal estate tax at the end of the plan.",
                "medicare|info|Medicare starts this year (2026).",
                "ss|info|Social Security starts next year (2027).",
                "retire|info|Work ends in 3 years (2029)."}));
  // Four years away, or before the start: nothing.
  const std::vector<Milestone> far = {{"medicare", "", 2030, 65}, {"ss", "", 2025, 66}};
  // 2030 is 4 years ahead and 2025 is 1 year back, so only the status is left.
  EXPECT_EQ(alert_lines(summarize({}, far, 0.8, 0, 2026)),
            (std::vector<std::string>{
                "on_track|good|You are on track: the plan works in 80% of simulated futures."}));
}

}  // namespace
}  // namespace fin_plan
