/*
 * Converts the plan's enums to and from their fixed texts, and holds the rules for rounding to a
 * whole number and for a person's age in a year. The text functions share one table per enum, used
 * by position in both directions.
 */
#include "fin_plan/plan_input.h"

#include <array>
#include <chrono>
#include <cmath>
#include <limits>

#include "fin_core/grain.h"

namespace fin_plan {
namespace {

// Each table must list its texts in the order of its enum's values, since the position is the
// value.
constexpr std::array<std::string_view, 4> kOrders = {"standard", "traditional_first", "roth_first",
                                                     "blended"};
constexpr std::array<std::string_view, 4> kAccounts = {"cash", "taxable", "traditional", "roth"};
constexpr std::array<std::string_view, 4> kRules = {"fixed", "percent", "vpw", "guardrails"};

template <class E>
std::optional<E> from_text(const std::array<std::string_view, 4>& texts, std::string_view text) {
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

}  // namespace

std::int32_t round_i32(double value) {
  if (std::isnan(value)) return 0;
  const double whole = std::round(value);
  // Casting a double outside the 32-bit range is undefined, so the limits, infinities included,
  // are handled before the cast. 2.5 gives 3 and -2.5 gives -3.
  if (whole >= 0x1p31) return std::numeric_limits<std::int32_t>::max();
  if (whole <= -0x1p31) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(whole);
}

std::string_view withdrawal_order_text(WithdrawalOrder order) {
  return kOrders[static_cast<std::size_t>(order)];
}
std::optional<WithdrawalOrder> withdrawal_order_from_text(std::string_view text) {
  return from_text<WithdrawalOrder>(kOrders, text);
}
std::string_view account_kind_text(AccountKind kind) {
  return kAccounts[static_cast<std::size_t>(kind)];
}
std::optional<AccountKind> account_kind_from_text(std::string_view text) {
  return from_text<AccountKind>(kAccounts, text);
}
std::string_view spending_rule_text(SpendingRuleKind kind) {
  return kRules[static_cast<std::size_t>(kind)];
}
std::optional<SpendingRuleKind> spending_rule_from_text(std::string_view text) {
  return from_text<SpendingRuleKind>(kRules, text);
}

std::int32_t age_in_year(const PlanPerson& person, std::int32_t year) {
  using namespace std::chrono;
  std::int64_t age = 0;
  // A chrono year holds only -32767 to 32767, so a date is built only within that range.
  if (year >= static_cast<int>(std::chrono::year::min()) &&
      year <= static_cast<int>(std::chrono::year::max())) {
    age = fin_core::grain::age_of(person.birth_date,
                                  fin_core::Day{std::chrono::year{year}, December, day{31}});
  } else {
    // Beyond the calendar's range 31 December still follows every birthday of the year.
    age = std::int64_t{year} - static_cast<int>(person.birth_date.year());
  }
  // The 64-bit age can pass the 32-bit limits: the lowest 32-bit year less a birth year of 1990
  // falls below the minimum and is held there.
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(age > kMax ? kMax : (age < kMin ? kMin : age));
}

}  // namespace fin_plan
