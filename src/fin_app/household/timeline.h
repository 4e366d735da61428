#pragma once

// The family timeline: the dated milestones of everyone in a household, in the order they
// happen. Household::timeline (declared with the record) builds it; the record's JSON form is
// declared here, include this only where it is written.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fin_core/days.h"
#include "fin_json/record.h"

namespace fin_app {

struct TimelineEvent {
  std::string key;
  std::string who_id;
  std::string who;
  std::string kind;  // "adult" or "child"
  std::string label;
  std::int32_t year = 0;
  std::string age;
  std::optional<std::string> date;  // none (key left out) for a child without a birth date

  bool operator==(const TimelineEvent&) const = default;
};

// An adult's event `months` months after the birth date, the day brought back to the end of a
// shorter month; nothing when that date is beyond the calendar.
void add_adult_event(std::vector<TimelineEvent>& events, fin_core::Day birth, std::int64_t months,
                     std::string_view key, std::string_view who_id, std::string_view who,
                     std::string label);
// A child's event at `years` of age: in the birth year plus that, dated when the birth date is
// known (29 February becomes 28 February in other years).
void add_child_event(std::vector<TimelineEvent>& events, std::int32_t birth_year,
                     std::optional<fin_core::Day> birth, std::int32_t years, std::string_view key,
                     std::string_view who_id, std::string_view who, std::string label);
// By year, then date as text (none counts as "9999"), then whoId; equal events keep their order.
void order_timeline_events(std::vector<TimelineEvent>& events);

inline auto json_record(fin_json::Tag<TimelineEvent>) {
  using namespace fin_json::fields;
  using E = TimelineEvent;
  return fin_json::record<E>("TimelineEvent", required("key", &E::key),
                             required("whoId", &E::who_id), required("who", &E::who),
                             required("kind", &E::kind), required("label", &E::label),
                             required("year", &E::year), required("age", &E::age),
                             optional("date", &E::date).skip_if_empty());
}

}  // namespace fin_app
