#pragma once

// The portfolio's yearly figures typed in by hand, their returns and the S&P 500's for the same
// years. Include this only where the records are built, written or read.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fin_core/money.h"
#include "fin_json/record.h"

namespace fin_app {

// One row of "portfolio_years".
struct PortfolioYear {
  std::int32_t year = 0;
  std::optional<fin_core::Cents> start_cents;
  fin_core::Cents end_cents = 0;
  fin_core::Cents added_cents = 0;  // negative for money taken out

  bool operator==(const PortfolioYear&) const = default;
};

struct ReturnYear {
  std::int32_t year = 0;
  fin_core::Cents start_cents = 0;
  fin_core::Cents end_cents = 0;
  fin_core::Cents added_cents = 0;
  fin_core::Cents gain_cents = 0;
  std::optional<double> return_rate;
  std::optional<double> sp500_rate;

  bool operator==(const ReturnYear&) const = default;
};

struct YearlyReturns {
  std::vector<ReturnYear> years;
  std::optional<double> yours_total;
  std::optional<double> sp500_total;
  std::int32_t data_through = 0;

  bool operator==(const YearlyReturns&) const = default;
};

inline constexpr fin_core::Cents kPortfolioLimitCents = 100'000'000'000;

// Removes every row of the year; the others keep their order.
void drop_portfolio_year(std::vector<PortfolioYear>& rows, std::int32_t year);
// Stable by year.
void sort_portfolio_years(std::vector<PortfolioYear>& rows);
// (returnRate, sp500Rate) of each row that has both, in row order.
[[nodiscard]] std::vector<std::pair<double, double>> rated_year_pairs(
    const std::vector<ReturnYear>& rows);
// The rows' returns with the market's (year, rate) history, oldest first.
[[nodiscard]] YearlyReturns returns_of(const std::vector<PortfolioYear>& rows,
                                       const std::vector<std::pair<std::int32_t, double>>& market);

inline auto json_record(fin_json::Tag<PortfolioYear>) {
  using namespace fin_json::fields;
  using P = PortfolioYear;
  return fin_json::record<P>("PortfolioYear", required("year", &P::year),
                             optional("startCents", &P::start_cents).skip_if_empty(),
                             required("endCents", &P::end_cents),
                             required("addedCents", &P::added_cents));
}

inline auto json_record(fin_json::Tag<ReturnYear>) {
  using namespace fin_json::fields;
  using R = ReturnYear;
  return fin_json::record<R>(
      "ReturnYear", required("year", &R::year), required("startCents", &R::start_cents),
      required("endCents", &R::end_cents), required("addedCents", &R::added_cents),
      required("gainCents", &R::gain_cents), optional("returnRate", &R::return_rate),
      optional("sp500Rate", &R::sp500_rate));
}

inline auto json_record(fin_json::Tag<YearlyReturns>) {
  using namespace fin_json::fields;
  using Y = YearlyReturns;
  return fin_json::record<Y>(
      "YearlyReturns", required("years", &Y::years), optional("yoursTotal", &Y::yours_total),
      optional("sp500Total", &Y::sp500_total), required("dataThrough", &Y::data_through));
}

}  // namespace fin_app
