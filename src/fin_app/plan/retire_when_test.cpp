/*
 * Checks the retirement age search on variants of the example household, with a fixed day so that
 * ages are exact. The rich and poor households make the outcome certain at every age, which leaves
 * the starting age, the limits and the stopping rule as the things under test. Several tests
 * compare the whole JSON reply, so its field names and order are checked too.
 */
#include "fin_app/plan/retire_when.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_app/household/household.h"
#include "fin_json/record.h"

namespace fin_app {
namespace {

using test_support::kToday;  // 2026-03-15

// Ten is the low end of the range that the run holds its count to.
constexpr std::uint64_t kRuns = 10;

// The example household (retirement planned at 62) with the first person born on the day given.
Household born(std::string_view birth_date) {
  Household h = Household::example();
  h.people.front().birth_date = std::string(birth_date);
  return h;
}

// So much saved that every age works.
Household rich(std::string_view birth_date) {
  Household h = born(birth_date);
  h.cash_cents = 100'000'000'000;
  return h;
}

// No pay and nothing saved: no age works.
Household poor(std::string_view birth_date) {
  Household h = born(birth_date);
  h.streams.clear();
  h.cash_cents = h.taxable_cents = h.traditional_cents = h.roth_cents = 0;
  return h;
}

// Puts success and failure into one string, so a test can compare either with a single
// expectation.
std::string search_text(const Household& h, double target) {
  auto found = App::retire_when(h, kToday, target, kRuns);
  if (!found) return "error: " + found.error();
  return fin_json::json_to_text(*found);
}

TEST(RetireWhen, TheTargetIsHeldWithinHalfAndNinetyNineHundredths) {
  struct Case {
    double target;
    std::string_view reply;
  };
  // 0.3 is raised to 0.5, 1.0 is lowered to 0.99 and 0.75 passes unchanged. Born on 1973-06-01,
  // the person has not yet turned 53 on the test day, so the first try is 52.
  const Case cases[] = {
      {0.3, R"({"target":0.5,"age":52,"currentAge":62,"tries":[{"age":52,"successRate":1.0}]})"},
      {1.0, R"({"target":0.99,"age":52,"currentAge":62,"tries":[{"age":52,"successRate":1.0}]})"},
      {0.75, R"({"target":0.75,"age":52,"currentAge":62,"tries":[{"age":52,"successRate":1.0}]})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(search_text(rich("1973-06-01"), c.target), c.reply) << c.target;
  }
}

TEST(RetireWhen, TheFirstAgeTriedIsTheAgeTodayButNotBelowThirty) {
  // The person is 24 on the test day, so the search starts at 30.
  EXPECT_EQ(search_text(rich("2001-06-01"), 0.9),
            R"({"target":0.9,"age":30,"currentAge":62,"tries":[{"age":30,"successRate":1.0}]})");
  // Past 75 nothing is tried, and the stored retirement age is still the one reported.
  Household old = rich("1945-06-01");
  // Aged 80 today, and 85 shows that the stored age is reported without being limited.
  old.people.front().retire_age = 85;
  EXPECT_EQ(search_text(old, 0.9), R"({"target":0.9,"age":null,"currentAge":85,"tries":[]})");
}

TEST(RetireWhen, APlanThatNeverWorksTriesEveryAgeUpToSeventyFive) {
  auto found = App::retire_when(poor("1973-06-01"), kToday, 0.5, kRuns);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->age, std::nullopt);
  // Ages 52 to 75, both included, make 24 tries.
  ASSERT_EQ(found->tries.size(), 24u);
  for (std::size_t i = 0; i < found->tries.size(); ++i) {
    EXPECT_EQ(found->tries[i].age, static_cast<std::int32_t>(52 + i));
    EXPECT_LT(found->tries[i].success_rate, 0.5);
  }
}

TEST(RetireWhen, TheSearchStopsAtTheFirstAgeThatReachesTheTarget) {
  auto found = App::retire_when(born("1981-06-15"), kToday, 0.9, kRuns);
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(found->age.has_value());
  ASSERT_FALSE(found->tries.empty());
  EXPECT_EQ(found->tries.front().age, 44);
  EXPECT_EQ(found->tries.back().age, *found->age);
  EXPECT_GE(found->tries.back().success_rate, 0.9);
  // The bound leaves out the last try, the only one that may reach the target.
  for (std::size_t i = 0; i + 1 < found->tries.size(); ++i) {
    EXPECT_EQ(found->tries[i].age, 44 + static_cast<std::int32_t>(i));
    EXPECT_LT(found->tries[i].success_rate, 0.9);
  }
  // The same household and target give the same tries.
  EXPECT_EQ(App::retire_when(born("1981-06-15"), kToday, 0.9, kRuns), found);
}

TEST(RetireWhen, RefusalsComeBeforeAnyRunAndAFailedConversionEndsTheSearch) {
  Household nobody = Household::example();
  nobody.people.clear();
  EXPECT_EQ(search_text(nobody, 0.9), "error: Add a person first.");
  // February 30 has the right form but is no real day.
  EXPECT_EQ(search_text(rich("1990-02-30"), 0.9), "error: Enter a valid birth date.");
  EXPECT_EQ(search_text(rich("15/06/1990"), 0.9), "error: Enter a valid birth date.");
  Household young = rich("1990-06-01");
  // The birth date is valid here, so the refusal comes from converting the household at the first
  // age tried.
  young.filing = "widowed";
  EXPECT_EQ(search_text(young, 0.9), "error: Choose a filing status.");
}

}  // namespace
}  // namespace fin_app
