/*
 * Checks the survivor outlook by calling survivor::outlook directly on small households, and by
 * saving through the App fixture. The tests start from couple() and change only what they are
 * about, with kToday fixing the date. They assert case names, years, filing status and the limits
 * of the insurance search rather than simulated rates or balances.
 */
#include "fin_app/plan/survivor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fin_app/app_test_support.h"
#include "fin_app/household/household.h"
#include "fin_json/record.h"

namespace fin_app {
namespace {

using test_support::kToday;

// Everyone retires at 65 with 20,000 dollars a year of Social Security, so people differ only in
// name and birth date.
PersonRow person(std::string name, std::string birth) {
  PersonRow p;
  p.name = std::move(name);
  p.birth_date = std::move(birth);
  p.retire_age = 65;
  p.ss_annual_cents = 2'000'000;
  return p;
}

// The other figures stay unset so that the defaults fill them; a death age of nullopt likewise
// becomes 85.
SurvivorRow row(bool on, std::uint64_t person, std::optional<std::int32_t> death_age) {
  SurvivorRow r;
  r.on = on;
  r.person = person;
  r.death_age = death_age;
  return r;
}

// A married couple in their forties with a salary and savings.
Household couple() {
  // The filing status comes from the example household, and tests expect it to be married_joint.
  // The birth years 1980 and 1982 are built into the expected years below, and the one remaining
  // stream belongs to Ann.
  Household h = Household::example();
  h.people = {person("Ann", "1980-05-01"), person("Bo", "1982-05-01")};
  h.people[1].relationship = "spouse";
  h.streams.resize(1);
  h.streams[0].person = 0;
  return h;
}

TEST(SurvivorOutlook, DefaultsAndAssumedNames) {
  Household h = couple();
  auto out = survivor::outlook(h, {}, kToday);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->assumed,
            (std::vector<std::string>{"deathAge", "spendingBp", "pensionBp", "finalCents"}));
  // Comparing the text pins the JSON names and their order as well as the default values.
  EXPECT_EQ(
      fin_json::json_to_text(out->settings),
      R"({"person":0,"deathAge":85,"spendingBp":7000,"pensionBp":5000,"finalCents":1500000})");
  EXPECT_FALSE(out->assumed_partner);
  EXPECT_FALSE(out->in_plan);
  EXPECT_EQ(out->partners, (std::vector<std::string>{"Ann", "Bo"}));
  ASSERT_EQ(out->cases.size(), 3u);
  EXPECT_EQ(out->cases[0].key, "both");
  EXPECT_EQ(out->cases[0].label, "Both partners");
  EXPECT_EQ(out->cases[0].dies, std::nullopt);
  EXPECT_EQ(out->cases[0].insurance_needed_cents, 0);
  EXPECT_EQ(out->cases[0].filing_after, "married_joint");
  EXPECT_EQ(out->cases[1].key, "dies-0");
  EXPECT_EQ(out->cases[1].label, "If Ann dies at 85");
  // Ann's 1980 plus 85; Bo's 1982 gives 2067 in the next case.
  EXPECT_EQ(out->cases[1].death_year, 2065);
  EXPECT_EQ(out->cases[1].survivor, "Bo");
  EXPECT_EQ(out->cases[2].label, "If Bo dies at 85");
  EXPECT_EQ(out->cases[2].death_year, 2067);
  // After Ann's death the ages follow Bo.
  for (const SurvivorYear& y : out->cases[1].years) {
    EXPECT_EQ(y.age, y.year - (y.year > 2065 ? 1982 : 1980)) << y.year;
  }

  // The row names Ann, yet its death age of 80 applies to Bo's case too, because outlook replaces
  // the person for each case.
  h.survivor = row(true, 0, 80);
  out = survivor::outlook(h, {}, kToday);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->assumed, (std::vector<std::string>{"spendingBp", "pensionBp", "finalCents"}));
  EXPECT_TRUE(out->in_plan);
  EXPECT_EQ(out->cases[1].label, "If Ann dies at 80");
  EXPECT_EQ(out->cases[2].death_age, 80);
}

