/*
 * Pairs each record's members with their JSON keys. The overload is chosen by the record type
 * inside Tag, and since the overloads sit in the records' own namespace, argument-dependent lookup
 * can find them. Backtest and StressReport hold lists of other records, so their forms build on
 * the BacktestWindow and StressRow overloads.
 */
#pragma once

// The JSON forms of the historical replays (back-test, comparison across stock shares, block
// bootstrap) and of the stress scenarios, keys in their reply order; every key always written (a
// year the money lasted as null, an empty list as []). Include only where these records are
// written (it brings in the record layer).

#include "fin_json/record.h"
#include "fin_plan/backtest/backtest.h"
#include "fin_plan/backtest/stress.h"

namespace fin_plan {

inline auto json_record(fin_json::Tag<BacktestWindow>) {
  using namespace fin_json::fields;
  using W = BacktestWindow;
  // The key strings are what readers of the JSON depend on; renaming a member leaves them as they
  // are.
  return fin_json::record<W>(
      "BacktestWindow", required("startYear", &W::start_year), required("succeeded", &W::succeeded),
      required("finalCents", &W::final_cents), optional("depletedYear", &W::depleted_year),
      required("annualisedReturn", &W::annualised_return));
}

inline auto json_record(fin_json::Tag<Backtest>) {
  using namespace fin_json::fields;
  using B = Backtest;
  // worst carries start years only, to be matched with startYear in windows.
  return fin_json::record<B>(
      "Backtest", required("stockShare", &B::stock_share), required("years", &B::years),
      required("successRate", &B::success_rate), required("firstYear", &B::first_year),
      required("lastYear", &B::last_year), required("windows", &B::windows),
      required("worst", &B::worst));
}

inline auto json_record(fin_json::Tag<BacktestCompareRow>) {
  using namespace fin_json::fields;
  using R = BacktestCompareRow;
  // worstFinalCents arrives floored at 0 from backtest_compare; medianFinalCents has no such
  // floor.
  return fin_json::record<R>("BacktestCompareRow", required("stockShare", &R::stock_share),
                             required("successRate", &R::success_rate),
                             required("worstYear", &R::worst_year),
                             required("worstFinalCents", &R::worst_final_cents),
                             required("medianFinalCents", &R::median_final_cents));
}

inline auto json_record(fin_json::Tag<BootstrapResult>) {
  using namespace fin_json::fields;
  using B = BootstrapResult;
  // runs and blockYears are the held values, not the requested ones; stockShare is as requested.
  return fin_json::record<B>(
      "BootstrapResult", required("successRate", &B::success_rate),
      required("p10Cents", &B::p10_cents), required("p50Cents", &B::p50_cents),
      required("p90Cents", &B::p90_cents), required("runs", &B::runs),
      required("blockYears", &B::block_years), required("stockShare", &B::stock_share));
}

inline auto json_record(fin_json::Tag<StressRow>) {
  using namespace fin_json::fields;
  using R = StressRow;
  // key is a fixed short word such as lost_decade to match on; name and what are text for display.
  return fin_json::record<R>("StressRow", required("key", &R::key), required("name", &R::name),
                             required("what", &R::what), required("succeeded", &R::succeeded),
                             optional("depletedYear", &R::depleted_year),
                             required("finalCents", &R::final_cents));
}

inline auto json_record(fin_json::Tag<StressReport>) {
  using namespace fin_json::fields;
  using R = StressReport;
  // retireYear is a calendar year and baseReturn a fraction, 0.04 for 4%.
  return fin_json::record<R>("StressReport", required("retireYear", &R::retire_year),
                             required("baseReturn", &R::base_return), required("rows", &R::rows));
}

}  // namespace fin_plan
