/*
 * Each json_record overload binds one row type to its JSON names, its members and the rule for a
 * missing member, so reading and writing share one declaration. The Tag parameter is unnamed and
 * carries no data: it picks the overload by type, and since the row type is its template argument,
 * argument-dependent lookup finds these functions in fin_app. The household's record at the end
 * names the rows, such as home, estate and glide, as its members. The quoted names are the stored
 * format: a C++ member can be renamed freely, but a changed string no longer matches texts already
 * saved. Ranges are not checked here.
 */
#pragma once

// The JSON forms of the household and its rows, one declaration per record: the stored text,
// the plan file's pretty text, the free value of plan diffs and the command arguments all come
// from these. Include this only where a household record is read or written as JSON.
//
// How the written columns map onto the field kinds:
//   always, null when absent     optional(...)
//   when present                 optional(...).skip_if_empty()
//   when true / not empty / not 0  defaulted(...).skip_if_empty()
// `person` is named "usize" in errors.

#include "fin_app/household/household.h"
#include "fin_json/record.h"

namespace fin_app {

// Just the year has to be there, so {"year":2030,"stepBp":300} is a complete change. The three
// numbers are optionals rather than defaulted, so a setCents of 0 is present and gets written,
// while an unset one leaves no trace. Making them defaulted would merge "set to 0" with "not set".
inline auto json_record(fin_json::Tag<ChangeRow>) {
  using namespace fin_json::fields;
  return fin_json::record<ChangeRow>("ChangeRow", required("year", &ChangeRow::year),
                                     optional("setCents", &ChangeRow::set_cents).skip_if_empty(),
                                     optional("stepBp", &ChangeRow::step_bp).skip_if_empty(),
                                     optional("growthBp", &ChangeRow::growth_bp).skip_if_empty(),
                                     defaulted("note", &ChangeRow::note).skip_if_empty());
}

// The id may be missing on reading but is written even when empty, unlike the ids of the other
// rows here, which are left out. A person read without one has an empty id until the store assigns
// it.
inline auto json_record(fin_json::Tag<PersonRow>) {
  using namespace fin_json::fields;
  return fin_json::record<PersonRow>(
      "PersonRow", defaulted("id", &PersonRow::id), required("name", &PersonRow::name),
      required("birthDate", &PersonRow::birth_date), required("retireAge", &PersonRow::retire_age),
      required("ssAnnualCents", &PersonRow::ss_annual_cents),
      optional("relationship", &PersonRow::relationship).skip_if_empty());
}

// startYear, endYear and kind are written as null when unset, while growthBp, limitCents and
// changes disappear. The defaulted amounts without skip_if_empty gain a member on the way through:
// a text lacking hsaCents reads as 0 and is written back with "hsaCents":0.
inline auto json_record(fin_json::Tag<StreamRow>) {
  using namespace fin_json::fields;
  // The person must be given here, while the survivor and the student loan accept a row without
  // it. The record does not compare it with the number of people.
  return fin_json::record<StreamRow>(
      "StreamRow", defaulted("id", &StreamRow::id).skip_if_empty(),
      required("label", &StreamRow::label),
      required<fin_json::UsizeCodec>("person", &StreamRow::person),
      required("annualCents", &StreamRow::annual_cents),
      defaulted("selfEmployed", &StreamRow::self_employed),
      optional("startYear", &StreamRow::start_year), optional("endYear", &StreamRow::end_year),
      defaulted("contributionCents", &StreamRow::contribution_cents),
      optional("kind", &StreamRow::kind),
      defaulted("employerMatchCents", &StreamRow::employer_match_cents),
      defaulted("hsaCents", &StreamRow::hsa_cents),
      optional("growthBp", &StreamRow::growth_bp).skip_if_empty(),
      optional("limitCents", &StreamRow::limit_cents).skip_if_empty(),
      defaulted("changes", &StreamRow::changes).skip_if_empty());
}

// birthYear is required and birthDate is not, so a child known by year alone can be read. The two
// amounts are written even at 0, but an unset collegeAge or collegeYears is left out, which keeps
// "not entered" apart from an entered 0.
inline auto json_record(fin_json::Tag<ChildRow>) {
  using namespace fin_json::fields;
  return fin_json::record<ChildRow>(
      "ChildRow", defaulted("id", &ChildRow::id).skip_if_empty(), required("name", &ChildRow::name),
      required("birthYear", &ChildRow::birth_year),
      optional("birthDate", &ChildRow::birth_date).skip_if_empty(),
      optional("relationship", &ChildRow::relationship).skip_if_empty(),
      optional("collegeAge", &ChildRow::college_age).skip_if_empty(),
      optional("collegeYears", &ChildRow::college_years).skip_if_empty(),
      defaulted("childcareCents", &ChildRow::childcare_cents),
      defaulted("collegeCents", &ChildRow::college_cents));
}

// The mortgage members are required, so a home without a mortgage still has to state them, as
// zeros. The whole home is optional in the household, which is how having no home is expressed.
inline auto json_record(fin_json::Tag<HomeRow>) {
  using namespace fin_json::fields;
  // sellingCostBp falls back to 600, which is 6 percent, when the member is missing; a stored 0
  // stays 0. It must be written at every value: with skip_if_empty a cost of 0 would be dropped
  // and come back as 600. Changing the 600 also changes what older texts without the member mean.
  return fin_json::record<HomeRow>(
      "HomeRow", required("valueCents", &HomeRow::value_cents),
      required("basisCents", &HomeRow::basis_cents),
      required("mortgageBalanceCents", &HomeRow::mortgage_balance_cents),
      required("mortgageRateBp", &HomeRow::mortgage_rate_bp),
      required("mortgageYearsLeft", &HomeRow::mortgage_years_left),
      optional("sellYear", &HomeRow::sell_year),
      defaulted("sellingCostBp", &HomeRow::selling_cost_bp, 600),
      defaulted("replacementCostCents", &HomeRow::replacement_cost_cents),
      defaulted("rentAfterCents", &HomeRow::rent_after_cents));
}

// With every member required, a half-filled object is an error instead of being completed with
// zeros. The household holds this detail as a whole or as null.
inline auto json_record(fin_json::Tag<HealthRow>) {
  using namespace fin_json::fields;
  return fin_json::record<HealthRow>("HealthRow", required("pre65Cents", &HealthRow::pre65_cents),
                                     required("post65Cents", &HealthRow::post65_cents),
                                     required("excessInflationBp", &HealthRow::excess_inflation_bp),
                                     required("ltcStartAge", &HealthRow::ltc_start_age),
                                     required("ltcYears", &HealthRow::ltc_years),
                                     required("ltcAnnualCents", &HealthRow::ltc_annual_cents),
                                     required("ltcChanceBp", &HealthRow::ltc_chance_bp));
}

// The switch is stored beside the numbers, so a path that is turned off keeps its shares and ages
// for when it is turned on again.
inline auto json_record(fin_json::Tag<GlideRow>) {
  using namespace fin_json::fields;
  return fin_json::record<GlideRow>("GlideRow", required("on", &GlideRow::on),
                                    required("startStockBp", &GlideRow::start_stock_bp),
                                    required("endStockBp", &GlideRow::end_stock_bp),
                                    required("startAge", &GlideRow::start_age),
                                    required("endAge", &GlideRow::end_age));
}

// The two changes are signed basis points: a rateChangeBp of -5000 means -50 percent. They and
// pre2018Rates may be missing on reading, but are written even at 0 or false.
inline auto json_record(fin_json::Tag<TaxLawRow>) {
  using namespace fin_json::fields;
  return fin_json::record<TaxLawRow>(
      "TaxLawRow", required("on", &TaxLawRow::on), required("preset", &TaxLawRow::preset),
      required("fromYear", &TaxLawRow::from_year),
      defaulted("rateChangeBp", &TaxLawRow::rate_change_bp),
      defaulted("pre2018Rates", &TaxLawRow::pre2018_rates),
      defaulted("deductionChangeBp", &TaxLawRow::deduction_change_bp));
}

// Nothing is required, so {} can be read. The person is written even at 0, because 0 is a real
// index and not an empty value, while a switch that is off is left out.
inline auto json_record(fin_json::Tag<SurvivorRow>) {
  using namespace fin_json::fields;
  return fin_json::record<SurvivorRow>(
      "SurvivorRow", defaulted("on", &SurvivorRow::on).skip_if_empty(),
      defaulted<fin_json::UsizeCodec>("person", &SurvivorRow::person),
      optional("deathAge", &SurvivorRow::death_age).skip_if_empty(),
      optional("spendingBp", &SurvivorRow::spending_bp).skip_if_empty(),
      optional("pensionBp", &SurvivorRow::pension_bp).skip_if_empty(),
      optional("finalCents", &SurvivorRow::final_cents).skip_if_empty(),
      defaulted("insuranceCents", &SurvivorRow::insurance_cents).skip_if_empty());
}

// The flag is stored inverted: a missing "off" reads as false, so texts without the member keep
// their rows switched on. The same holds for events.
inline auto json_record(fin_json::Tag<ReplacementRow>) {
  using namespace fin_json::fields;
  return fin_json::record<ReplacementRow>(
      "ReplacementRow", defaulted("id", &ReplacementRow::id).skip_if_empty(),
      required("label", &ReplacementRow::label), required("cents", &ReplacementRow::cents),
      required("everyYears", &ReplacementRow::every_years),
      optional("firstYear", &ReplacementRow::first_year).skip_if_empty(),
      optional("endAge", &ReplacementRow::end_age).skip_if_empty(),
      optional("growthBp", &ReplacementRow::growth_bp).skip_if_empty(),
      defaulted("off", &ReplacementRow::off).skip_if_empty());
}

// The cents have no default, so an event must state its amount even if it is 0. payFrom is left
// out when unset instead of being written as null.
inline auto json_record(fin_json::Tag<EventRow>) {
  using namespace fin_json::fields;
  return fin_json::record<EventRow>(
      "EventRow", defaulted("id", &EventRow::id).skip_if_empty(),
      required("label", &EventRow::label), required("year", &EventRow::year),
      required("cents", &EventRow::cents), defaulted("off", &EventRow::off).skip_if_empty(),
      optional("payFrom", &EventRow::pay_from).skip_if_empty());
}

// Both members are required because "no move" is expressed one level up, by leaving moveTo out of
// the household.
inline auto json_record(fin_json::Tag<MoveRow>) {
  using namespace fin_json::fields;
  return fin_json::record<MoveRow>("MoveRow", required("year", &MoveRow::year),
                                   required("state", &MoveRow::state));
}

// Each share can be absent on its own. A hold that is present but has none of them is written as
// {}, which differs from a household without a hold.
inline auto json_record(fin_json::Tag<HoldRow>) {
  using namespace fin_json::fields;
  return fin_json::record<HoldRow>("HoldRow",
                                   optional("taxable", &HoldRow::taxable).skip_if_empty(),
                                   optional("traditional", &HoldRow::traditional).skip_if_empty(),
                                   optional("roth", &HoldRow::roth).skip_if_empty());
}

// The counters pslfDone and idrDone and the extra payment are written even at 0, while the flags
// pslf and inSpending are left out when false. A loan without a plan reads as default_loan_plan(),
// so a new value there also changes how such texts are read.
inline auto json_record(fin_json::Tag<StudentLoanRow>) {
  using namespace fin_json::fields;
  return fin_json::record<StudentLoanRow>(
      "StudentLoanRow", defaulted("id", &StudentLoanRow::id).skip_if_empty(),
      required("name", &StudentLoanRow::name),
      defaulted<fin_json::UsizeCodec>("person", &StudentLoanRow::person),
      required("balanceCents", &StudentLoanRow::balance_cents),
      optional("rateBp", &StudentLoanRow::rate_bp).skip_if_empty(),
      defaulted("plan", &StudentLoanRow::plan, default_loan_plan()),
      optional("paymentCents", &StudentLoanRow::payment_cents).skip_if_empty(),
      optional("monthsLeft", &StudentLoanRow::months_left).skip_if_empty(),
      optional("repayFrom", &StudentLoanRow::repay_from).skip_if_empty(),
      defaulted("pslf", &StudentLoanRow::pslf).skip_if_empty(),
      optional("pslfUntil", &StudentLoanRow::pslf_until).skip_if_empty(),
      defaulted("pslfDone", &StudentLoanRow::pslf_done),
      defaulted("idrDone", &StudentLoanRow::idr_done),
      defaulted("extraCents", &StudentLoanRow::extra_cents),
      defaulted("inSpending", &StudentLoanRow::in_spending).skip_if_empty(),
      optional("account", &StudentLoanRow::account).skip_if_empty());
}

// The share is the one member an heir must state. childId and name may both be missing as far as
// this record is concerned, and a missing relation becomes default_heir_relation().
inline auto json_record(fin_json::Tag<HeirRow>) {
  using namespace fin_json::fields;
  return fin_json::record<HeirRow>(
      "HeirRow", optional("childId", &HeirRow::child_id).skip_if_empty(),
      defaulted("name", &HeirRow::name), required("shareBp", &HeirRow::share_bp),
      defaulted("relation", &HeirRow::relation, default_heir_relation()));
}

// Every member has a fallback, so {} is a readable estate. heirRateBp and adminBp are optionals so
// that an unset rate is not taken for a rate of 0.
inline auto json_record(fin_json::Tag<EstateRow>) {
  using namespace fin_json::fields;
  return fin_json::record<EstateRow>(
      "EstateRow", defaulted("heirs", &EstateRow::heirs),
      defaulted("charityBp", &EstateRow::charity_bp),
      optional("heirRateBp", &EstateRow::heir_rate_bp).skip_if_empty(),
      optional("adminBp", &EstateRow::admin_bp).skip_if_empty(),
      defaulted("keepHome", &EstateRow::keep_home));
}

// This is the flat one-person form, with birthDate and salaryCents at the top level. Nearly
// everything is required, which keeps unrelated texts from passing as this form; picks alone may
// be missing. Members it does not list are ignored on reading.
inline auto json_record(fin_json::Tag<LegacyHousehold>) {
  using namespace fin_json::fields;
  using L = LegacyHousehold;
  return fin_json::record<L>(
      "LegacyHousehold", required("birthDate", &L::birth_date),
      required("retireAge", &L::retire_age), required("filing", &L::filing),
      required("state", &L::state), required("salaryCents", &L::salary_cents),
      required("contributionCents", &L::contribution_cents),
      required("spendingCents", &L::spending_cents), required("cashCents", &L::cash_cents),
      required("taxableCents", &L::taxable_cents),
      required("traditionalCents", &L::traditional_cents), required("rothCents", &L::roth_cents),
      required("ssAnnualCents", &L::ss_annual_cents), defaulted("picks", &L::picks));
}

// Members 1 to 21 are always written (the four optional ones as null); 22 to 33 are left out
// when absent or empty.
inline auto json_record(fin_json::Tag<Household>) {
  using namespace fin_json::fields;
  using H = Household;
  // The required people and streams are what keep an earlier one-person text from being read as
  // this record, so giving them defaults would let it pass as an empty household. medicare
  // defaults to true and is therefore written at both values: with skip_if_empty a false would be
  // dropped and read back as true.
  return fin_json::record<H>(
      "Household", required("people", &H::people), required("streams", &H::streams),
      required("filing", &H::filing), required("state", &H::state),
      required("spendingCents", &H::spending_cents), defaulted("events", &H::events),
      required("cashCents", &H::cash_cents), required("taxableCents", &H::taxable_cents),
      required("traditionalCents", &H::traditional_cents), required("rothCents", &H::roth_cents),
      defaulted("picks", &H::picks),
      defaulted("spendingRule", &H::spending_rule, household::default_spending_rule()),
      defaulted("withdrawalOrder", &H::withdrawal_order, "standard"),
      defaulted("medicare", &H::medicare, true), defaulted("health", &H::health),
      defaulted("givingCents", &H::giving_cents), optional("home", &H::home),
      defaulted("children", &H::children), optional("locality", &H::locality),
      optional("healthDetail", &H::health_detail),
      optional("traditionalFirstBp", &H::traditional_first_bp),
      optional("needsCents", &H::needs_cents).skip_if_empty(),
      optional("moveTo", &H::move_to).skip_if_empty(), optional("hold", &H::hold).skip_if_empty(),
      optional("estate", &H::estate).skip_if_empty(),
      defaulted("replacements", &H::replacements).skip_if_empty(),
      optional("survivor", &H::survivor).skip_if_empty(),
      optional("spendingGrowthBp", &H::spending_growth_bp).skip_if_empty(),
      optional("spendingLimitCents", &H::spending_limit_cents).skip_if_empty(),
      defaulted("spendingChanges", &H::spending_changes).skip_if_empty(),
      defaulted("studentLoans", &H::student_loans).skip_if_empty(),
      optional("glide", &H::glide).skip_if_empty(),
      optional("taxLaw", &H::tax_law).skip_if_empty());
}

}  // namespace fin_app