TEST(SurvivorOutlook, OneOrThreePeople) {
  Household one = couple();
  one.people.pop_back();
  one.filing = "single";
  // The row is switched on, but with one real person the survivor case must still not count as in
  // the plan.
  one.survivor = row(true, 0, std::nullopt);
  auto out = survivor::outlook(one, {}, kToday);
  ASSERT_TRUE(out) << out.error();
  EXPECT_TRUE(out->assumed_partner);
  EXPECT_FALSE(out->in_plan);
  EXPECT_EQ(out->partners.back(), "Your partner (assumed)");
  EXPECT_EQ(out->cases.size(), 3u);

  Household three = couple();
  // A third person gets neither a place among the partners nor a case.
  three.people.push_back(person("Cy", "2001-01-01"));
  out = survivor::outlook(three, {}, kToday);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->partners, (std::vector<std::string>{"Ann", "Bo"}));
  EXPECT_EQ(out->cases.size(), 3u);
}

TEST(SurvivorOutlook, FilingAfterFollowsAChildAtHome) {
  Household h = couple();
  ChildRow child;
  child.birth_year = 2015;
  h.children = {child};
  struct Case {
    std::int32_t death_age;  // Ann, born 1980
    std::string filing;
  };
  // The child counts through 2033. Ann's death at 60 falls in 2040, so 2041 is tested and the
  // survivor files as single; at 50 it falls in 2030, and 2031 still has the child at home. The
  // rows are switched off, which does not stop the cases from being run.
  for (const Case& c : {Case{60, "single"}, Case{50, "married_joint"}}) {
    h.survivor = row(false, 0, c.death_age);
    auto out = survivor::outlook(h, {}, kToday);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->cases[1].filing_after, c.filing) << c.death_age;
  }
  // The last row of the loop, death at 50, is still in place here.
  h.filing = "single";
  auto out = survivor::outlook(h, {}, kToday);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->cases[1].filing_after, "head_of_household");  // the child is 15 in 2031
}

TEST(SurvivorOutlook, InsuranceNothingOrTheTop) {
  Household rich = couple();
  rich.cash_cents = 0;
  // Five billion dollars against 10,000 a year of spending, so the average path lasts without
  // extra insurance.
  rich.taxable_cents = 5'000'000'000'00;
  rich.spending_cents = 1'000'000;
  auto out = survivor::outlook(rich, {}, kToday);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->cases[1].insurance_needed_cents, 0);

  Household hopeless = couple();
  hopeless.spending_cents = 100'000'000'000;  // a billion dollars a year
  out = survivor::outlook(hopeless, {}, kToday);
  ASSERT_TRUE(out) << out.error();
  // Ten million dollars in cents, the top of the search.
  EXPECT_EQ(out->cases[1].insurance_needed_cents, 1'000'000'000);

  // Something between: a multiple of a thousand dollars.
  Household short_of = couple();
  short_of.spending_cents = 14'000'000;
  out = survivor::outlook(short_of, {}, kToday);
  ASSERT_TRUE(out) << out.error();
  // Only the rounding is checked, since the amount itself depends on the projection: 100,000 cents
  // are a thousand dollars.
  const auto needed = out->cases[1].insurance_needed_cents;
  EXPECT_EQ(needed % 100'000, 0) << needed;
}

class SurvivorSaveTest : public test_support::AppTest {};

TEST_F(SurvivorSaveTest, SaveAndRemoveTheRow) {
  // save_survivor changes the household of the active plan, so one has to be stored first.
  ASSERT_TRUE(app.save_household(couple()));
  auto saved = app.save_survivor(row(true, 1, 70));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_TRUE(saved->in_plan);
  EXPECT_EQ(app.household()->survivor->death_age, 70);
  // Passing no row removes the stored one, so all four figures are assumed again.
  auto removed = app.save_survivor(std::nullopt);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(removed->assumed.size(), 4u);
  EXPECT_EQ(app.household()->survivor, std::nullopt);
  // A row the household checks refuse stores nothing.
  auto refused = app.save_survivor(row(true, 7, std::nullopt));
  // Position 7 does not exist in a household of two. The stored row was removed just above, so it
  // must still be absent after the refusal.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Choose which partner dies.");
  EXPECT_EQ(app.household()->survivor, std::nullopt);
}

}  // namespace
}  // namespace fin_app
