/*
 * Checks period bounds, keys and stepping, then ranges, whole years and grain names, with days
 * written as text. The expected values gather where calendars disagree: ISO weeks around New Year,
 * leap Februaries and 29 February birthdays.
 */
#include "fin_core/grain.h"

#include <gtest/gtest.h>

namespace fin_core::grain {
namespace {

// Dereferences without a check, so the texts in these tests must be real days.
Day d(const char* text) { return *parse_day(text); }

TEST(PeriodTest, StartKeyAndLastDay) {
  struct Case {
    Grain grain;
    const char* day;
    const char* first;
    const char* key;
    const char* next_start;
    const char* last;
  };
  // The week rows cover both shifts of the ISO year: 2024-12-31 belongs to week 1 of 2025, and
  // 2021-01-01 to week 53 of 2020. In the row for 2026-02-15 the day is a Sunday, so it is also
  // the last day of its week.
  const Case cases[] = {
      {Grain::Week, "2026-02-15", "2026-02-09", "2026-W07", "2026-02-16", "2026-02-15"},
      {Grain::Week, "2024-12-31", "2024-12-30", "2025-W01", "2025-01-06", "2025-01-05"},
      {Grain::Week, "2021-01-01", "2020-12-28", "2020-W53", "2021-01-04", "2021-01-03"},
      {Grain::Week, "2026-01-05", "2026-01-05", "2026-W02", "2026-01-12", "2026-01-11"},
      {Grain::Week, "2027-01-01", "2026-12-28", "2026-W53", "2027-01-04", "2027-01-03"},
      {Grain::Quarter, "2026-11-30", "2026-10-01", "2026-Q4", "2027-01-01", "2026-12-31"},
      {Grain::Quarter, "2026-01-01", "2026-01-01", "2026-Q1", "2026-04-01", "2026-03-31"},
      {Grain::Month, "2024-02-10", "2024-02-01", "2024-02", "2024-03-01", "2024-02-29"},
      {Grain::Month, "2025-02-10", "2025-02-01", "2025-02", "2025-03-01", "2025-02-28"},
      {Grain::Month, "2026-12-31", "2026-12-01", "2026-12", "2027-01-01", "2026-12-31"},
      {Grain::Year, "2026-07-04", "2026-01-01", "2026", "2027-01-01", "2026-12-31"},
  };
  for (const auto& c : cases) {
    const Period p = Period::start_of(c.grain, d(c.day));
    EXPECT_EQ(format_day(p.first), c.first) << c.day;
    EXPECT_EQ(p.fmt(), c.key) << c.day;
    EXPECT_EQ(format_day(p.next_start()), c.next_start) << c.day;
    EXPECT_EQ(format_day(p.last_day()), c.last) << c.day;
    // next and prev find their way differently, one by adding a length and the other through
    // start_of, so the round trip checks each against the other.
    EXPECT_EQ(p.next().prev(), p) << c.day;
  }
}

TEST(PeriodTest, PrevAcrossTheYear) {
  const Period week = Period::start_of(Grain::Week, d("2026-01-05"));
  EXPECT_EQ(format_day(week.prev().first), "2025-12-29");
  // The week begins in 2025, but its Thursday is 2026-01-01, so it is numbered in 2026.
  EXPECT_EQ(week.prev().fmt(), "2026-W01");
  EXPECT_EQ(Period::start_of(Grain::Quarter, d("2026-02-01")).prev().fmt(), "2025-Q4");
}

TEST(PeriodsBetweenTest, Ranges) {
  const auto keys = [](Grain g, const char* a, const char* b) {
    std::vector<std::string> out;
    for (const Period& p : periods_between(g, d(a), d(b))) out.push_back(p.fmt());
    return out;
  };
  // The end lies before the start, yet the month holding the start begins on 1 January, not after
  // the end, so it is listed.
  EXPECT_EQ(keys(Grain::Month, "2026-01-20", "2026-01-10"), std::vector<std::string>{"2026-01"});
  // Here the month begins on 1 February, one day past the end, so nothing is listed.
  EXPECT_TRUE(keys(Grain::Month, "2026-02-01", "2026-01-31").empty());
  const auto weeks = keys(Grain::Week, "2026-01-01", "2026-01-31");
  ASSERT_EQ(weeks.size(), 5u);
  EXPECT_EQ(weeks.front(), "2026-W01");  // the week of Monday 2025-12-29
  EXPECT_EQ(weeks.back(), "2026-W05");   // the week of Monday 2026-01-26
  // 1 April is itself the first day of a quarter, so an end on that day still brings in Q2.
  EXPECT_EQ(keys(Grain::Quarter, "2025-11-15", "2026-04-01"),
            (std::vector<std::string>{"2025-Q4", "2026-Q1", "2026-Q2"}));
}

TEST(WholeYearsTest, Anniversaries) {
  struct Case {
    const char* from;
    const char* to;
    std::int64_t years;
  };
  // In 2001 and 2003 the anniversary of 29 February is complete on 1 March, while in 2004 the day
  // exists and completes the fourth year itself.
  const Case cases[] = {
      {"2000-02-29", "2001-02-27", 0},  {"2000-02-29", "2001-02-28", 0},
      {"2000-02-29", "2001-03-01", 1},  {"2000-02-29", "2004-02-28", 3},
      {"2000-02-29", "2004-02-29", 4},  {"1990-06-15", "2026-06-14", 35},
      {"1990-06-15", "2026-06-15", 36}, {"2000-06-01", "2000-05-31", -1},
      {"2000-06-01", "2000-06-01", 0},  {"2000-02-29", "2003-02-28", 2},
      {"2000-02-29", "2003-03-01", 3},  {"2000-03-01", "2001-02-28", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(whole_years_between(d(c.from), d(c.to)), c.years) << c.from << " " << c.to;
  }
  EXPECT_EQ(age_of(d("1990-06-15"), d("2026-06-15")), 36);
}

TEST(ParseGrainTest, ExactNamesOnly) {
  EXPECT_EQ(parse_grain("week"), Grain::Week);
  EXPECT_EQ(parse_grain("month"), Grain::Month);
  EXPECT_EQ(parse_grain("quarter"), Grain::Quarter);
  EXPECT_EQ(parse_grain("year"), Grain::Year);
  for (const char* text : {"Week", " month", "", "years"}) {
    // error() may be called only on a failed result, so each text here must be one that is
    // refused.
    EXPECT_EQ(parse_grain(text).error(), std::string("unknown grain: ") + text);
  }
}

}  // namespace
}  // namespace fin_core::grain
