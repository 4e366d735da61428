/*
 * Turns a household's people and children into one list of dated milestones. Household::timeline
 * makes one pass over the adults and one over the children, and each pass feeds add_adult_event or
 * add_child_event, which work out year, age text and date. Adult milestones are counted in months
 * from the birth date, child milestones in whole years. The combined list is then cut to a window
 * of years and sorted, so the order in which events are added matters just for ties.
 */
#include "fin_app/household/timeline.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "fin_app/household/household.h"
#include "fin_core/text.h"
#include "fin_plan/params.h"

namespace fin_app {
namespace {

// These bounds match the range std::chrono::year can hold, so a year must be checked against them
// before it is converted.
constexpr std::int64_t kFirstCalendarYear = -32767;
constexpr std::int64_t kLastCalendarYear = 32767;
constexpr std::int32_t kDefaultClaimAge = 67;
constexpr std::int32_t kDefaultDeathAge = 85;

// The birth date plus whole calendar months, the day kept when the month has it and otherwise
// the month's last day; none beyond the calendar.
std::optional<fin_core::Day> add_months(fin_core::Day birth, std::int64_t months) {
  // Counts months from January of year 0, with January as 0, so that adding months is plain
  // integer arithmetic. For 31 August 1960 plus 714 months: 1960 * 12 + 7 + 714 = 24241, which is
  // year 2020 and month 2, and the day drops from 31 to 29.
  const std::int64_t index = std::int64_t{static_cast<int>(birth.year())} * 12 +
                             (static_cast<unsigned>(birth.month()) - 1) + months;
  // Rounds down for negative totals too, where plain division would round toward zero. An index of
  // -1 gives year -1 and month 12, so the month stays within 1 to 12.
  const std::int64_t year = index >= 0 ? index / 12 : -((-index + 11) / 12);
  const std::int64_t month = index - year * 12 + 1;
  if (year < kFirstCalendarYear || year > kLastCalendarYear) return std::nullopt;
  const std::chrono::year_month ym{std::chrono::year{static_cast<int>(year)},
                                   std::chrono::month{static_cast<unsigned>(month)}};
  const std::chrono::day last = std::chrono::year_month_day_last{ym / std::chrono::last}.day();
  return fin_core::Day{ym / std::min(birth.day(), last)};
}

// Expects months of zero or more, since a negative remainder would end up in the text. 804 gives
// "67", 714 gives "59½" and 800 gives "66 and 8 months".
std::string age_of_months(std::int64_t months) {
  const std::int64_t years = months / 12;
  const std::int64_t rest = months % 12;
  if (rest == 0) return std::to_string(years);
  if (rest == 6) return std::to_string(years) + "\u00bd";
  return std::to_string(years) + " and " + std::to_string(rest) + " months";
}

std::int64_t not_negative(std::int64_t months) {
  return std::max<std::int64_t>(months, 0);
}

// Birth years 1955 to 1959 add two months each: 1955 gives 2 * 1955 - 3116 = 794 (66 years 2
// months) and 1959 gives 802. Earlier years get 66 years, later ones 67.
std::int64_t full_retirement_months(std::int32_t birth_year) {
  if (birth_year < 1955) return 792;
  if (birth_year <= 1959) return 2 * std::int64_t{birth_year} - 3116;
  return 804;
}

// In years the three results are 72, 73 and 75.
std::int64_t rmd_months(std::int32_t birth_year) {
  if (birth_year < 1951) return 864;
  if (birth_year <= 1959) return 876;
  return 900;
}

std::int32_t claim_age(const Household& household) {
  const fin_plan::params::Picks picks(household.picks.begin(), household.picks.end());
  const auto value =
      fin_plan::params::chosen_value(fin_plan::params::default_params(), "ss_claim_age", picks);
  // The size limit also keeps the rounded value within 32 bits. A half rounds away from zero, so
  // 66.5 becomes 67.
  if (!value || !std::isfinite(*value) || std::fabs(*value) > 1e6) return kDefaultClaimAge;
  return static_cast<std::int32_t>(std::lround(*value));
}

std::optional<fin_core::Day> read_day(std::string_view text) {
  return fin_core::parse_day(text);
}

std::int32_t year_of(fin_core::Day day) {
  return static_cast<int>(day.year());
}

}  // namespace

// The year is read from the computed date, not from the birth year plus whole years: 59½ for
// someone born in August 1960 falls in 2020, not 2019. The same months also become the age text,
// so callers pass zero or more.
void add_adult_event(std::vector<TimelineEvent>& events, fin_core::Day birth, std::int64_t months,
                     std::string_view key, std::string_view who_id, std::string_view who,
                     std::string label) {
  const auto day = add_months(birth, months);
  if (!day) return;
  events.push_back(TimelineEvent{.key = std::string(key),
                                 .who_id = std::string(who_id),
                                 .who = std::string(who),
                                 .kind = "adult",
                                 .label = std::move(label),
                                 .year = year_of(*day),
                                 .age = age_of_months(months),
                                 .date = fin_core::format_day(*day)});
}

void add_child_event(std::vector<TimelineEvent>& events, std::int32_t birth_year,
                     std::optional<fin_core::Day> birth, std::int32_t years, std::string_view key,
                     std::string_view who_id, std::string_view who, std::string label) {
  // Added in 64 bits so that an extreme age can't overflow before the range check.
  const std::int64_t year = std::int64_t{birth_year} + years;
  if (year < kFirstCalendarYear || year > kLastCalendarYear) return;
  std::optional<std::string> date;
  if (birth) {
    const auto day = add_months(*birth, std::int64_t{years} * 12);
    if (day) date = fin_core::format_day(*day);
  }
  events.push_back(TimelineEvent{.key = std::string(key),
                                 .who_id = std::string(who_id),
                                 .who = std::string(who),
                                 .kind = "child",
                                 .label = std::move(label),
                                 .year = static_cast<std::int32_t>(year),
                                 .age = std::to_string(years),
                                 .date = std::move(date)});
}

void order_timeline_events(std::vector<TimelineEvent>& events) {
  std::stable_sort(events.begin(), events.end(),
                   [](const TimelineEvent& a, const TimelineEvent& b) {
                     if (a.year != b.year) return a.year < b.year;
                     // An undated event therefore follows events of its year whose date text sorts
                     // below "9999".
                     const std::string_view da = a.date ? std::string_view(*a.date) : "9999";
                     const std::string_view db = b.date ? std::string_view(*b.date) : "9999";
                     if (da != db) return da < db;
                     return a.who_id < b.who_id;
                   });
}

std::vector<TimelineEvent> Household::timeline(fin_core::Day today) const {
  std::vector<TimelineEvent> events;
  const std::int32_t claim = claim_age(*this);
  const bool survivor_events = people.size() >= 2 && survivor && survivor->on;
  // The 0 is a filler: death_age is used further down just when survivor_events holds, which
  // requires a survivor entry.
  const std::int64_t death_age = survivor ? survivor->death_age.value_or(kDefaultDeathAge) : 0;
  std::optional<fin_core::Day> dying_birth;
  // survivor->person is the index of the partner who dies, not of the one left. An index out of
  // range, or an unreadable birth date, leaves dying_birth empty and no "survivor" event is added.
  if (survivor_events && survivor->person < people.size()) {
    dying_birth = read_day(people[survivor->person].birth_date);
  }

  for (std::size_t p = 0; p < people.size(); ++p) {
    const PersonRow& person = people[p];
    const auto birth = read_day(person.birth_date);
    // An adult without a readable birth date gets no events, but still uses up an index, so the
    // fallback ids and names of the others don't shift.
    if (!birth) continue;
    // The fallback id counts from 0 and the fallback name from 1: the second person is "person-1"
    // and "Person 2".
    const std::string who_id = person.id.empty() ? "person-" + std::to_string(p) : person.id;
    const std::string who = !person.name.empty() ? person.name
                            : p == 0             ? std::string("You")
                                                 : "Person " + std::to_string(p + 1);
    const std::int32_t born = year_of(*birth);
    auto add = [&](std::int64_t months, std::string_view key, std::string label) {
      add_adult_event(events, *birth, months, key, who_id, who, std::move(label));
    };
    add(600, "catch_up", "Catch-up contributions to 401(k) and IRA allowed");
    add(714, "penalty_free", "Retirement accounts can be drawn without the 10% penalty");
    add(744, "ss_earliest", "Earliest age to claim Social Security");
    add(780, "medicare", "Medicare eligibility");
    // Added before "ss_claim" on purpose of ties: for a 1960 birth and a claim age of 67 both fall
    // on month 804, and the stable sort keeps this one first.
    add(full_retirement_months(born), "ss_full", "Full Social Security retirement age");
    add(840, "ss_max", "Social Security stops growing by waiting");
    add(846, "qcd", "Can give to charity straight from an IRA");
    add(rmd_months(born), "rmd", "Required withdrawals from pre-tax accounts begin");
    // Widened before multiplying so the product can't overflow; a negative age counts as birth.
    add(not_negative(std::int64_t{person.retire_age} * 12), "retire", "Plans to retire");
    if (person.ss_annual_cents > 0) {
      add(not_negative(std::int64_t{claim} * 12), "ss_claim",
          "Claims Social Security (plan assumes age " + std::to_string(claim) + ")");
    }
    if (!survivor_events) continue;
    if (p == survivor->person) {
      add(not_negative(death_age * 12), "death", "Dies in this plan (surviving partner)");
    } else if (dying_birth) {
      // The survivor's age in the calendar year after the death. If the dying partner was born in
      // 1950 and dies at 85, in 2035, a survivor born in 1955 gets 85 + 1 + 1950 - 1955 = 81,
      // which lands in 2036.
      add(not_negative((death_age + 1 + year_of(*dying_birth) - born) * 12), "survivor",
          "Plans alone as the surviving partner");
    }
  }

  for (std::size_t k = 0; k < children.size(); ++k) {
    const ChildRow& child = children[k];
    if (child.relationship == "dependent") continue;
    const auto birth = child.birth_date ? read_day(fin_core::text::trim(*child.birth_date))
                                        : std::optional<fin_core::Day>{};
    // A readable birth date takes precedence over the stored birth year, so an event's year and
    // date agree.
    const std::int32_t born = birth ? year_of(*birth) : child.birth_year;
    const std::string who_id = "child-" + std::to_string(k);
    const std::string who = !child.name.empty() ? child.name : "Child " + std::to_string(k + 1);
    auto add = [&](std::int32_t years, std::string_view key, std::string label) {
      add_child_event(events, born, birth, years, key, who_id, who, std::move(label));
    };
    const std::int32_t college_age = child.college_age.value_or(18);
    const std::int32_t college_years = child.college_years.value_or(4);
    add(0, "born", "Born");
    add(5, "school", "Starts kindergarten");
    if (child.childcare_cents > 0) add(13, "childcare_end", "Childcare costs end");
    add(17, "credit_end", "Child tax credit ends");
    add(college_age, "college_start",
        "Starts college (" + std::to_string(college_years) + " years planned)");
    const std::int64_t end_age = std::int64_t{college_age} + college_years;
    // The sum of two 32-bit values may not fit the 32-bit age that add takes; in that case the
    // finishing event is left out.
    if (end_age >= INT32_MIN && end_age <= INT32_MAX) {
      add(static_cast<std::int32_t>(end_age), "college_end", "Finishes college");
    }
    add(26, "insurance_end", "Ages off your health insurance");
  }

  const std::int32_t this_year = year_of(today);
  // The window ends 80 years from now, or in the year the first person turns 100 when that birth
  // date can be read. With today in 2025 and a first birth in 1970, 2025 to 2070 are kept, both
  // ends included.
  std::int64_t last_year = std::int64_t{this_year} + 80;
  if (!people.empty()) {
    if (const auto first = read_day(people.front().birth_date)) {
      last_year = std::int64_t{year_of(*first)} + 100;
    }
  }
  // Compares years alone, so events from earlier in the current year stay.
  std::erase_if(events,
                [&](const TimelineEvent& e) { return e.year < this_year || e.year > last_year; });
  order_timeline_events(events);
  return events;
}

}  // namespace fin_app
