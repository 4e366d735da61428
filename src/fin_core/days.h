#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fin_core {

// Calendar days travel as "%Y-%m-%d" text at every boundary; inside they are chrono dates.
using Day = std::chrono::year_month_day;
using Month = std::chrono::year_month;

// The one reader of "%Y-%m-%d": an optional sign and digits for the year, months and days with
// or without a leading zero ("2026-1-5"), nothing after the day, real calendar days only.
[[nodiscard]] std::optional<Day> parse_day(std::string_view text);
// The one writer: at least four year digits, two-digit month and day.
[[nodiscard]] std::string format_day(Day day);

// "%Y-%m" months, read and written by the same rules.
[[nodiscard]] std::optional<Month> parse_month(std::string_view text);
[[nodiscard]] std::string format_month(Month month);

// English names from a fixed table, never the user's locale. month is 1 to 12.
[[nodiscard]] std::string_view month_name(unsigned month);    // "January"
[[nodiscard]] std::string_view month_abbrev(unsigned month);  // "Jan"

[[nodiscard]] Day add_days(Day day, std::int64_t days);
// later minus earlier, in days.
[[nodiscard]] std::int64_t days_between(Day earlier, Day later);
// 0 for a Monday through 6 for a Sunday.
[[nodiscard]] unsigned days_since_monday(Day day);
[[nodiscard]] Day last_day_of_month(Month month);

}  // namespace fin_core
