/*
 * Checks reading, writing and arithmetic of days and months against fixed texts, mostly at the
 * edges: leap days, signed or long years and malformed fields.
 */
#include "fin_core/days.h"

#include <gtest/gtest.h>

namespace fin_core {
namespace {

using namespace std::chrono;

TEST(DaysTest, ReadsAndWrites) {
  // Only texts of exactly ten characters with plain digits take the short road in parse_day;
  // "2026-1-5", "+2026-01-01" and "10000-01-01" go through the field splitter.
  const std::pair<const char*, const char*> cases[] = {
      {"2026-03-01", "2026-03-01"}, {"2026-1-5", "2026-01-05"}, {"2024-02-29", "2024-02-29"},
      {"0099-12-31", "0099-12-31"}, {"99-12-31", "0099-12-31"}, {"+2026-01-01", "2026-01-01"},
      {"-0044-03-15", "-0044-03-15"}, {"10000-01-01", "10000-01-01"},
  };
  for (const auto& [text, written] : cases) {
    const auto day = parse_day(text);
    // Stops the test before an empty optional is dereferenced.
    ASSERT_TRUE(day.has_value()) << text;
    EXPECT_EQ(format_day(*day), written) << text;
  }
}

TEST(DaysTest, RefusesWhatIsNotACalendarDay) {
  // "2025--01-01" leaves an empty month field, and "2025-+1-01" shows that only the year may carry
  // a sign.
  for (const char* text : {"", "2026", "2026-02-30", "2025-02-29", "2025-1-1x", "2025-13-01",
                           "2025-00-10", "2025-01-00", "2025-001-01", "2025-01-001",
                           " 2025-01-01", "2025-01-01 ", "2025/01/01", "2025--01-01",
                           "2025-01-01-01", "-2025", "abcd-01-01", "2025-+1-01"}) {
    EXPECT_FALSE(parse_day(text).has_value()) << text;
  }
}

TEST(DaysTest, Months) {
  EXPECT_EQ(format_month(*parse_month("2026-3")), "2026-03");
  EXPECT_FALSE(parse_month("2026-13").has_value());
  // Split into two fields, this leaves "03-01" as the month, which is too long.
  EXPECT_FALSE(parse_month("2026-03-01").has_value());
  EXPECT_EQ(month_name(1), "January");
  EXPECT_EQ(month_name(12), "December");
  EXPECT_EQ(month_abbrev(9), "Sep");
  EXPECT_EQ(format_day(last_day_of_month(2024y / February)), "2024-02-29");
}

TEST(DaysTest, Arithmetic) {
  const Day d = 2026y / February / 15;  // a Sunday
  EXPECT_EQ(days_since_monday(d), 6u);
  EXPECT_EQ(days_since_monday(2026y / February / 9), 0u);
  EXPECT_EQ(format_day(add_days(d, 14)), "2026-03-01");
  EXPECT_EQ(format_day(add_days(2024y / March / 1, -1)), "2024-02-29");
  // The span holds 29 February 2024, hence 366.
  EXPECT_EQ(days_between(2024y / January / 1, 2025y / January / 1), 366);
  EXPECT_EQ(days_between(2025y / January / 1, 2024y / January / 1), -366);
}

}  // namespace
}  // namespace fin_core
