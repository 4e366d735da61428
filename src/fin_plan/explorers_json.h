#pragma once

// The JSON forms of the explorers' results (safe spending, claim ages, Roth conversions, the
// withdrawal-order search) and of the SEPP options, keys in their reply order. Every key is
// always written: an absent year or age as null, an empty list as []. Include only where these
// records are written (it brings in the record layer).

#include <array>
#include <string_view>

#include "fin_json/record.h"
#include "fin_plan/explorers.h"
#include "fin_plan/safe_spend.h"
#include "fin_plan/sepp.h"

namespace fin_plan {

inline auto json_record(fin_json::Tag<SafeSpend>) {
  using namespace fin_json::fields;
  using S = SafeSpend;
  return fin_json::record<S>(
      "SafeSpend", required("target", &S::target), required("spendingCents", &S::spending_cents),
      required("currentCents", &S::current_cents), required("nothingSafe", &S::nothing_safe),
      required("capped", &S::capped));
}

inline auto json_record(fin_json::Tag<ClaimOption>) {
  using namespace fin_json::fields;
  using C = ClaimOption;
  return fin_json::record<C>(
      "ClaimOption", required("claimAge", &C::claim_age), required("annualCents", &C::annual_cents),
      required("lifetimeCents", &C::lifetime_cents), required("legacyCents", &C::legacy_cents),
      required("successRate", &C::success_rate), optional("depletedYear", &C::depleted_year));
}

// An age that is absent and one that is not a number both come out as null (the float writer
// writes a non-finite number as null).
inline auto json_record(fin_json::Tag<BreakEven>) {
  using namespace fin_json::fields;
  return fin_json::record<BreakEven>("BreakEven", required("earlier", &BreakEven::earlier),
                                     required("later", &BreakEven::later),
                                     optional("age", &BreakEven::age));
}

inline auto json_record(fin_json::Tag<SsExplore>) {
  using namespace fin_json::fields;
  return fin_json::record<SsExplore>("SsExplore", required("rows", &SsExplore::rows),
                                     required("breakEvens", &SsExplore::break_evens));
}

inline auto json_record(fin_json::Tag<RothOption>) {
  using namespace fin_json::fields;
  using R = RothOption;
  return fin_json::record<R>(
      "RothOption", required("label", &R::label), required("convertedCents", &R::converted_cents),
      required("lifetimeTaxCents", &R::lifetime_tax_cents),
      required("finalBalanceCents", &R::final_balance_cents),
      required("legacyCents", &R::legacy_cents), required("successRate", &R::success_rate),
      optional("depletedYear", &R::depleted_year));
}

inline auto json_record(fin_json::Tag<TaxPlanRow>) {
  using namespace fin_json::fields;
  using T = TaxPlanRow;
  return fin_json::record<T>(
      "TaxPlanRow", required("withdrawalOrder", &T::withdrawal_order),
      required("conversion", &T::conversion), required("lifetimeTaxCents", &T::lifetime_tax_cents),
      required("legacyCents", &T::legacy_cents), required("successRate", &T::success_rate),
      required("current", &T::current));
}

inline auto json_record(fin_json::Tag<TaxPlanSearch>) {
  using namespace fin_json::fields;
  return fin_json::record<TaxPlanSearch>("TaxPlanSearch", required("rows", &TaxPlanSearch::rows),
                                         required("tried", &TaxPlanSearch::tried));
}

// The method texts, from the one table the calculator uses.
inline std::array<std::string_view, 2> json_enum(fin_json::Tag<SeppMethod>) {
  return {sepp_method_text(SeppMethod::required_minimum),
          sepp_method_text(SeppMethod::fixed_amortization)};
}

inline auto json_record(fin_json::Tag<SeppOption>) {
  using namespace fin_json::fields;
  using S = SeppOption;
  return fin_json::record<S>(
      "SeppOption", required("method", &S::method), required("yearlyCents", &S::yearly_cents),
      required("level", &S::level), required("earliestStopAge", &S::earliest_stop_age));
}

}  // namespace fin_plan
