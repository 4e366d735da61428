#pragma once

// The JSON forms of the planning calculators' records: rent versus buy (its request read, its
// result written), the marketplace estimate, the care cost and the two equity results. Keys in
// their reply order, every key always written. Include only where these records are read or
// written (it brings in the record layer).

#include "fin_json/record.h"
#include "fin_plan/aca.h"
#include "fin_plan/care_cost.h"
#include "fin_plan/equity.h"
#include "fin_plan/rent_vs_buy.h"

namespace fin_plan {

// Read only: twelve required fields; rent_vs_buy itself judges the rates.
inline auto json_record(fin_json::Tag<Request>) {
  using namespace fin_json::fields;
  using R = Request;
  return fin_json::record<R>(
      "Request", required("priceCents", &R::price_cents),
      required("downPaymentCents", &R::down_payment_cents),
      required("mortgageRateBp", &R::mortgage_rate_bp),
      required("mortgageYears", &R::mortgage_years), required("carryingBp", &R::carrying_bp),
      required("upkeepBp", &R::upkeep_bp), required("appreciationBp", &R::appreciation_bp),
      required("sellingCostBp", &R::selling_cost_bp),
      required("monthlyRentCents", &R::monthly_rent_cents),
      required("rentGrowthBp", &R::rent_growth_bp),
      required("investReturnBp", &R::invest_return_bp), required("years", &R::years));
}

inline auto json_record(fin_json::Tag<RentVsBuy>) {
  using namespace fin_json::fields;
  using R = RentVsBuy;
  return fin_json::record<R>("RentVsBuy", required("years", &R::years),
                             required("buyNetWorthCents", &R::buy_net_worth_cents),
                             required("rentNetWorthCents", &R::rent_net_worth_cents),
                             required("buyAdvantageCents", &R::buy_advantage_cents),
                             required("monthlyPaymentCents", &R::monthly_payment_cents),
                             optional("breakEvenYear", &R::break_even_year));
}

inline auto json_record(fin_json::Tag<AcaEstimate>) {
  using namespace fin_json::fields;
  using A = AcaEstimate;
  return fin_json::record<A>(
      "AcaEstimate", required("benchmarkCents", &A::benchmark_cents),
      required("fplPercent", &A::fpl_percent), required("expectedCents", &A::expected_cents),
      required("creditCents", &A::credit_cents), required("netCents", &A::net_cents),
      required("netPerPersonCents", &A::net_per_person_cents),
      required("cliffCents", &A::cliff_cents), required("medicaidLikely", &A::medicaid_likely));
}

inline auto json_record(fin_json::Tag<CareCost>) {
  using namespace fin_json::fields;
  return fin_json::record<CareCost>("CareCost", required("annualCents", &CareCost::annual_cents),
                                    required("national", &CareCost::national));
}

}  // namespace fin_plan

namespace fin_plan::equity {

inline auto json_record(fin_json::Tag<EsppPurchase>) {
  using namespace fin_json::fields;
  using E = EsppPurchase;
  return fin_json::record<E>(
      "EsppPurchase", required("purchasePriceCents", &E::purchase_price_cents),
      required("shares", &E::shares), required("leftoverCents", &E::leftover_cents),
      required("discountGainCents", &E::discount_gain_cents));
}

inline auto json_record(fin_json::Tag<RsuVest>) {
  using namespace fin_json::fields;
  using R = RsuVest;
  return fin_json::record<R>(
      "RsuVest", required("valueCents", &R::value_cents),
      required("withheldCents", &R::withheld_cents), required("sharesSold", &R::shares_sold),
      required("sharesKept", &R::shares_kept), required("cashBackCents", &R::cash_back_cents));
}

}  // namespace fin_plan::equity
