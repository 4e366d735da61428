/*
 * Maps days to the week, month, quarter or year that holds them and steps from one period to the
 * next. A period is known by its first day, so start_of is the base: prev and periods_between go
 * through it, while next moves straight to the following first day. Text keys are derived from
 * that first day, and ages are counted apart from periods.
 */
#include "fin_core/grain.h"

#include <fmt/format.h>

namespace fin_core::grain {
namespace {

using namespace std::chrono;

Day first_of(int y, unsigned m) { return Day{year{y}, month{m}, std::chrono::day{1}}; }

// ISO 8601 week-numbering year and week of a day.
std::pair<int, unsigned> iso_week(Day d) {
  const sys_days sd{d};
  // The Thursday of the day's week decides the week-numbering year.
  const sys_days thursday = sd - days{days_since_monday(d)} + days{3};
  const int iso_year = static_cast<int>(year_month_day{thursday}.year());
  const sys_days jan1{year{iso_year} / January / 1};
  // 2021-01-01 is a Friday, so its Thursday is 2020-12-31, 365 days after 1 January 2020: 365 / 7
  // + 1 gives week 53 of 2020.
  const unsigned week = static_cast<unsigned>((thursday - jan1).count() / 7 + 1);
  return {iso_year, week};
}

}  // namespace

Period Period::start_of(Grain grain, Day d) {
  const int y = static_cast<int>(d.year());
  const unsigned m = static_cast<unsigned>(d.month());
  switch (grain) {
    case Grain::Week:
      return {add_days(d, -static_cast<std::int64_t>(days_since_monday(d))), grain};
    case Grain::Month:
      return {first_of(y, m), grain};
    case Grain::Quarter:
      // Integer division drops the place within the quarter: November gives 10 / 3 * 3 + 1 = 10,
      // October.
      return {first_of(y, (m - 1) / 3 * 3 + 1), grain};
    case Grain::Year:
      return {first_of(y, 1), grain};
  }
  return {d, grain};
}

Day Period::next_start() const {
  if (grain == Grain::Week) return add_days(first, 7);
  const int step = grain == Grain::Month ? 0 : grain == Grain::Quarter ? 2 : 11;
  // Months counted from year 0 with January as 0; the month number, being one-based, already
  // points one month on. The quarter from October 2026 gives 2026 * 12 + 10 + 2 = 24324, which is
  // 2027 and remainder 0, January.
  const int n = static_cast<int>(first.year()) * 12 + static_cast<int>(static_cast<unsigned>(first.month())) + step;
  // Plain division rounds toward zero and would leave a negative month for years before 0: n = -1
  // must give year -1 and remainder 11, December.
  const int y = n >= 0 ? n / 12 : -((-n + 11) / 12);  // floor division
  const int mod = n - y * 12;
  return first_of(y, static_cast<unsigned>(mod + 1));
}

Day Period::last_day() const { return add_days(next_start(), -1); }

Period Period::next() const { return {next_start(), grain}; }

// The day before the first lies in the preceding period whatever its length, and start_of finds
// where that one begins.
Period Period::prev() const { return start_of(grain, add_days(first, -1)); }

std::string Period::fmt() const {
  const int y = static_cast<int>(first.year());
  switch (grain) {
    case Grain::Week: {
      const auto [iso_year, week] = iso_week(first);
      // The ISO year can differ from the Monday's own: 2024-12-30 gives "2025-W01".
      return fmt::format("{}-W{:02}", iso_year, week);
    }
    case Grain::Month:
      return fmt::format("{}-{:02}", y, static_cast<unsigned>(first.month()));
    case Grain::Quarter:
      return fmt::format("{}-Q{}", y, (static_cast<unsigned>(first.month()) - 1) / 3 + 1);
    case Grain::Year:
      return fmt::format("{}", y);
  }
  return {};
}

std::vector<Period> periods_between(Grain grain, Day first, Day last) {
  std::vector<Period> out;
  // Only a period's first day is held against last, so the final period may run past it.
  for (Period p = Period::start_of(grain, first); sys_days{p.first} <= sys_days{last}; p = p.next()) {
    out.push_back(p);
  }
  return out;
}

// Takes the difference of the years, less one while the anniversary is still ahead: 1990-06-15 to
// 2026-06-14 is 36 - 1 = 35. Going backwards a started year counts in full, so 2000-06-01 to
// 2000-05-31 is -1.
std::int64_t whole_years_between(Day from, Day to) {
  std::int64_t years = static_cast<int>(to.year()) - static_cast<int>(from.year());
  const auto md = [](Day d) {
    return std::pair{static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day())};
  };
  // Plain (month, day) order: a 29 February anniversary falls on 1 March in a year without that
  // day, so on 28 February that year is not yet complete.
  if (md(to) < md(from)) --years;
  return years;
}

std::int64_t age_of(Day birth_date, Day on) { return whole_years_between(birth_date, on); }

std::expected<Grain, std::string> parse_grain(std::string_view text) {
  if (text == "week") return Grain::Week;
  if (text == "month") return Grain::Month;
  if (text == "quarter") return Grain::Quarter;
  if (text == "year") return Grain::Year;
  return std::unexpected(fmt::format("unknown grain: {}", text));
}

std::string_view grain_name(Grain grain) {
  switch (grain) {
    case Grain::Week:
      return "week";
    case Grain::Month:
      return "month";
    case Grain::Quarter:
      return "quarter";
    case Grain::Year:
      return "year";
  }
  return {};
}

}  // namespace fin_core::grain
