/*
 * Replays a plan through the yearly market returns of a built-in table. parse_history turns the
 * table's text into rows, real_portfolio_return makes one real return from a row and a stock
 * share, and run_windows projects the plan once for each stretch of consecutive rows as long as
 * the plan. run_backtest ranks those windows and backtest_compare repeats that per share, while
 * bootstrap hands the returns of the whole table to the Monte Carlo code. Picks are applied to the
 * plan before it is measured or projected, and failures travel back as error text.
 */
#include "fin_plan/backtest/backtest.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>

#include <fmt/format.h>

#include "fin_plan/montecarlo/monte_carlo.h"
#include "fin_plan/projection/projection.h"

namespace fin_plan::backtest::data {
std::string_view returns_1928_2025();
}  // namespace fin_plan::backtest::data

namespace fin_plan::backtest {

std::vector<HistoryYear> parse_history(std::string_view text) {
  std::vector<HistoryYear> rows;
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    // Without a final LF the rest of the text is the last line; npos + 1 would wrap to 0, remove
    // nothing and loop forever.
    text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with('#') || line.starts_with("year")) continue;
    if (auto row = parse_return_row(line)) rows.push_back(*row);
  }
  return rows;
}

std::vector<HistoryYear> history() {
  return parse_history(data::returns_1928_2025());
}

// Mixes the two nominal returns by share, then divides out inflation: stocks 0.10, bonds 0.04,
// inflation 0.02 and a share of 0.5 give 1.07 / 1.02 - 1, about 0.049.
double real_portfolio_return(const HistoryYear& row, double stock_share) {
  const double s = std::clamp(stock_share, 0.0, 1.0);
  return (row.sp500 * s + row.tbond * (1.0 - s) + 1.0) / (1.0 + row.inflation) - 1.0;
}

// Needs at least one return. With three, year 5 reads index 2 and year -1 reads index 0.
double WindowReturns::return_of(std::int32_t year) const {
  const std::size_t last = returns_.size() - 1;
  const std::size_t i = year < 0 ? 0 : static_cast<std::size_t>(year);
  return returns_[std::min(i, last)];
}

namespace {

// The range is tested first because std::chrono::year does not reliably hold a value outside it;
// 40000 stops here.
bool valid_start_year(std::int32_t year) {
  using namespace std::chrono;
  return year >= static_cast<int>(std::chrono::year::min()) &&
         year <= static_cast<int>(std::chrono::year::max()) &&
         year_month_day{std::chrono::year{year}, December, day{31}}.ok();
}

}  // namespace

std::expected<Backtest, std::string> run_windows(const PlanInput& input, const params::Picks& picks,
                                                 double stock_share) {
  const std::vector<HistoryYear> rows = history();
  auto applied = params::apply_params(input, params::default_params(), picks, true);
  if (!applied) return std::unexpected(applied.error().text());
  const PlanInput& plan = applied->input;
  if (!valid_start_year(plan.start_year)) return std::unexpected(std::string("bad start year"));
  const std::uint64_t length = montecarlo::run_years(plan);
  // A plan exactly as long as the table still gets one window, so success_rate below has a window
  // to divide by.
  if (rows.size() < length) {
    return std::unexpected(
        fmt::format("The plan runs {} years but history only covers {}.", length, rows.size()));
  }
  Backtest result;
  result.stock_share = stock_share;
  result.years = length;
  result.first_year = rows.front().year;
  result.last_year = rows.back().year;
  std::size_t succeeded = 0;
  // With 98 rows and 30 years, i runs from 0 to 68, giving 69 overlapping windows.
  for (std::size_t i = 0; i + length <= rows.size(); ++i) {
    std::vector<double> returns;
    returns.reserve(length);
    double growth = 1.0;
    for (std::size_t k = 0; k < length; ++k) {
      returns.push_back(real_portfolio_return(rows[i + k], stock_share));
      growth *= 1.0 + returns.back();
    }
    const Projection run = projection::project(plan, WindowReturns(returns));
    BacktestWindow window;
    window.start_year = rows[i].year;
    window.succeeded = !run.depleted;
    window.final_cents = run.years.empty() ? 0 : run.years.back().balance_cents;
    if (run.depleted) window.depleted_year = run.depleted_year;
    // Geometric mean: returns of 21% and 0% make growth 1.21, whose square root less 1 is 10% a
    // year.
    window.annualised_return = std::pow(growth, 1.0 / static_cast<double>(length)) - 1.0;
    succeeded += window.succeeded ? 1 : 0;
    result.windows.push_back(window);
  }
  result.success_rate = static_cast<double>(succeeded) / static_cast<double>(result.windows.size());
  return result;
}

