#pragma once

// The coming months projected from the books, and the records' JSON forms. Include this only
// where the records are built or written.

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "fin_core/money.h"
#include "fin_db/ledger.h"
#include "fin_json/record.h"

namespace fin_app {

struct ForecastMonth {
  std::string month;  // "%Y-%m"
  fin_core::Cents income_cents = 0;
  fin_core::Cents spending_cents = 0;
  fin_core::Cents net_cents = 0;
  fin_core::Cents balance_cents = 0;  // the running balance after this month

  bool operator==(const ForecastMonth&) const = default;
};

struct Forecast {
  fin_core::Cents start_balance_cents = 0;
  std::uint64_t history_months = 0;
  bool seasonal_income = false;
  std::vector<ForecastMonth> months;  // the current month first

  bool operator==(const Forecast&) const = default;
};

inline constexpr std::uint32_t kMaxForecastMonths = 60;

using PeriodRows = std::span<const fin_db::ledger::CashFlowPeriod>;

// The last `count` rows, newest first (all of them, reversed, when there are fewer).
[[nodiscard]] std::vector<const fin_db::ledger::CashFlowPeriod*> take_last_rev(PeriodRows rows,
                                                                               std::size_t count);
// The last twelve months of history, newest first: what the averages are taken over.
[[nodiscard]] std::vector<const fin_db::ledger::CashFlowPeriod*> last_months_newest_first(
    PeriodRows rows);
// Period text to income; a repeated period keeps the later value.
[[nodiscard]] std::unordered_map<std::string, fin_core::Cents> income_by_period(PeriodRows rows);

inline auto json_record(fin_json::Tag<ForecastMonth>) {
  using namespace fin_json::fields;
  using M = ForecastMonth;
  return fin_json::record<M>(
      "ForecastMonth", required("month", &M::month), required("incomeCents", &M::income_cents),
      required("spendingCents", &M::spending_cents), required("netCents", &M::net_cents),
      required("balanceCents", &M::balance_cents));
}

inline auto json_record(fin_json::Tag<Forecast>) {
  using namespace fin_json::fields;
  using F = Forecast;
  return fin_json::record<F>("Forecast", required("startBalanceCents", &F::start_balance_cents),
                             required("historyMonths", &F::history_months),
                             required("seasonalIncome", &F::seasonal_income),
                             required("months", &F::months));
}

}  // namespace fin_app
