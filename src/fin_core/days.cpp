/*
 * Turns text into chrono days and months and back, and does day arithmetic. Reading runs from text
 * to dash-separated fields, to numbers, to a date, and a date is handed out only after ok()
 * accepts it; a failure on the way gives nullopt. Arithmetic goes through sys_days, a plain count
 * of days, and turns the count back into a calendar date. The functions share only constant
 * tables, so they can be called in any order.
 */
#include "fin_core/days.h"

#include <array>
#include <charconv>

#include <fmt/format.h>

namespace fin_core {
namespace {

using namespace std::chrono;

constexpr std::array<std::string_view, 12> kMonthNames = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
constexpr std::array<std::string_view, 12> kMonthAbbrevs = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reads [+-]digits as a year within chrono's range.
std::optional<int> read_year(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // A lone sign is empty by now and is refused. Six digits fit an int with ease, and chrono's
  // largest year, 32767, needs only five.
  if (s.empty() || s.size() > 6) return std::nullopt;
  int value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // from_chars stops at the first character that is no digit, so the end must be checked too:
  // "20x6" would otherwise read as 20.
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  value = negative ? -value : value;
  // chrono leaves the value of a year built from an int outside this range unspecified, so ok()
  // could not be relied on to refuse 32768 later.
  if (value < static_cast<int>(year::min()) || value > static_cast<int>(year::max())) {
    return std::nullopt;
  }
  return value;
}

// One or two digits, nothing else.
std::optional<unsigned> read_small(std::string_view s) {
  if (s.empty() || s.size() > 2) return std::nullopt;
  unsigned value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

// Splits "Y-M[-D]" where Y may carry a leading sign.
bool split_fields(std::string_view text, std::string_view* fields, std::size_t count) {
  std::size_t start = 0;
  // The search starts after a leading sign, so "-0044-03-15" splits into "-0044", "03" and "15"
  // and not at its own sign.
  std::size_t search_from = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
  for (std::size_t i = 0; i + 1 < count; ++i) {
    const auto dash = text.find('-', search_from);
    if (dash == std::string_view::npos) return false;
    fields[i] = text.substr(start, dash - start);
    start = dash + 1;
    search_from = start;
  }
  // The last field takes all that remains, dashes included: "2025-01-01-01" leaves "01-01", which
  // read_small refuses for its length.
  fields[count - 1] = text.substr(start);
  return true;
}

std::string format_year(int y) {
  // The sign is written apart so that the padding counts digits only: -44 gives "-0044", where
  // {:04} alone would give "-044".
  return y < 0 ? fmt::format("-{:04}", -y) : fmt::format("{:04}", y);
}

// The digit at `i` of `text`, or -1.
int digit_at(std::string_view text, std::size_t i) {
  const char c = text[i];
  return c >= '0' && c <= '9' ? c - '0' : -1;
}

}  // namespace

std::optional<Day> parse_day(std::string_view text) {
  // The stored form, "YYYY-MM-DD", read without splitting it: a big book's pass reads a day for
  // each of its lines. Anything else takes the general road, which reads the same form the same.
  if (text.size() == 10 && text[4] == '-' && text[7] == '-') {
    int digits[8];
    constexpr std::size_t kAt[8] = {0, 1, 2, 3, 5, 6, 8, 9};
    bool all = true;
    for (std::size_t i = 0; i < 8; ++i) {
      digits[i] = digit_at(text, kAt[i]);
      all = all && digits[i] >= 0;
    }
    // A character that is no digit falls through and does not fail here: "+999-01-01" has its
    // dashes in the same places and is a day the general road accepts.
    if (all) {
      const int y = ((digits[0] * 10 + digits[1]) * 10 + digits[2]) * 10 + digits[3];
      const auto m = static_cast<unsigned>(digits[4] * 10 + digits[5]);
      const auto d = static_cast<unsigned>(digits[6] * 10 + digits[7]);
      const Day day{year{y}, month{m}, std::chrono::day{d}};
      if (!day.ok()) return std::nullopt;
      return day;
    }
  }
  std::string_view fields[3];
  if (!split_fields(text, fields, 3)) return std::nullopt;
  const auto y = read_year(fields[0]);
  const auto m = read_small(fields[1]);
  const auto d = read_small(fields[2]);
  if (!y || !m || !d) return std::nullopt;
  const Day day{year{*y}, month{*m}, std::chrono::day{*d}};
  if (!day.ok()) return std::nullopt;
  return day;
}

std::string format_day(Day d) {
  return fmt::format("{}-{:02}-{:02}", format_year(static_cast<int>(d.year())),
                     static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
}

std::optional<Month> parse_month(std::string_view text) {
  std::string_view fields[2];
  if (!split_fields(text, fields, 2)) return std::nullopt;
  const auto y = read_year(fields[0]);
  const auto m = read_small(fields[1]);
  if (!y || !m) return std::nullopt;
  const Month ym{year{*y}, month{*m}};
  if (!ym.ok()) return std::nullopt;
  return ym;
}

std::string format_month(Month m) {
  return fmt::format("{}-{:02}", format_year(static_cast<int>(m.year())),
                     static_cast<unsigned>(m.month()));
}

std::string_view month_name(unsigned m) {
  // For 0, m - 1 would wrap to a huge index, so both ends are tested first; a number outside 1 to
  // 12 gives an empty view.
  return m >= 1 && m <= 12 ? kMonthNames[m - 1] : std::string_view{};
}

std::string_view month_abbrev(unsigned m) {
  return m >= 1 && m <= 12 ? kMonthAbbrevs[m - 1] : std::string_view{};
}

// The day count carries over month ends and leap days: 2026-02-15 plus 14 is 2026-03-01.
Day add_days(Day d, std::int64_t n) { return Day{sys_days{d} + days{n}}; }

std::int64_t days_between(Day earlier, Day later) {
  return (sys_days{later} - sys_days{earlier}).count();
}

// iso_encoding runs from 1 for Monday to 7 for Sunday.
unsigned days_since_monday(Day d) { return weekday{sys_days{d}}.iso_encoding() - 1; }

Day last_day_of_month(Month m) { return Day{m.year() / m.month() / std::chrono::last}; }

}  // namespace fin_core
