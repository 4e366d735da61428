/*
 * Tests Household::timeline, plus add_adult_event and add_child_event called directly on a bare
 * vector. The timeline tests fill a Household by hand, ask for its timeline as of a fixed day, and
 * look events up by key and who_id. The fixed day stands in for today, so results don't depend on
 * when the tests run. The lookup helper returns pointers into the event list, so a test that keeps
 * an event past one statement also keeps the list in a local variable.
 */
#include "fin_app/household/timeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fin_app/household/household.h"

namespace fin_app {
namespace {

using std::chrono::year;

// Does no validity check, so an impossible date would reach the code under test as it is.
fin_core::Day day(int y, unsigned m, unsigned d) {
  return fin_core::Day{year{y}, std::chrono::month{m}, std::chrono::day{d}};
}

// The retirement age of 65 is the same for all test people and gives the "retire" dates below. The
// default benefit of 0 means that no claim event is expected.
PersonRow person(std::string id, std::string name, std::string birth, std::int64_t ss = 0) {
  PersonRow p;
  p.id = std::move(id);
  p.name = std::move(name);
  p.birth_date = std::move(birth);
  p.retire_age = 65;
  p.ss_annual_cents = ss;
  return p;
}

// Gives the first match, or null when there is none. The pointer is valid as long as the vector
// is, so a call on a temporary list may be used within the same full expression but not stored.
const TimelineEvent* find(const std::vector<TimelineEvent>& events, std::string_view key,
                          std::string_view who_id) {
  auto it = std::find_if(events.begin(), events.end(), [&](const TimelineEvent& e) {
    return e.key == key && e.who_id == who_id;
  });
  return it == events.end() ? nullptr : &*it;
}

TEST(FamilyTimeline, AdultMilestonesByBirthYear) {
  Household h;
  h.people = {person("a", "Ann", "1957-03-10", 100), person("b", "Bo", "1962-07-01")};
  // A day well before the milestones keeps them all in the list, since events of years already
  // past are left out.
  const auto events = h.timeline(day(2000, 1, 1));

  struct Case {
    std::string_view key, who;
    std::string_view date, age;
  };
  // Dates are the birth date plus an age in months. Ann's 798 months are 66 years and 6 months, so
  // 1957-03-10 becomes 2023-09-10; 59 and a half years give 2016-09-10. The two birth years differ
  // on purpose: Ann's "rmd" comes at 73 and Bo's at 75.
  const Case cases[] = {
      {"ss_full", "a", "2023-09-10", "66\u00bd"},  // 798 months
      {"rmd", "a", "2030-03-10", "73"},           {"penalty_free", "a", "2016-09-10", "59\u00bd"},
      {"ss_claim", "a", "2024-03-10", "67"},  // the default option of the claim age
      {"ss_full", "b", "2029-07-01", "67"},       {"rmd", "b", "2037-07-01", "75"},
      {"retire", "b", "2027-07-01", "65"},
  };
  for (const Case& c : cases) {
    const TimelineEvent* e = find(events, c.key, c.who);
    // Stops the test here on a missing event, because the next checks dereference the pointer.
    ASSERT_NE(e, nullptr) << c.key << " " << c.who;
    EXPECT_EQ(e->date, std::string(c.date)) << c.key << " " << c.who;
    EXPECT_EQ(e->age, c.age) << c.key << " " << c.who;
    EXPECT_EQ(e->kind, "adult");
  }
  EXPECT_EQ(find(events, "ss_claim", "a")->label, "Claims Social Security (plan assumes age 67)");
  EXPECT_EQ(find(events, "ss_claim", "b"), nullptr);  // no benefit, no claim
  EXPECT_EQ(find(events, "death", "a"), nullptr);     // no survivor row

  // A picked claim age is used; a pick naming no option of it falls back to 67.
  h.picks["ss_claim_age"] = "Age 62";
  // 1957 plus 62 is 2019. The picks are read on each timeline call, so the list has to be built
  // again after a change.
  EXPECT_EQ(find(h.timeline(day(2000, 1, 1)), "ss_claim", "a")->date, "2019-03-10");
  h.picks["ss_claim_age"] = "Age 99";
  EXPECT_EQ(find(h.timeline(day(2000, 1, 1)), "ss_claim", "a")->date, "2024-03-10");
}

TEST(FamilyTimeline, MonthsOfAgeAndMonthEnds) {
  std::vector<TimelineEvent> events;
  // Six months after May 31 would be November 31, so the day is held to the month's last, November
  // 30.
  add_adult_event(events, day(1990, 5, 31), 6, "k", "w", "W", "L");
  // 794 is 66 * 12 + 2, so the age text names the 2 odd months; half a year has its own sign
  // instead.
  add_adult_event(events, day(1990, 5, 31), 794, "k", "w", "W", "L");
  // 32767 is the last year std::chrono::year can hold. Twelve months more can't be represented,
  // and the event is dropped rather than added with a wrong date, which leaves two in the list.
  add_adult_event(events, day(32767, 5, 31), 12, "k", "w", "W", "L");  // past the calendar
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].date, "1990-11-30");
  EXPECT_EQ(events[0].age, "0\u00bd");
  EXPECT_EQ(events[1].age, "66 and 2 months");
  EXPECT_EQ(events[1].date, "2056-07-31");

