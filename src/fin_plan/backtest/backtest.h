#pragma once

// Replays of a plan against the built-in table of historical market returns: every stretch of
// history as long as the plan (back-tests, also compared across stock shares) and block
// bootstraps of the table's years.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fin_plan/params.h"
#include "fin_plan/plan_input.h"
#include "fin_plan/projection_helpers.h"

namespace fin_plan::backtest {

using HistoryYear = ReturnRow;

// The built-in table, parsed afresh on every call (all rows, in table order).
[[nodiscard]] std::vector<HistoryYear> history();

// Lines are split at LF with one CR dropped; comments, the header and malformed lines give no
// row.
[[nodiscard]] std::vector<HistoryYear> parse_history(std::string_view text);

// The real return of a portfolio holding `stock_share` (held to 0..1) in stocks and the rest in
// bonds.
[[nodiscard]] double real_portfolio_return(const HistoryYear& row, double stock_share);

// The yearly returns of one window; years past its end repeat its last return.
class WindowReturns final : public ReturnSource {
 public:
  explicit WindowReturns(std::vector<double> returns) : returns_(std::move(returns)) {}
  [[nodiscard]] double return_of(std::int32_t year) const override;

 private:
  std::vector<double> returns_;
};

}  // namespace fin_plan::backtest

namespace fin_plan {

struct BacktestWindow {
  std::int32_t start_year = 0;
  bool succeeded = false;
  Cents final_cents = 0;
  std::optional<std::int32_t> depleted_year;
  double annualised_return = 0.0;
  bool operator==(const BacktestWindow&) const = default;
};

struct Backtest {
  double stock_share = 0.0;  // as requested
  std::uint64_t years = 0;
  double success_rate = 0.0;
  std::int32_t first_year = 0;  // of the whole table
  std::int32_t last_year = 0;
  std::vector<BacktestWindow> windows;  // by start year
  std::vector<std::int32_t> worst;      // start years, worst first
};

struct BacktestCompareRow {
  double stock_share = 0.0;
  double success_rate = 0.0;
  std::int32_t worst_year = 0;
  Cents worst_final_cents = 0;
  Cents median_final_cents = 0;
};

struct BootstrapResult {
  double success_rate = 0.0;
  Cents p10_cents = 0;
  Cents p50_cents = 0;
  Cents p90_cents = 0;
  std::uint64_t runs = 0;
  std::uint64_t block_years = 0;
  double stock_share = 0.0;
};

namespace backtest {

// Every window of the table, without `worst`.
[[nodiscard]] std::expected<Backtest, std::string> run_windows(const PlanInput& input,
                                                               const params::Picks& picks,
                                                               double stock_share);

// Failed before succeeded, then the lower final balance, then the earlier start.
[[nodiscard]] bool window_order(const BacktestWindow& a, const BacktestWindow& b);

}  // namespace backtest

[[nodiscard]] std::expected<Backtest, std::string> run_backtest(const PlanInput& input,
                                                                const params::Picks& picks,
                                                                double stock_share);

// One row per share, at most the first eight.
[[nodiscard]] std::expected<std::vector<BacktestCompareRow>, std::string> backtest_compare(
    const PlanInput& input, const params::Picks& picks, const std::vector<double>& shares);

namespace quickplan {

[[nodiscard]] std::expected<BootstrapResult, std::string> bootstrap(const PlanInput& input,
                                                                    const params::Picks& picks,
                                                                    double stock_share,
                                                                    std::uint64_t block_years,
                                                                    std::uint64_t runs);

}  // namespace quickplan

// One year of the built-in S&P 500 history: its total return as a fraction.
struct MarketYear {
  std::int32_t year = 0;
  double rate = 0.0;
  bool operator==(const MarketYear&) const = default;
};

// The stock column of the built-in history, oldest first.
[[nodiscard]] std::vector<MarketYear> sp500_years();

}  // namespace fin_plan