bool window_order(const BacktestWindow& a, const BacktestWindow& b) {
  if (a.succeeded != b.succeeded) return !a.succeeded;
  if (a.final_cents != b.final_cents) return a.final_cents < b.final_cents;
  return a.start_year < b.start_year;
}

}  // namespace fin_plan::backtest

namespace fin_plan {

std::expected<Backtest, std::string> run_backtest(const PlanInput& input,
                                                  const params::Picks& picks, double stock_share) {
  auto result = backtest::run_windows(input, picks, stock_share);
  if (!result) return result;
  // Sorting references leaves windows in order of start year; only worst grows while the
  // references are in use.
  std::vector<std::reference_wrapper<const BacktestWindow>> order(result->windows.begin(),
                                                                  result->windows.end());
  std::ranges::stable_sort(order, backtest::window_order);
  for (std::size_t i = 0; i < std::min<std::size_t>(3, order.size()); ++i) {
    result->worst.push_back(order[i].get().start_year);
  }
  return result;
}

std::expected<std::vector<BacktestCompareRow>, std::string> backtest_compare(
    const PlanInput& input, const params::Picks& picks, const std::vector<double>& shares) {
  static constexpr char kNoWindows[] = "No history windows to compare.";
  std::vector<BacktestCompareRow> rows;
  for (std::size_t i = 0; i < std::min<std::size_t>(8, shares.size()); ++i) {
    auto test = run_backtest(input, picks, shares[i]);
    if (!test) return std::unexpected(test.error());
    if (test->windows.empty() || test->worst.empty()) return std::unexpected(kNoWindows);
    // A start year identifies its window because the table has one row per year.
    const auto worst =
        std::ranges::find(test->windows, test->worst.front(), &BacktestWindow::start_year);
    if (worst == test->windows.end()) return std::unexpected(kNoWindows);
    std::vector<Cents> finals;
    finals.reserve(test->windows.size());
    for (const BacktestWindow& window : test->windows) finals.push_back(window.final_cents);
    std::ranges::sort(finals);
    // With an even count the upper of the two middle balances is the median: four finals give
    // index 2. It has no floor at 0, unlike the worst balance.
    rows.push_back({.stock_share = shares[i],
                    .success_rate = test->success_rate,
                    .worst_year = worst->start_year,
                    .worst_final_cents = std::max<Cents>(worst->final_cents, 0),
                    .median_final_cents = finals[finals.size() / 2]});
  }
  return rows;
}

namespace quickplan {

std::expected<BootstrapResult, std::string> bootstrap(const PlanInput& input,
                                                      const params::Picks& picks,
                                                      double stock_share, std::uint64_t block_years,
                                                      std::uint64_t runs) {
  // A fixed seed lets equal inputs give equal figures.
  constexpr std::uint64_t kSeed = 20260101;
  auto applied = params::apply_params(input, params::default_params(), picks, true);
  if (!applied) return std::unexpected(applied.error().text());
  std::vector<double> returns;
  for (const backtest::HistoryYear& row : backtest::history()) {
    returns.push_back(backtest::real_portfolio_return(row, stock_share));
  }
  const std::uint64_t used = std::clamp<std::uint64_t>(runs, 10, 5000);
  const montecarlo::MonteCarloResult mc =
      montecarlo::run_bootstrap(applied->input, returns, block_years, used, kSeed);
  // runs is the clamped number, so a request for 3 is reported as 10. The block length is reported
  // held between 1 and the table size, while run_bootstrap gets it as requested; the share is
  // reported unclamped.
  return BootstrapResult{
      .success_rate = mc.success_rate,
      .p10_cents = mc.p10_cents,
      .p50_cents = mc.p50_cents,
      .p90_cents = mc.p90_cents,
      .runs = used,
      .block_years = block_years == 0 ? 1 : std::min<std::uint64_t>(block_years, returns.size()),
      .stock_share = stock_share};
}

}  // namespace quickplan

}  // namespace fin_plan

namespace fin_plan {

// Rates stay nominal here, unlike those from real_portfolio_return.
std::vector<MarketYear> sp500_years() {
  std::vector<MarketYear> years;
  for (const backtest::HistoryYear& row : backtest::history()) {
    years.push_back({row.year, row.sp500});
  }
  return years;
}

}  // namespace fin_plan