  events.clear();
  // 2025 has no February 29, so the fifth birthday of a leap-day child falls on February 28.
  add_child_event(events, 2020, day(2020, 2, 29), 5, "school", "child-0", "C", "L");
  EXPECT_EQ(events[0].date, "2025-02-28");
  EXPECT_EQ(events[0].year, 2025);
}

TEST(FamilyTimeline, NamesIdsChildrenAndOrder) {
  Household h;
  // Blank ids and names bring out the fallbacks: ids count from 0 ("person-0"), while shown names
  // count from 1, with "You" for the first person.
  h.people = {person("", "", "1990-01-01"), person("", "", "1991-01-01")};
  ChildRow dependent;
  dependent.name = "Gran";
  dependent.relationship = "dependent";
  dependent.birth_date = "2021-01-01";
  ChildRow undated;
  undated.birth_year = 2030;
  ChildRow dated;
  dated.name = "Dot";
  dated.birth_date = "2030-01-05";
  // One cent is enough to give this child a "childcare_end" event; the undated child has no
  // childcare cost and gets none.
  dated.childcare_cents = 1;
  // The position in this list makes the id. The dependant yields no events but still takes index
  // 0, so the undated child is "child-1" and is shown as "Child 2".
  h.children = {dependent, undated, dated};
  const auto events = h.timeline(day(2026, 3, 15));

  const TimelineEvent* you = find(events, "catch_up", "person-0");
  ASSERT_NE(you, nullptr);
  EXPECT_EQ(you->who, "You");
  const TimelineEvent* second = find(events, "catch_up", "person-1");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->who, "Person 2");
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const TimelineEvent& e) { return e.who_id == "child-0"; }),
            0);  // the dependant
  const TimelineEvent* born = find(events, "born", "child-1");
  ASSERT_NE(born, nullptr);
  EXPECT_EQ(born->who, "Child 2");
  // With just a birth year there is no day to give, so the date stays empty and the year alone
  // places the event.
  EXPECT_EQ(born->date, std::nullopt);
  EXPECT_EQ(find(events, "childcare_end", "child-1"), nullptr);
  EXPECT_NE(find(events, "childcare_end", "child-2"), nullptr);
  EXPECT_EQ(find(events, "college_start", "child-2")->label, "Starts college (4 years planned)");
  // 2030 + 18 + 4: college starts in 2048 and lasts the 4 planned years.
  EXPECT_EQ(find(events, "college_end", "child-2")->year, 2052);
  EXPECT_EQ(find(events, "born", "child-2")->who, "Dot");

  // In 2030 the dated birth comes before the undated one; the whole list is ordered.
  const auto dot = std::find_if(events.begin(), events.end(), [](const TimelineEvent& e) {
    return e.key == "born" && e.who_id == "child-2";
  });
  const auto undated_born = std::find_if(events.begin(), events.end(), [](const TimelineEvent& e) {
    return e.key == "born" && e.who_id == "child-1";
  });
  // Both iterators come from the same list, so the smaller one stands earlier. A missing dated
  // birth would give end() and fail here.
  EXPECT_LT(dot, undated_born);
  // Compares years alone, as an undated event has no day to compare.
  EXPECT_TRUE(std::is_sorted(
      events.begin(), events.end(),
      [](const TimelineEvent& a, const TimelineEvent& b) { return a.year < b.year; }));
}

