/*
 * Builds the dashboard's notes from ledger and budget figures. App::insights settles on one month,
 * the previous calendar month if it had activity and otherwise the current one, and the sentences
 * all speak of that month. Category rows become maps, are compared with the month before and
 * sorted, so that only the largest rise is told. Notes are appended in a fixed order, and a
 * failing query ends the run with its error instead of a partial list.
 */
#include "fin_app/home/insights.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/budgets/budgets.h"
#include "fin_app/collect_steps.h"
#include "fin_app/dates.h"
#include "fin_app/books/transactions.h"
#include "fin_core/grain.h"

namespace fin_app {

namespace {

using fin_core::Cents;
using fin_core::Day;
using fin_db::ledger::CashFlowPeriod;
using fin_db::ledger::CategoryAmount;

constexpr Cents kRiseAtLeast = 5'000;

[[nodiscard]] std::unordered_map<std::string, Cents> by_category(std::vector<CategoryAmount> rows) {
  std::vector<std::pair<std::string, std::int64_t>> pairs;
  pairs.reserve(rows.size());
  for (auto& row : rows) pairs.emplace_back(std::move(row.category), row.cents);
  return text_key_map_from_list(std::move(pairs));
}

// The order of the checks matters: once income of zero or less has returned, the division below
// has a positive divisor.
[[nodiscard]] std::optional<InsightNote> savings_note(const CashFlowPeriod& totals,
                                                      std::string_view month) {
  if (totals.income <= 0 && totals.spending <= 0) return std::nullopt;
  if (totals.income <= 0) {
    return InsightNote{"savings", fmt::format("No income was recorded in {}; spending was {}.",
                                              month, whole_dollars(totals.spending))};
  }
  // The sentence carries the sign: 100,000 in and 150,099 out leave a net of -50,099, told as $500
  // more than came in.
  if (totals.net < 0) {
    return InsightNote{"savings", fmt::format("In {} you spent {} more than came in.", month,
                                              whole_dollars(totals.net))};
  }
  // Widened to 128 bits because net times 100 could overflow 64. Division drops the fraction:
  // 120,000 * 100 / 500,000 gives 24, and a net of 1 on 300,000 gives 0.
  const auto percent =
      fin_core::money::saturate(static_cast<__int128>(totals.net) * 100 / totals.income);
  return InsightNote{"savings",
                     fmt::format("In {} you kept {} of the {} that came in ({}%).", month,
                                 whole_dollars(totals.net), whole_dollars(totals.income), percent)};
}

}  // namespace

std::vector<RisingCategory> rising_categories(
    const std::unordered_map<std::string, Cents>& now,
    const std::unordered_map<std::string, Cents>& before) {
  std::vector<RisingCategory> rising;
  for (const auto& [category, a] : now) {
    const auto earlier = before.find(category);
    // Without an earlier total of at least 1 cent there is nothing to compare with, so a category
    // new this month is not called rising.
    if (earlier == before.end() || earlier->second < 1) continue;
    const Cents b = earlier->second;
    const __int128 rise = static_cast<__int128>(a) - b;
    // Multiplying by 4 tests for a quarter without rounding. From 400,000 to 499,000 the rise of
    // 99,000 gives 396,000, below 400,000, so it is left out.
    if (rise >= kRiseAtLeast && 4 * rise >= b) rising.push_back({category, a, b});
  }
  return rising;
}

void order_rising_categories(std::vector<RisingCategory>& rising) {
  std::ranges::sort(rising, [](const RisingCategory& x, const RisingCategory& y) {
    const __int128 x_rise = static_cast<__int128>(x.now_cents) - x.before_cents;
    const __int128 y_rise = static_cast<__int128>(y.now_cents) - y.before_cents;
    // The tie-break is needed because the rows come out of an unordered map; without it the
    // category named for equal rises could vary.
    if (x_rise != y_rise) return x_rise > y_rise;
    return x.category < y.category;
  });
}

std::vector<CategorySize> order_category_totals_by_size(const std::vector<CategoryAmount>& totals) {
  std::vector<CategorySize> sizes;
  sizes.reserve(totals.size());
  for (const auto& row : totals) {
    // Negating after the cast to unsigned keeps the smallest Cents value in range: its magnitude,
    // 2 to the 63rd, does not fit the signed type.
    const auto magnitude = row.cents < 0 ? 0 - static_cast<std::uint64_t>(row.cents)
                                         : static_cast<std::uint64_t>(row.cents);
    sizes.push_back({row.category, magnitude});
  }
  std::ranges::stable_sort(sizes, std::ranges::greater{}, &CategorySize::magnitude);
  return sizes;
}

std::expected<std::optional<CashFlowPeriod>, std::string> App::month_totals(Day day) const {
  APP_ASSIGN_OR_RETURN(auto rows, period_totals(day, month_end(day), "month"));
  // A row that counted no lines means the same as no row, which lets insights turn to the other
  // month.
  if (rows.empty() || rows.front().count < 1) return std::optional<CashFlowPeriod>{};
  return std::optional<CashFlowPeriod>{std::move(rows.front())};
}

std::expected<std::vector<CategoryAmount>, std::string> App::category_totals(
    Day day, std::string_view grain, fin_db::ledger::Flow direction) const {
  APP_ASSIGN_OR_RETURN(const auto size, fin_core::grain::parse_grain(grain));
  APP_ASSIGN_OR_RETURN(auto totals,
                       fin_db::ledger::category_totals(db_, fin_core::Period::start_of(size, day),
                                                       direction, std::nullopt));
  return totals;
}

std::expected<std::vector<InsightNote>, std::string> App::insights() {
  const Day first = month_start(clock_());
  const Day previous = previous_month_start(first);

  // The month before speaks first; the new month only while the one before had no activity.
  Day month = previous;
  APP_ASSIGN_OR_RETURN(auto totals, month_totals(previous));
  if (!totals) {
    month = first;
    APP_ASSIGN_OR_RETURN(totals, month_totals(first));
    if (!totals) return std::vector<InsightNote>{};
  }
  const std::string_view name = month_name(month);
  // Counted from the chosen month, not from today: on 10 April this is February when March is
  // spoken of, and March when April is.
  const Day before = previous_month_start(month);
  const std::string_view before_name = month_name(before);

  std::vector<InsightNote> notes;
  if (auto note = savings_note(*totals, name)) notes.push_back(std::move(*note));

  APP_ASSIGN_OR_RETURN(auto now_rows,
                       category_totals(month, "month", fin_db::ledger::Flow::MoneyOut));
  APP_ASSIGN_OR_RETURN(auto before_rows,
                       category_totals(before, "month", fin_db::ledger::Flow::MoneyOut));
  auto rising =
      rising_categories(by_category(std::move(now_rows)), by_category(std::move(before_rows)));
  order_rising_categories(rising);
  if (!rising.empty()) {
    const RisingCategory& top = rising.front();
    notes.push_back(
        {"category_up", fmt::format("{} was {} in {}, up {} from {}'s {}.", top.category,
                                    whole_dollars(top.now_cents), name,
                                    whole_dollars(fin_core::money::saturate(
                                        static_cast<__int128>(top.now_cents) - top.before_cents)),
                                    before_name, whole_dollars(top.before_cents))});
  }

  APP_ASSIGN_OR_RETURN(const auto status,
                       budget_status(fin_core::format_day(month), "month", std::nullopt));
  for (const auto& row : status) {
    // A negative remainder means over budget. The Total row is passed over, so it gets no sentence
    // of its own.
    if (row.remaining_cents >= 0 || row.category == "Total") continue;
    notes.push_back({"overspent", fmt::format("{} went {} over its {} budget in {}.", row.category,
                                              whole_dollars(row.remaining_cents),
                                              whole_dollars(row.budget_cents), name)});
  }

  APP_ASSIGN_OR_RETURN(const auto rows,
                       transaction_views(fin_core::format_day(month),
                                         fin_core::format_day(month_end(month)), false, false));
  // A missing category and an empty one both count as uncategorised.
  const auto uncategorized = std::ranges::count_if(
      rows, [](const TxnView& row) { return !row.category || row.category->empty(); });
  if (uncategorized >= 1) {
    const bool one = uncategorized == 1;
    notes.push_back(
        {"needs_category", fmt::format("{} transaction{} in {} still need{} a category.",
                                       uncategorized, one ? "" : "s", name, one ? "s" : "")});
  }
  return notes;
}

}  // namespace fin_app
