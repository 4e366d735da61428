/*
 * Describes each futures record to the JSON layer as a list of key and member pairs, through one
 * json_record overload per type, chosen by its Tag argument. Each overload stands in the namespace
 * of its record, where an unqualified call with that Tag looks for it. The order of the pairs is
 * the order of the keys, so moving a line changes the reply. Members are named by pointer, so a
 * renamed member fails to compile while a changed key text does not.
 */
#pragma once

// The JSON forms of the simulated futures and of one future's story, keys in their reply order;
// every key always written (an absent year or age as null, an empty list as []). Include only
// where these records are written (it brings in the record layer).

#include "fin_json/record.h"
#include "fin_plan/futures/futures.h"
#include "fin_plan/montecarlo/monte_carlo.h"

namespace fin_plan::montecarlo {

inline auto json_record(fin_json::Tag<DepletionAge>) {
  using namespace fin_json::fields;
  // DepletionAge belongs to the montecarlo namespace, so its overload has to stay here and not
  // with the futures ones.
  return fin_json::record<DepletionAge>("DepletionAge", required("age", &DepletionAge::age),
                                        required("count", &DepletionAge::count));
}

}  // namespace fin_plan::montecarlo

namespace fin_plan::futures {

inline auto json_record(fin_json::Tag<FutureTrial>) {
  using namespace fin_json::fields;
  using T = FutureTrial;
  // Only the two depletion keys may be null. worstYear is a plain number even for a trial without
  // returns, which carries the start year there.
  return fin_json::record<T>(
      "FutureTrial", required("trial", &T::trial), required("percentile", &T::percentile),
      required("finalCents", &T::final_cents), optional("depletedYear", &T::depleted_year),
      optional("depletedAge", &T::depleted_age), required("balances", &T::balances),
      required("averageReturn", &T::average_return), required("earlyReturn", &T::early_return),
      required("worstReturn", &T::worst_return), required("worstYear", &T::worst_year));
}

inline auto json_record(fin_json::Tag<FutureGroup>) {
  using namespace fin_json::fields;
  using G = FutureGroup;
  // The members are zero-based positions in the futures list of the same reply, not trial numbers,
  // which count from 1.
  return fin_json::record<G>("FutureGroup", required("label", &G::label),
                             required("ranOut", &G::ran_out), required("fromCents", &G::from_cents),
                             required("toCents", &G::to_cents), required("members", &G::members));
}

inline auto json_record(fin_json::Tag<SimulatedFutures>) {
  using namespace fin_json::fields;
  using S = SimulatedFutures;
  // best, median and worst are also positions in futures. They are 0 when there are no runs, so a
  // reader has to check that futures is not empty before using them.
  return fin_json::record<S>(
      "SimulatedFutures", required("runs", &S::runs), required("seed", &S::seed),
      required("successRate", &S::success_rate), required("realReturn", &S::real_return),
      required("volatility", &S::volatility), required("horizonAge", &S::horizon_age),
      required("startYear", &S::start_year), required("startAge", &S::start_age),
      required("groups", &S::groups), required("futures", &S::futures), required("best", &S::best),
      required("median", &S::median), required("worst", &S::worst),
      required("depletionAges", &S::depletion_ages),
      optional("medianDepletionAge", &S::median_depletion_age),
      required("typicalEarlyReturn", &S::typical_early_return));
}

// One object: the reply's three keys, then the sixteen of the set, with no nesting.
inline auto json_record(fin_json::Tag<FuturesReply>) {
  using namespace fin_json::fields;
  using R = FuturesReply;
  // The flattened keys share one object with the first three, so no key of SimulatedFutures may be
  // named example, defaultRuns or defaultSeed.
  return fin_json::record<R>("FuturesReply", required("example", &R::example),
                             required("defaultRuns", &R::default_runs),
                             required("defaultSeed", &R::default_seed), flattened(&R::futures));
}

inline auto json_record(fin_json::Tag<FutureYear>) {
  using namespace fin_json::fields;
  using Y = FutureYear;
  // The key "short" maps to is_short because short is a reserved word in C++.
  return fin_json::record<Y>(
      "FutureYear", required("year", &Y::year), required("age", &Y::age),
      required("marketReturn", &Y::market_return), required("startCents", &Y::start_cents),
      required("incomeCents", &Y::income_cents), required("spendingCents", &Y::spending_cents),
      required("taxesCents", &Y::taxes_cents), required("withdrawalsCents", &Y::withdrawals_cents),
      required("endCents", &Y::end_cents), required("short", &Y::is_short));
}

inline auto json_record(fin_json::Tag<FutureStory>) {
  using namespace fin_json::fields;
  using S = FutureStory;
  return fin_json::record<S>("FutureStory", required("summary", &S::summary),
                             required("rows", &S::rows), required("story", &S::story));
}

}  // namespace fin_plan::futures