TEST(FamilyTimeline, WindowAndSurvivor) {
  Household h;
  h.people = {person("a", "Ann", "1960-04-01"), person("b", "Bo", "1962-04-01")};
  ChildRow old;
  old.birth_date = "2000-06-01";  // born years ago: birth and school left out
  h.children = {old};
  SurvivorRow row;
  row.on = true;
  // An index into people, so this is Ann, who reaches 80 on 2040-04-01.
  row.person = 0;
  row.death_age = 80;
  h.survivor = row;
  const auto events = h.timeline(day(2026, 3, 15));
  // The list starts with the year of the given day, however early in that year an event falls.
  for (const TimelineEvent& e : events) {
    EXPECT_GE(e.year, 2026) << e.key;
    EXPECT_LE(e.year, 2060) << e.key;
  }
  EXPECT_EQ(find(events, "born", "child-0"), nullptr);
  // The child born in 2000 turns 26 in 2026, the first year of the window, so this event just
  // stays in.
  EXPECT_NE(find(events, "insurance_end", "child-0"), nullptr);  // 2026
  const TimelineEvent* death = find(events, "death", "a");
  ASSERT_NE(death, nullptr);
  EXPECT_EQ(death->date, "2040-04-01");
  EXPECT_EQ(death->label, "Dies in this plan (surviving partner)");
  // Bo is alone from the year after: 80 + 1 + 1960 - 1962 = 79.
  const TimelineEvent* alone = find(events, "survivor", "b");
  ASSERT_NE(alone, nullptr);
  EXPECT_EQ(alone->date, "2041-04-01");
  EXPECT_EQ(alone->age, "79");

  // The row stays filled in; its switch alone takes the death out of the list.
  h.survivor->on = false;
  EXPECT_EQ(find(h.timeline(day(2026, 3, 15)), "death", "a"), nullptr);
  h.survivor->on = true;
  // With the row on again but no partner left to survive, the death is left out too.
  h.people.pop_back();
  EXPECT_EQ(find(h.timeline(day(2026, 3, 15)), "death", "a"), nullptr);
}

TEST(FamilyTimeline, SameDayOrderedByWhoIdAndUnreadableBirthSkipped) {
  Household h;
  // Zed is listed before Max with the same birth date, so list order can't produce the expected
  // result by chance. The third birth date has month 13 and can't be read.
  h.people = {person("z", "Zed", "1970-01-01"), person("m", "Max", "1970-01-01"),
              person("q", "Bad", "1970-13-01")};
  const auto events = h.timeline(day(2019, 1, 1));
  const TimelineEvent* max = find(events, "catch_up", "m");
  const TimelineEvent* zed = find(events, "catch_up", "z");
  ASSERT_NE(max, nullptr);
  ASSERT_NE(zed, nullptr);
  // Both pointers lie in the same vector, so comparing them compares positions: "m" sorts before
  // "z".
  EXPECT_LT(max, zed);
  EXPECT_EQ(find(events, "catch_up", "q"), nullptr);
}

}  // namespace
}  // namespace fin_app
