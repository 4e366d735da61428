#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fin_core/days.h"

// A wall-clock time without a zone: what the user's clock shows. Schedules are kept in it so that
// "every day at 02:00" stays at 02:00 across daylight-saving changes; comparisons and arithmetic
// are on the naive value.
namespace fin_core {

struct LocalDateTime {
  Day date{std::chrono::year{1970}, std::chrono::January, std::chrono::day{1}};
  std::uint8_t hour = 0;    // 0 to 23
  std::uint8_t minute = 0;  // 0 to 59
  std::uint8_t second = 0;  // 0 to 59
  std::uint32_t nanos = 0;  // 0 to 999,999,999

  // By date, then time of day, then fraction.
  friend auto operator<=>(const LocalDateTime&, const LocalDateTime&) = default;
};

// A time from its parts; none when a part is out of range or the date is no calendar day.
[[nodiscard]] std::optional<LocalDateTime> local_date_time(Day date, unsigned hour, unsigned minute,
                                                           unsigned second = 0,
                                                           std::uint32_t nanos = 0);

// The value on the local time line of std::chrono (the desktop reads the clock into it).
[[nodiscard]] LocalDateTime from_local_time(std::chrono::local_time<std::chrono::nanoseconds> t);
[[nodiscard]] std::chrono::local_time<std::chrono::nanoseconds> to_local_time(
    const LocalDateTime& t);

// The time moved by whole seconds (negative: earlier).
[[nodiscard]] LocalDateTime add_seconds(const LocalDateTime& t, std::int64_t seconds);

// "YYYY-MM-DDTHH:MM:SS", then ".mmm", ".uuuuuu" or ".nnnnnnnnn" only when the fraction is not
// zero: the fewest of those digits that hold it exactly. Years outside 0 to 9999 carry a sign.
[[nodiscard]] std::string format_local_date_time(const LocalDateTime& t);
// Reads that form with one to nine fraction digits; none for anything else.
[[nodiscard]] std::optional<LocalDateTime> parse_local_date_time(std::string_view text);

}  // namespace fin_core
