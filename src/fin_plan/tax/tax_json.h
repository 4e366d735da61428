/*
 * Binds each JSON key to a member pointer, with one json_record overload per record type, so that
 * a single table serves both writing and reading, as the list functions of tax_records.cpp use it.
 * The Tag argument carries no data and only selects the overload. Since the record type is Tag's
 * template argument, argument-dependent lookup reaches this namespace, so an overload must stay in
 * the namespace of its record. The auto return types need the bodies visible before use, and
 * inline lets several source files include them.
 */
#pragma once

// The JSON forms of the tax tools' records, one declaration each, keys in their reply order.
// Include only where these records are read or written (it brings in the record layer).

#include "fin_json/record.h"
#include "fin_plan/tax/tax_law.h"
#include "fin_plan/tax/tax_tools.h"

namespace fin_plan::tax {

inline auto json_record(fin_json::Tag<TaxRequest>) {
  using namespace fin_json::fields;
  // A member can be renamed without touching the JSON, because the key is a separate string;
  // changing the string changes what a sender must write.
  return fin_json::record<TaxRequest>(
      "TaxRequest", required("wagesCents", &TaxRequest::wages_cents),
      required("filing", &TaxRequest::filing), required("state", &TaxRequest::state));
}

inline auto json_record(fin_json::Tag<TaxEstimate>) {
  using namespace fin_json::fields;
  using E = TaxEstimate;
  // Nothing is computed here: totalCents goes out as the member holds it, so whoever fills the
  // record must keep it in step with the parts. Money keys carry their unit in the name, as the
  // text states it nowhere else.
  return fin_json::record<E>(
      "TaxEstimate", required("federalCents", &E::federal_cents),
      required("stateCents", &E::state_cents), required("ficaCents", &E::fica_cents),
      required("totalCents", &E::total_cents), required("effectiveRate", &E::effective_rate),
      required("marginalRate", &E::marginal_rate),
      required("stateIsEstimate", &E::state_is_estimate));
}

inline auto json_record(fin_json::Tag<GainRoom>) {
  using namespace fin_json::fields;
  using G = GainRoom;
  return fin_json::record<G>("GainRoom", required("zeroRateRoomCents", &G::zero_rate_room_cents),
                             required("taxSavedCents", &G::tax_saved_cents),
                             required("acaCliffCents", &G::aca_cliff_cents),
                             required("acaRoomCents", &G::aca_room_cents),
                             required("gainCrossesAcaCliff", &G::gain_crosses_aca_cliff));
}

inline auto json_record(fin_json::Tag<TaxLawChange>) {
  using namespace fin_json::fields;
  using L = TaxLawChange;
  // The changes stay fractions in the text: a rateChange of 0.1 reaches with_law_rates as 0.1 and
  // multiplies each rate by 1.1. Sending 10 for 10% would multiply by 11 and hit the 0.95 ceiling.
  return fin_json::record<L>("TaxLawChange", required("fromYear", &L::from_year),
                             required("rateChange", &L::rate_change),
                             required("pre2018Rates", &L::pre2018_rates),
                             required("deductionChange", &L::deduction_change));
}

inline auto json_record(fin_json::Tag<TaxLawPreset>) {
  using namespace fin_json::fields;
  using P = TaxLawPreset;
  return fin_json::record<P>("TaxLawPreset", required("key", &P::key), required("label", &P::label),
                             required("detail", &P::detail), required("law", &P::law));
}

inline auto json_record(fin_json::Tag<BunchingResult>) {
  using namespace fin_json::fields;
  using B = BunchingResult;
  return fin_json::record<B>("BunchingResult", required("years", &B::years),
                             required("taxEachYearCents", &B::tax_each_year_cents),
                             required("taxBunchedCents", &B::tax_bunched_cents),
                             required("savedCents", &B::saved_cents),
                             required("itemizesAnyway", &B::itemizes_anyway));
}

inline auto json_record(fin_json::Tag<RateSlice>) {
  using namespace fin_json::fields;
  return fin_json::record<RateSlice>("RateSlice", required("rate", &RateSlice::rate),
                                     required("cents", &RateSlice::cents));
}

inline auto json_record(fin_json::Tag<TaxYearRow>) {
  using namespace fin_json::fields;
  using T = TaxYearRow;
  return fin_json::record<T>(
      "TaxYearRow", required("year", &T::year), required("agiCents", &T::agi_cents),
      required("taxableCents", &T::taxable_cents), required("slices", &T::slices),
      required("taxCents", &T::tax_cents), required("effectiveRate", &T::effective_rate));
}

inline auto json_record(fin_json::Tag<YearIncome>) {
  using namespace fin_json::fields;
  // agiCents is also a key of other records here, but each table owns its strings, so a change in
  // one leaves the others as they are.
  return fin_json::record<YearIncome>("YearIncome", required("year", &YearIncome::year),
                                      required("agiCents", &YearIncome::agi_cents));
}

}  // namespace fin_plan::tax

#include "fin_plan/tax/tax_records.h"

namespace fin_plan::tax {

inline auto json_record(fin_json::Tag<PriorYearTax>) {
  using namespace fin_json::fields;
  // Taking &PriorYearTax::agi_cents needs the complete type, so tax_records.h has to be included
  // before this block.
  return fin_json::record<PriorYearTax>("PriorYearTax",
                                        required("totalTaxCents", &PriorYearTax::total_tax_cents),
                                        required("agiCents", &PriorYearTax::agi_cents));
}

inline auto json_record(fin_json::Tag<Withheld>) {
  using namespace fin_json::fields;
  // person is stored as a position, not an identity: after the household's people are reordered, a
  // stored 1 means whoever is then second.
  return fin_json::record<Withheld>("Withheld", required("label", &Withheld::label),
                                    required("person", &Withheld::person),
                                    required("federalCents", &Withheld::federal_cents),
                                    required("stateCents", &Withheld::state_cents));
}

inline auto json_record(fin_json::Tag<EstPayment>) {
  using namespace fin_json::fields;
  using E = EstPayment;
  // These keys are also the stored form of the payments, so renaming one affects texts already
  // saved. txnId has to stay optional, because a payment with no txn_id is written without that
  // key, its object ending at kind, and read_est_payment_list must take the same text back.
  return fin_json::record<E>("EstPayment", required("id", &E::id), required("year", &E::year),
                             required("day", &E::day), required("cents", &E::cents),
                             required("kind", &E::kind),
                             optional("txnId", &E::txn_id).skip_if_empty());
}

}  // namespace fin_plan::tax
