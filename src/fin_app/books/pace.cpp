/*
 * Works out spending, budget, balance sheet and loan figures in whole cents that clamp at the
 * 64-bit limits instead of wrapping. Where a product or difference could pass 64 bits, it is taken
 * in 128 bits and cut back by saturate. spending_pace turns one date into two ranges and has
 * cumulative_daily_spending query and walk each of them. The category, proration, grouping and
 * loan functions work on their arguments alone.
 */
#include "fin_app/books/pace.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <unordered_map>

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/dates.h"
#include "fin_core/text.h"
#include "fin_db/ledger.h"

namespace fin_app {
namespace {

using fin_core::Day;
using fin_core::Grain;
using fin_core::money::saturate;
using fin_core::money::saturating_add;

// These are looked for inside a lower-cased name, so entries must be lower case, and a stem such
// as utilit covers utility and utilities. The size must equal the number of entries: a larger one
// would leave an empty keyword, which is found in every name.
constexpr std::array<std::string_view, 25> kNeedKeywords = {
    "housing", "rent",      "mortgage",   "utilit",     "electric",  "water",  "internet",
    "phone",   "grocer",    "insurance",  "health",     "medical",   "doctor", "dental",
    "pharmac", "childcare", "child care", "daycare",    "transport", "fuel",   "gas",
    "loan",    "debt",      "property",   "car payment"};

// 146,097 days are 400 Gregorian years, which hold 4,800 months.
constexpr std::int64_t kDaysOf400Years = 146'097;

// Gives the numerator over kDaysOf400Years that turns a month's amount into the grain's. A month
// averages 146,097 / 4,800 days, so a week is 7 * 4,800 = 33,600 over 146,097, about 0.23 of a
// month.
constexpr std::int64_t grain_factor(Grain grain) {
  switch (grain) {
    case Grain::Week:
      return 7 * 4'800;
    case Grain::Month:
      return kDaysOf400Years;
    case Grain::Quarter:
      return 3 * kDaysOf400Years;
    case Grain::Year:
      return 12 * kDaysOf400Years;
  }
  return kDaysOf400Years;
}

// What a day's money-out sum (zero or negative) adds to the running total.
Cents spent(Cents day_sum) {
  if (day_sum >= 0) return 0;
  // Negated in 128 bits because the lowest Cents has no positive counterpart in 64.
  return saturate(-static_cast<__int128>(day_sum));
}

Cents saturate_double(double value) {
  // Casting a NaN or an out-of-range double to an integer is undefined in C++, so those cases are
  // settled before the cast.
  if (std::isnan(value)) return 0;
  // 2^63 is exactly representable; everything at or above it saturates.
  if (value >= 9223372036854775808.0) return std::numeric_limits<Cents>::max();
  if (value <= -9223372036854775808.0) return std::numeric_limits<Cents>::min();
  return static_cast<Cents>(value);
}

}  // namespace

std::expected<std::vector<Cents>, std::string> cumulative_daily_spending(
    const fin_db::DbConnection& db, Day first, Day last) {
  // One query for the whole range, however long; the walk looks each day up by its text.
  APP_ASSIGN_OR_RETURN(const auto rows, fin_db::ledger::daily_spending(db, first, last));
  std::vector<Cents> totals;
  if (last < first) return totals;
  // A day the calendar cannot hold has no next day to walk to.
  if (!first.ok() || !last.ok()) return std::unexpected(std::string("bad date"));
  // The keys are views of the day texts in rows, so rows has to outlive this map.
  std::unordered_map<std::string_view, Cents> by_day;
  by_day.reserve(rows.size());
  for (const auto& row : rows) by_day.emplace(row.day, spent(row.cents));
  totals.reserve(static_cast<std::size_t>(fin_core::days_between(first, last) + 1));
  Cents running = 0;
  // The test for last comes after the push and before the step, so last is counted and the walk
  // never steps past it, even on the calendar's final day.
  for (Day day = first;; day = fin_core::add_days(day, 1)) {
    if (auto found = by_day.find(fin_core::format_day(day)); found != by_day.end()) {
      running = saturating_add(running, found->second);
    }
    totals.push_back(running);
    if (day == last) break;
  }
  return totals;
}

std::expected<std::vector<Cents>, std::string> cumulative_daily_spending(const App& app, Day first,
                                                                         Day last) {
  return cumulative_daily_spending(app.db(), first, last);
}

std::expected<SpendingPace, std::string> App::spending_pace(std::string_view today) const {
  APP_ASSIGN_OR_RETURN(const Day day, parse_trimmed_day(today));
  const Day this_first = month_start(day);
  // One day back from the 1st is the end of last month whatever its length, also across a new
  // year: 2026-01-01 gives 2025-12-31.
  const Day last_end = fin_core::add_days(this_first, -1);
  const Day last_first = month_start(last_end);

  SpendingPace pace;
  pace.this_month = fin_core::format_day(this_first);
  pace.last_month = fin_core::format_day(last_first);
  APP_ASSIGN_OR_RETURN(pace.this_days, cumulative_daily_spending(db_, this_first, day));
  APP_ASSIGN_OR_RETURN(pace.last_days, cumulative_daily_spending(db_, last_first, last_end));
  if (!pace.this_days.empty()) pace.this_total = pace.this_days.back();
  if (!pace.last_days.empty()) pace.last_total = pace.last_days.back();
  if (!pace.this_days.empty() && !pace.last_days.empty()) {
    // The shorter list sets the position. On 2026-03-31 the sizes are 31 and 28, giving index 27,
    // February 28; on 2026-03-03 they are 3 and 28, giving index 2.
    pace.last_same_day = pace.last_days[std::min(pace.this_days.size(), pace.last_days.size()) - 1];
  }
  return pace;
}

bool looks_like_need(std::string_view category) {
  const std::string lowered = fin_core::text::to_lower(category);
  return std::any_of(kNeedKeywords.begin(), kNeedKeywords.end(), [&](std::string_view keyword) {
    return lowered.find(keyword) != std::string::npos;
  });
}

std::vector<NeedRow> needs_wants_rows(const std::map<std::string, Cents>& totals,
                                      std::int64_t months,
                                      const std::map<std::string, bool>& marks) {
  const std::int64_t divisor = months == 0 ? 1 : months;
  std::vector<NeedRow> rows;
  rows.reserve(totals.size());
  for (const auto& [category, total] : totals) {
    NeedRow row{.category = category};
    // Half the months are added before the cut, so 1 cent over 8 months is (12 + 4) / 8 = 2.
    row.annual_cents = saturate((static_cast<__int128>(total) * 12 + months / 2) / divisor);
    if (auto mark = marks.find(category); mark != marks.end()) {
      row.need = mark->second;
      row.guessed = false;
    } else {
      row.need = looks_like_need(category);
      row.guessed = true;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

Cents prorate_monthly(Cents monthly, Grain grain) {
  // Halves round away from zero, so a month keeps every amount as it is, negative ones too
  // (adding the half before a cut toward zero would turn -5 into -4).
  const __int128 doubled = 2 * static_cast<__int128>(monthly) * grain_factor(grain);
  // The divisor below is twice kDaysOf400Years, so this is half of it. For 100 by the week,
  // (6,720,000 + 146,097) / 292,194 is cut to 23.
  const __int128 half = monthly < 0 ? -kDaysOf400Years : kDaysOf400Years;
  return saturate((doubled + half) / (2 * kDaysOf400Years));
}

std::expected<Cents, std::string> prorate_monthly(Cents monthly, std::string_view grain) {
  const auto parsed = fin_core::grain::parse_grain(grain);
  if (!parsed) return std::unexpected(fmt::format("unknown grain {}", grain));
  return prorate_monthly(monthly, *parsed);
}

std::vector<BalanceSheetGroup> group_balance_sheet(const std::vector<BalanceSheetEntry>& lines) {
  const bool any_group = std::any_of(lines.begin(), lines.end(),
                                     [](const BalanceSheetEntry& line) { return line.group; });
  if (!any_group) return {};
  std::map<std::string, BalanceSheetGroup, std::less<>> groups;
  for (const auto& line : lines) {
    const std::string name = line.group ? *line.group : std::string(kNotInAGroup);
    auto [at, fresh] = groups.try_emplace(name);
    BalanceSheetGroup& group = at->second;
    if (fresh) group.name = name;
    if (line.debt) {
      group.debts_cents = saturating_add(group.debts_cents, line.cents);
      // Subtracted in 128 bits, as negating the lowest amount for saturating_add would overflow.
      group.net_cents = saturate(static_cast<__int128>(group.net_cents) - line.cents);
    } else {
      group.assets_cents = saturating_add(group.assets_cents, line.cents);
      group.net_cents = saturating_add(group.net_cents, line.cents);
    }
    group.accounts.push_back(line.name);
  }
  std::vector<BalanceSheetGroup> ordered;
  ordered.reserve(groups.size());
  for (auto& [name, group] : groups) ordered.push_back(std::move(group));
  // The map gave name order, so a stable sort by net keeps equal nets in name order.
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const BalanceSheetGroup& a, const BalanceSheetGroup& b) {
                     const bool a_last = a.name == kNotInAGroup;
                     const bool b_last = b.name == kNotInAGroup;
                     // When just one of the two is the catch-all group, the other comes first
                     // whatever the nets are.
                     if (a_last != b_last) return b_last;
                     return a.net_cents > b.net_cents;
                   });
  return ordered;
}

std::optional<Cents> monthly_payment(Cents balance, std::int64_t rate_bp, std::int64_t months) {
  if (months <= 0) return std::nullopt;
  const double r = static_cast<double>(rate_bp) / 10'000.0 / 12.0;
  // At a zero rate the divisor of the formula below would be 1 - 1 = 0, so this case is a plain
  // division.
  if (r == 0) {
    // Whole-number ceiling: exact for every balance, where a double would round large ones.
    const __int128 q = balance / months;
    const bool rest = balance % months != 0;
    // Integer division cuts toward zero, which is already the ceiling for a negative balance:
    // -1,000,000 over 12 gives -83,333, while 1,000,000 leaves a rest and goes up to 83,334.
    return saturate(rest && balance > 0 ? q + 1 : q);
  }
  const double p = static_cast<double>(balance);
  // The usual annuity formula, with r as the monthly rate: 600 basis points a year make 0.005.
  return saturate_double(
      std::ceil(p * r / (1.0 - std::pow(1.0 + r, -static_cast<double>(months)))));
}

}  // namespace fin_app
