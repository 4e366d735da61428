#pragma once

// Payments and deposits that repeat on a regular rhythm (subscriptions, rent, pay, insurance),
// found afresh from the ledger on every call: nothing is stored.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fin_core/days.h"
#include "fin_core/money.h"
#include "fin_db/sides.h"

namespace fin_app {

// One repeating payee of a range.
struct RecurringPayee {
  std::string payee;    // of the group's latest line, as stored
  std::string cadence;  // "weekly", "every two weeks", "monthly", "quarterly", "yearly"
  fin_core::Cents typical_cents = 0;  // the median amount; negative for money out
  std::uint64_t times_seen = 0;
  std::string last_seen;      // "%Y-%m-%d"
  std::string next_expected;  // last seen plus the cadence's days
  fin_core::Cents yearly_cents = 0;
  std::string side;  // "personal" or "business", of the latest line
  std::optional<std::string> category;

  bool operator==(const RecurringPayee&) const = default;
};

namespace recurring {

struct Cadence {
  std::string_view name;
  std::int64_t days;
  std::int64_t times_per_year;

  // How far a gap may stray: the larger of 3 and an eighth of the days.
  [[nodiscard]] constexpr std::int64_t tolerance() const { return days / 8 > 3 ? days / 8 : 3; }
};

// In this order; the order decides ties.
inline constexpr Cadence kCadences[] = {
    {"weekly", 7, 52},    {"every two weeks", 14, 26}, {"monthly", 30, 12},
    {"quarterly", 91, 4}, {"yearly", 365, 1},
};

// One line kept for grouping.
struct Occurrence {
  std::string payee;
  fin_core::Cents cents = 0;
  fin_core::Day day;
  fin_db::Side side = fin_db::Side::Personal;
  std::optional<std::string> category;
};

// The element at n / 2 of a sorted copy: the upper middle one for an even count. Never called
// with an empty list.
[[nodiscard]] std::int64_t median(std::span<const std::int64_t> values);

// The cadence whose days lie nearest the median gap (ties keep the shorter one), when that
// median and three quarters of the gaps lie within its tolerance.
[[nodiscard]] std::optional<std::pair<std::string_view, std::int64_t>> detect_cadence(
    std::span<const std::pair<fin_core::Day, fin_core::Cents>> lines);

// How many amounts (or occurrences) lie within 30% of the typical amount.
[[nodiscard]] std::size_t count_near_typical(std::span<const fin_core::Cents> amounts,
                                             fin_core::Cents typical);
[[nodiscard]] std::size_t count_near_typical(std::span<const Occurrence> occurrences,
                                             fin_core::Cents typical);

}  // namespace recurring

// --- List steps of the recurring search -----------------------------------------------------

// Whole days from each day to the next, one fewer than days.
[[nodiscard]] std::vector<std::int64_t> day_gaps(std::span<const fin_core::Day> days);
// Each occurrence's cents, in the same order.
[[nodiscard]] std::vector<fin_core::Cents> group_amounts(
    std::span<const recurring::Occurrence> occurrences);
// By day; lines of one day keep their ledger order.
void order_payee_occurrences(std::vector<recurring::Occurrence>& occurrences);
// Largest yearly amount (by magnitude) first, then payee in byte order; stable.
void order_recurring_payees(std::vector<RecurringPayee>& payees);

}  // namespace fin_app
