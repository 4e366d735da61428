/*
 * Projects income, spending and balance month by month from the totals of up to 24 past months.
 * App::forecast drops the leading months without activity, averages the newest twelve of the rest
 * and, given at least twelve months of history, blends that average with the income of the same
 * month a year before. Sums and differences are taken in __int128 and brought back to Cents
 * through saturate, so they don't overflow on the way. The running balance starts from the sum of
 * the accounts, and the current month adds just what is still expected of it.
 */
#include "fin_app/books/forecast.h"

#include <algorithm>
#include <chrono>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/books/accounts.h"
#include "fin_app/dates.h"

namespace fin_app {

namespace {

using fin_core::Cents;
using fin_core::money::saturate;
using fin_core::money::saturating_add;

// Months counted as year * 12 + (month - 1), so that month arithmetic is plain addition.
[[nodiscard]] std::int64_t month_number(fin_core::Day day) {
  return static_cast<std::int64_t>(static_cast<int>(day.year())) * 12 +
         (static_cast<unsigned>(day.month()) - 1);
}

[[nodiscard]] fin_core::Day month_first_day(std::int64_t number) {
  // Subtracting 11 first makes the truncating division round down for negative numbers, which
  // keeps the month within 1 to 12: -1 gives year -1 and month 12.
  const std::int64_t year = number >= 0 ? number / 12 : (number - 11) / 12;
  const auto month = static_cast<unsigned>(number - year * 12 + 1);
  return fin_core::Day{std::chrono::year{static_cast<int>(year)}, std::chrono::month{month},
                       std::chrono::day{1}};
}

[[nodiscard]] __int128 floor_div(__int128 a, __int128 b) {
  __int128 q = a / b;
  // Built-in division truncates toward zero, so an inexact quotient of operands with different
  // signs is one too high: -7 / 2 gives -3 and becomes -4.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// The mean rounded to the nearest cent, halves upward.
[[nodiscard]] Cents rounded_mean(__int128 sum, std::int64_t n) {
  // Adding half of n before rounding down gives the nearest cent: 5 over 2 gives 3, and -5 over 2
  // gives -2. n must be positive.
  return saturate(floor_div(sum + n / 2, n));
}

}  // namespace

std::vector<const fin_db::ledger::CashFlowPeriod*> take_last_rev(PeriodRows rows,
                                                                 std::size_t count) {
  std::vector<const fin_db::ledger::CashFlowPeriod*> taken;
  const std::size_t n = std::min(count, rows.size());
  taken.reserve(n);
  // The pointers lead into the caller's rows, so the result is valid just as long as that storage
  // is.
  for (std::size_t i = 0; i < n; ++i) taken.push_back(&rows[rows.size() - 1 - i]);
  return taken;
}

std::vector<const fin_db::ledger::CashFlowPeriod*> last_months_newest_first(PeriodRows rows) {
  return take_last_rev(rows, 12);
}

std::unordered_map<std::string, Cents> income_by_period(PeriodRows rows) {
  std::unordered_map<std::string, Cents> map;
  map.reserve(rows.size());
  for (const auto& row : rows) map.insert_or_assign(row.period, row.income);
  return map;
}

std::expected<Forecast, std::string> App::forecast(std::uint32_t months) const {
  if (months < 1 || months > kMaxForecastMonths) {
    return std::unexpected(std::string("Choose between 1 and 60 months."));
  }
  const fin_core::Day first = month_start(today());
  const std::int64_t m0 = month_number(first);

  // The window ends with last month, because the current one is still partial and would distort
  // the averages.
  APP_ASSIGN_OR_RETURN(const auto window,
                       period_totals(month_first_day(m0 - 24), month_first_day(m0 - 1), "month"));
  // Quiet months before the first activity are dropped so they don't dilute the averages; quiet
  // months after it stay in and count.
  const auto active = std::ranges::find_if(window, [](const auto& row) { return row.count >= 1; });
  if (active == window.end()) {
    return std::unexpected(
        std::string("Import at least one full month of statements to see a projection."));
  }
  // A view into window, holding at least the active row, so the divisor n below is never zero.
  const PeriodRows history(&*active, static_cast<std::size_t>(window.end() - active));

  const auto recent = last_months_newest_first(history);
  __int128 income_sum = 0;
  __int128 spending_sum = 0;
  for (const auto* row : recent) {
    income_sum += row->income;
    spending_sum += row->spending;
  }
  const auto n = static_cast<std::int64_t>(recent.size());
  const Cents average_income = rounded_mean(income_sum, n);
  const Cents average_spending = rounded_mean(spending_sum, n);
  const auto income_by_month = income_by_period(history);

  Forecast out;
  APP_ASSIGN_OR_RETURN(const auto accounts_now, accounts());
  for (const auto& account : accounts_now) {
    out.start_balance_cents = saturating_add(out.start_balance_cents, account.balance_cents);
  }
  APP_ASSIGN_OR_RETURN(const auto this_month, period_totals(first, first, "month"));
  const Cents income_so_far = this_month.empty() ? 0 : this_month.front().income;
  const Cents spending_so_far = this_month.empty() ? 0 : this_month.front().spending;
  // Spending beyond the average leaves nothing to come rather than a negative amount: average
  // 3000, spent 3500, left 0.
  const Cents spending_left =
      std::max<Cents>(0, saturate(static_cast<__int128>(average_spending) - spending_so_far));

  out.history_months = history.size();
  out.seasonal_income = out.history_months >= 12;
  Cents balance = out.start_balance_cents;
  out.months.reserve(months);
  for (std::uint32_t i = 0; i < months; ++i) {
    const std::int64_t m = m0 + i;
    Cents expected = average_income;
    if (out.seasonal_income) {
      // Past months end at m0 - 1, so a match is possible for the first twelve projected months;
      // later ones keep the plain average. The key must be spelled as the rows' period text is.
      const auto year_before = income_by_month.find(format_month(month_first_day(m - 12)));
      if (year_before != income_by_month.end()) {
        // The added 1 rounds a half cent upward: 1001 and 1000 give 2002 / 2 = 1001.
        expected =
            saturate(floor_div(static_cast<__int128>(year_before->second) + average_income + 1, 2));
      }
    }
    ForecastMonth row;
    row.month = format_month(month_first_day(m));
    // The starting balance is today's, so adding the full month here would count money already
    // received or spent twice.
    if (i == 0) {
      row.income_cents =
          std::max<Cents>(0, saturate(static_cast<__int128>(expected) - income_so_far));
      row.spending_cents = spending_left;
    } else {
      row.income_cents = expected;
      row.spending_cents = average_spending;
    }
    row.net_cents = saturate(static_cast<__int128>(row.income_cents) - row.spending_cents);
    balance = saturating_add(balance, row.net_cents);
    row.balance_cents = balance;
    out.months.push_back(std::move(row));
  }
  return out;
}

}  // namespace fin_app
