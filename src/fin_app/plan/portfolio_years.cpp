// The portfolio's yearly figures against the S&P 500's yearly total returns.

#include "fin_app/plan/portfolio_years.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "fin_app/account_words.h"
#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_core/text.h"
#include "fin_db/ledger.h"
#include "fin_db/settings.h"
#include "fin_plan/backtest/backtest.h"
#include "fin_plan/tax/rounding.h"

namespace fin_app {

using fin_core::Cents;
using fin_core::Day;

namespace {

constexpr std::string_view kYearsKey = "portfolio_years";
// The earliest year set_portfolio_year accepts; the latest is the current one.
constexpr std::int32_t kFirstYear = 1900;

using fin_plan::tax::add_cents;
using fin_plan::tax::sub_cents;

// The order of the years matters to returns_of, which takes the last entry as the end of the data.
// Passing the history in as plain pairs lets returns_of work on any market figures.
[[nodiscard]] std::vector<std::pair<std::int32_t, double>> market_history() {
  std::vector<std::pair<std::int32_t, double>> out;
  for (const auto& year : fin_plan::sp500_years()) out.emplace_back(year.year, year.rate);
  return out;
}

// Yearly rates multiply rather than add: 0.10 followed by -0.10 gives 1.1 * 0.9 - 1 = -0.01, not
// 0. No rates at all give no total, which differs from a total of zero.
[[nodiscard]] std::optional<double> compounded(const std::vector<double>& rates) {
  if (rates.empty()) return std::nullopt;
  double product = 1.0;
  for (const double rate : rates) product *= 1.0 + rate;
  return product - 1.0;
}

}  // namespace

void drop_portfolio_year(std::vector<PortfolioYear>& rows, std::int32_t year) {
  std::erase_if(rows, [&](const PortfolioYear& row) { return row.year == year; });
}

// returns_of needs this order, since it looks at the row before to find a year's start. Rows of
// the same year keep the order they had.
void sort_portfolio_years(std::vector<PortfolioYear>& rows) {
  std::ranges::stable_sort(rows, {}, &PortfolioYear::year);
}

// A year with just one of the two rates is left out on both sides, so the two totals cover the
// same years and can be compared.
std::vector<std::pair<double, double>> rated_year_pairs(const std::vector<ReturnYear>& rows) {
  std::vector<std::pair<double, double>> pairs;
  for (const ReturnYear& row : rows) {
    if (row.return_rate && row.sp500_rate) pairs.emplace_back(*row.return_rate, *row.sp500_rate);
  }
  return pairs;
}

// Expects the rows sorted by year. With a start of 100'000, 10'000 added and an end of 121'000,
// the gain is 11'000, measured against 100'000 + 5'000, so the rate is about 0.105.
YearlyReturns returns_of(const std::vector<PortfolioYear>& rows,
                         const std::vector<std::pair<std::int32_t, double>>& market) {
  YearlyReturns out;
  out.data_through = market.empty() ? 0 : market.back().first;
  const PortfolioYear* previous = nullptr;
  for (const PortfolioYear& row : rows) {
    ReturnYear year;
    year.year = row.year;
    year.end_cents = row.end_cents;
    year.added_cents = row.added_cents;
    // A typed start wins over the one carried over. After a gap, say rows for 2020 and 2022, the
    // later year has no known start: its gain stays 0 and its rate empty.
    std::optional<Cents> start = row.start_cents;
    // Only the year just before carries its end over as this year's start.
    if (!start && previous != nullptr && previous->year == row.year - 1) {
      start = previous->end_cents;
    }
    if (start) {
      year.start_cents = *start;
      year.gain_cents = sub_cents(sub_cents(row.end_cents, row.added_cents), *start);
      // Counting half of the added money treats it as if it had been invested for half the year.
      // The sum is made in doubles so that an odd number of cents keeps its half.
      const double base = static_cast<double>(*start) + static_cast<double>(row.added_cents) / 2.0;
      // Large withdrawals can bring the base to zero or below: a start of 100 with -200 added
      // gives 0. The gain is still reported then, but no rate.
      if (base > 0.0) year.return_rate = static_cast<double>(year.gain_cents) / base;
    }
    const auto found = std::ranges::find(market, row.year, &std::pair<std::int32_t, double>::first);
    // A year the market history doesn't cover keeps an empty rate and still appears in the list;
    // it just doesn't count in the totals.
    if (found != market.end()) year.sp500_rate = found->second;
    out.years.push_back(year);
    previous = &row;
  }
  std::vector<double> yours;
  std::vector<double> theirs;
  for (const auto& [mine, market_rate] : rated_year_pairs(out.years)) {
    yours.push_back(mine);
    theirs.push_back(market_rate);
  }
  out.yours_total = compounded(yours);
  out.sp500_total = compounded(theirs);
  return out;
}

std::expected<std::vector<PortfolioYear>, std::string> App::portfolio_years() const {
  APP_ASSIGN_OR_RETURN(const auto text, fin_db::settings::get(db_, kYearsKey));
  // Nothing stored yet is an empty list, while text that can't be read is an error. The setters
  // stop on that error and so never overwrite unreadable text.
  if (!text) return std::vector<PortfolioYear>{};
  auto rows = fin_json::json_from_text<std::vector<PortfolioYear>>(*text);
  if (!rows) {
    return std::unexpected("yearly values are unreadable: " +
                           fin_json::json_error_text(rows.error()));
  }
  // Sorted on reading too, so the callers don't depend on the order of the stored text.
  sort_portfolio_years(*rows);
  return std::move(*rows);
}

std::expected<void, std::string> App::store_portfolio_years(
    const std::vector<PortfolioYear>& rows) {
  APP_TRY(fin_db::settings::set(db_, kYearsKey, fin_json::json_to_text(rows)));
  return {};
}

std::expected<YearlyReturns, std::string> App::yearly_returns() const {
  APP_ASSIGN_OR_RETURN(const auto rows, portfolio_years());
  return returns_of(rows, market_history());
}

// The checks run before the stored list is read, so a refused row changes nothing. The result
// covers all the years, because a new end can also change the start, gain and rate of the year
// after.
std::expected<YearlyReturns, std::string> App::set_portfolio_year(const PortfolioYear& row) {
  const auto this_year = static_cast<std::int32_t>(static_cast<int>(today().year()));
  if (row.year < kFirstYear || row.year > this_year) {
    return std::unexpected(fmt::format("Choose a year from {} to {}.", kFirstYear, this_year));
  }
  // added_cents isn't checked here, since it is negative when money was taken out; the limit below
  // bounds it on both sides.
  if (row.end_cents < 0 || (row.start_cents && *row.start_cents < 0)) {
    return std::unexpected(std::string("A value can't be negative."));
  }
  if (row.end_cents > kPortfolioLimitCents || row.added_cents > kPortfolioLimitCents ||
      row.added_cents < -kPortfolioLimitCents ||
      (row.start_cents && *row.start_cents > kPortfolioLimitCents)) {
    return std::unexpected(std::string("That amount is too large."));
  }
  APP_ASSIGN_OR_RETURN(auto rows, portfolio_years());
  // Dropping first makes this a replacement, so a year typed again doesn't leave two rows. The new
  // row goes to the end, hence the sort before storing.
  drop_portfolio_year(rows, row.year);
  rows.push_back(row);
  sort_portfolio_years(rows);
  APP_TRY(store_portfolio_years(rows));
  return returns_of(rows, market_history());
}

// A year that isn't there is no error. Removing one can empty the gain and rate of the next year,
// if that took its start from the removed row's end.
std::expected<YearlyReturns, std::string> App::remove_portfolio_year(std::int32_t year) {
  APP_ASSIGN_OR_RETURN(auto rows, portfolio_years());
  drop_portfolio_year(rows, year);
  APP_TRY(store_portfolio_years(rows));
  return returns_of(rows, market_history());
}

// Adds up the year's transfers and contributions in accounts whose names look like investments.
// Nothing is stored; the sum is just an offer for added_cents.
std::expected<Cents, std::string> App::suggested_added(std::int32_t year) const {
  using namespace std::chrono;
  // Checked before the year is made: a chrono year holds only 16 bits.
  if (year < static_cast<int>(std::chrono::year::min()) ||
      year > static_cast<int>(std::chrono::year::max())) {
    return std::unexpected(std::string("Choose a real year."));
  }
  const Day first{std::chrono::year{year}, January, day{1}};
  const Day last_day{std::chrono::year{year}, December, day{31}};
  if (!first.ok() || !last_day.ok()) return std::unexpected(std::string("Choose a real year."));
  APP_ASSIGN_OR_RETURN(const auto accounts, fin_db::ledger::account_balances(db_));
  std::set<std::int64_t> investments;
  for (const auto& account : accounts) {
    if (looks_like_investment_account(account.name)) investments.insert(account.id);
  }
  APP_ASSIGN_OR_RETURN(const auto lines, fin_db::ledger::txns_between(db_, first, last_day));
  Cents sum = 0;
  for (const auto& line : lines) {
    // A line without a category can't be told from other activity and is skipped, which also keeps
    // the dereference below valid.
    if (!line.category || !investments.contains(line.account_id)) continue;
    // "Transfer" has to be the whole category, in any case, while "contribution" may stand
    // anywhere in it, as in "Roth contribution". Negative lines lower the sum.
    const std::string lowered = fin_core::text::to_lower(*line.category);
    if (lowered == "transfer" || lowered.find("contribution") != std::string::npos) {
      sum = add_cents(sum, line.cents);
    }
  }
  return sum;
}

}  // namespace fin_app
