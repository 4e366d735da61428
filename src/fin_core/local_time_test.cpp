/*
 * Pins down how local date-times without a zone are written, read, compared, shifted and converted
 * to the chrono time line. Inputs are built through at(), and so are most expected values, so the
 * checks compare whole values down to the nanosecond. Tables of text cover writing and reading,
 * and a failing parse prints the text it was given.
 */
#include "fin_core/local_time.h"

#include <gtest/gtest.h>

namespace fin_core {
namespace {

using namespace std::chrono;

// The result is dereferenced unchecked, so the arguments must name a real date and time of day.
LocalDateTime at(int y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s = 0,
                 std::uint32_t nanos = 0) {
  return *local_date_time(year(y) / month(mo) / day(d), h, mi, s, nanos);
}

TEST(LocalTimeTest, WritesTheFewestFractionDigitsThatHoldTheFraction) {
  // The fraction takes 0, 3, 6 or 9 digits: 250'000'000 ns ends after .250, while 1'000 ns needs
  // six digits.
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0, "2026-03-04T14:03:07"},
      {250'000'000, "2026-03-04T14:03:07.250"},
      {1'000, "2026-03-04T14:03:07.000001"},
      {123'456'000, "2026-03-04T14:03:07.123456"},
      {1, "2026-03-04T14:03:07.000000001"},
      {999'999'999, "2026-03-04T14:03:07.999999999"},
  };
  for (const auto& [nanos, text] : cases) {
    const LocalDateTime t = at(2026, 3, 4, 14, 3, 7, nanos);
    EXPECT_EQ(format_local_date_time(t), text);
    EXPECT_EQ(parse_local_date_time(text), t) << text;
  }
  EXPECT_EQ(format_local_date_time(at(99, 1, 2, 0, 0)), "0099-01-02T00:00:00");
  // Past year 9999 a plus sign marks the longer year; five digits without it are refused, as 02026
  // is in the next test.
  EXPECT_EQ(format_local_date_time(at(10000, 1, 2, 0, 0)), "+10000-01-02T00:00:00");
  EXPECT_EQ(parse_local_date_time("+10000-01-02T00:00:00"), at(10000, 1, 2, 0, 0));
}

TEST(LocalTimeTest, ReadsOneToNineFractionDigitsAndNothingLoose) {
  EXPECT_EQ(parse_local_date_time("2026-03-04T14:03:07.5"), at(2026, 3, 4, 14, 3, 7, 500'000'000));
  // Digits count from the left: .1234 is 123'400'000 ns, not 1'234.
  EXPECT_EQ(parse_local_date_time("2026-03-04T14:03:07.1234"),
            at(2026, 3, 4, 14, 3, 7, 123'400'000));
  for (const char* text :
       {"", "2026-03-04", "2026-03-04T14:03", "2026-03-04T14:03:07.", "2026-03-04T14:03:07.1234567890",
        "2026-03-04T14:03:07Z", "2026-03-04 14:03:07", "2026-3-04T14:03:07", "2026-03-04t14:03:07",
        "2026-02-30T14:03:07", "2026-03-04T24:00:00", "2026-03-04T23:60:00",
        "2026-03-04T23:59:60", "26-03-04T14:03:07", "02026-03-04T14:03:07",
        "2026-03-04T14:03:07.-5", "2026-03-04T14:03:07+01:00"}) {
    EXPECT_FALSE(parse_local_date_time(text).has_value()) << text;
  }
}

TEST(LocalTimeTest, ComparesByDateThenTimeThenFraction) {
  EXPECT_LT(at(2026, 3, 4, 23, 59, 59, 999'999'999), at(2026, 3, 5, 0, 0));
  EXPECT_LT(at(2026, 3, 4, 1, 59, 59), at(2026, 3, 4, 2, 0));
  EXPECT_LT(at(2026, 3, 4, 2, 0, 0), at(2026, 3, 4, 2, 0, 0, 1));
  EXPECT_EQ(at(2026, 3, 4, 2, 0), at(2026, 3, 4, 2, 0));
}

TEST(LocalTimeTest, AddsSecondsAcrossDaysMonthsAndYears) {
  EXPECT_EQ(add_seconds(at(2026, 3, 4, 23, 30, 0, 7), 3600), at(2026, 3, 5, 0, 30, 0, 7));
  // 31 seconds back from 00:00:30 passes midnight by one second, into a February of 28 days.
  EXPECT_EQ(add_seconds(at(2026, 3, 1, 0, 0, 30), -31), at(2026, 2, 28, 23, 59, 59));
  EXPECT_EQ(add_seconds(at(2025, 12, 31, 2, 0), 86'400), at(2026, 1, 1, 2, 0));
  EXPECT_EQ(add_seconds(at(2024, 3, 6, 2, 0), -7 * 86'400), at(2024, 2, 28, 2, 0));
  EXPECT_EQ(add_seconds(at(2024, 3, 1, 2, 0), -86'400 - 1), at(2024, 2, 29, 1, 59, 59));
  EXPECT_EQ(add_seconds(at(2024, 3, 1, 2, 0), 0), at(2024, 3, 1, 2, 0));
}

TEST(LocalTimeTest, TravelsThroughTheChronoLocalTimeLine) {
  const LocalDateTime t = at(2026, 10, 25, 2, 30, 15, 42);
  EXPECT_EQ(from_local_time(to_local_time(t)), t);
  // Before 1970 the count is negative, so the day must be found by rounding down: truncating
  // toward zero would give 1970-01-01.
  const auto line = local_days(year(1969) / December / day(31)) + hours(23) + nanoseconds(5);
  EXPECT_EQ(from_local_time(line), at(1969, 12, 31, 23, 0, 0, 5));
}

}  // namespace
}  // namespace fin_core
