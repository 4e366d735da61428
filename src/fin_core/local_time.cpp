/*
 * Builds, converts, shifts, writes and reads wall-clock times that carry no zone. Parts that come
 * from a caller or from text pass through local_date_time, the one range check, before they become
 * a value. The parser works on a view that its helpers shorten from the front, so its steps must
 * run in the order of the text. Shifting by seconds splits the count into days and seconds and
 * leaves the fraction as it is.
 */
#include "fin_core/local_time.h"

#include <fmt/format.h>

namespace fin_core {
namespace {

using namespace std::chrono;

constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::uint32_t kNanosPerSecond = 1'000'000'000;

// Exactly n ASCII digits at the front of s, consumed.
std::optional<unsigned> take_digits(std::string_view& s, std::size_t n) {
  if (s.size() < n) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = s[i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  s.remove_prefix(n);
  return value;
}

bool take(std::string_view& s, char c) {
  if (s.empty() || s.front() != c) return false;
  s.remove_prefix(1);
  return true;
}

// Four digits, or a sign and at least four: the years format_local_date_time writes.
std::optional<int> take_year(std::string_view& s) {
  const bool signed_year = !s.empty() && (s.front() == '+' || s.front() == '-');
  const bool negative = signed_year && s.front() == '-';
  if (signed_year) s.remove_prefix(1);
  std::size_t digits = 0;
  while (digits < s.size() && s[digits] >= '0' && s[digits] <= '9') ++digits;
  // Without a sign the year has exactly four digits; "+10000" needs its sign to be read. Six
  // digits pass here and are left to the range check below.
  if (digits < 4 || (!signed_year && digits != 4) || digits > 6) return std::nullopt;
  const int value = static_cast<int>(*take_digits(s, digits));
  const int year_value = negative ? -value : value;
  if (year_value < static_cast<int>(year::min()) || year_value > static_cast<int>(year::max())) {
    return std::nullopt;
  }
  return year_value;
}

}  // namespace

std::optional<LocalDateTime> local_date_time(Day date, unsigned hour, unsigned minute,
                                             unsigned second, std::uint32_t nanos) {
  // The checks come before the casts to eight bits, which would turn an hour of 256 into 0.
  if (!date.ok() || hour > 23 || minute > 59 || second > 59 || nanos >= kNanosPerSecond) {
    return std::nullopt;
  }
  return LocalDateTime{date, static_cast<std::uint8_t>(hour), static_cast<std::uint8_t>(minute),
                       static_cast<std::uint8_t>(second), nanos};
}

LocalDateTime from_local_time(local_time<nanoseconds> t) {
  // floor rounds down also before 1970, which keeps the time of day from going negative: one
  // nanosecond before the epoch becomes 1969-12-31 at 23:59:59.999999999.
  const auto day_start = floor<days>(t);
  const hh_mm_ss<nanoseconds> time(t - day_start);
  return LocalDateTime{Day(sys_days(day_start.time_since_epoch())),
                       static_cast<std::uint8_t>(time.hours().count()),
                       static_cast<std::uint8_t>(time.minutes().count()),
                       static_cast<std::uint8_t>(time.seconds().count()),
                       static_cast<std::uint32_t>(time.subseconds().count())};
}

local_time<nanoseconds> to_local_time(const LocalDateTime& t) {
  // The day count moves unchanged from the system to the local time line, so no zone comes into
  // it. In 64 bits, nanoseconds reach about 292 years either side of 1970, and the date must lie
  // within that.
  const local_days day(sys_days(t.date).time_since_epoch());
  return local_time<nanoseconds>(day) + hours(t.hour) + minutes(t.minute) + seconds(t.second) +
         nanoseconds(t.nanos);
}

LocalDateTime add_seconds(const LocalDateTime& t, std::int64_t count) {
  // Whole days and the second of the day apart, so no nanosecond count can overflow.
  const std::int64_t second_of_day = t.hour * 3600 + t.minute * 60 + t.second;
  // The remainder keeps the sign of count and stays under a day in size, so total lies between
  // -86,399 and 172,798 and one correction below is enough. From 00:00:10, a count of -20 gives
  // -10, which becomes 86,390, or 23:59:50 on the day before.
  std::int64_t total = second_of_day + count % kSecondsPerDay;
  std::int64_t day_shift = count / kSecondsPerDay;
  if (total < 0) {
    total += kSecondsPerDay;
    --day_shift;
  } else if (total >= kSecondsPerDay) {
    total -= kSecondsPerDay;
    ++day_shift;
  }
  return LocalDateTime{add_days(t.date, day_shift), static_cast<std::uint8_t>(total / 3600),
                       static_cast<std::uint8_t>(total / 60 % 60),
                       static_cast<std::uint8_t>(total % 60), t.nanos};
}

std::string format_local_date_time(const LocalDateTime& t) {
  const int y = static_cast<int>(t.date.year());
  // The width of five includes the sign, so -44 gives "-0044" and 10000 gives "+10000", both forms
  // that take_year reads back.
  std::string out = y >= 0 && y <= 9999 ? fmt::format("{:04}", y) : fmt::format("{:+05}", y);
  out += fmt::format("-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<unsigned>(t.date.month()),
                     static_cast<unsigned>(t.date.day()), t.hour, t.minute, t.second);
  if (t.nanos == 0) return out;
  // The coarsest unit that divides the fraction is tried first: 500,000,000 gives ".500", 120,000
  // gives ".000120" and 1,500 needs all nine digits.
  if (t.nanos % 1'000'000 == 0) return out + fmt::format(".{:03}", t.nanos / 1'000'000);
  if (t.nanos % 1'000 == 0) return out + fmt::format(".{:06}", t.nanos / 1'000);
  return out + fmt::format(".{:09}", t.nanos);
}

std::optional<LocalDateTime> parse_local_date_time(std::string_view s) {
  const auto y = take_year(s);
  if (!y || !take(s, '-')) return std::nullopt;
  const auto mo = take_digits(s, 2);
  if (!mo || !take(s, '-')) return std::nullopt;
  const auto d = take_digits(s, 2);
  if (!d || !take(s, 'T')) return std::nullopt;
  const auto h = take_digits(s, 2);
  if (!h || !take(s, ':')) return std::nullopt;
  const auto mi = take_digits(s, 2);
  if (!mi || !take(s, ':')) return std::nullopt;
  const auto sec = take_digits(s, 2);
  if (!sec) return std::nullopt;
  std::uint32_t nanos = 0;
  if (take(s, '.')) {
    // The fraction must fill the rest of the text, so a dot with nothing after it fails, and so
    // does a trailing letter.
    if (s.empty() || s.size() > 9) return std::nullopt;
    const std::size_t count = s.size();
    const auto fraction = take_digits(s, count);
    if (!fraction) return std::nullopt;
    nanos = *fraction;
    // Scales by the digits left out: ".5" reads as 5 and is multiplied by ten eight times, giving
    // 500,000,000.
    for (std::size_t i = count; i < 9; ++i) nanos *= 10;
  }
  // Matters when there was no fraction: a "Z" right after the seconds is refused here.
  if (!s.empty()) return std::nullopt;
  // The digits have only been read so far; an hour of 24 or a 30 February is refused by this call.
  return local_date_time(Day(year(*y), month(*mo), day(*d)), *h, *mi, *sec, nanos);
}

}  // namespace fin_core
