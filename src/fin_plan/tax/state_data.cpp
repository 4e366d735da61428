/*
 * Reads a year of state tax rules from JSON into C++ records and looks up one state's rules in it.
 * Each json_record overload, picked by its Tag argument, ties JSON keys to members and says
 * whether a key may be left out. from_json lets fin_json fill the whole tree through these
 * declarations, then adds one check on the recapture width. built_in sends the bundled text
 * through the same path once and keeps the result, while get searches the map that was read.
 */
#include "fin_plan/tax/state_data.h"

#include <fmt/format.h>

#include "fin_core/fatal.h"
#include "fin_json/record.h"

namespace fin_plan::tax::state {

// Record declarations of the state data. Field order is the array form's order.

inline auto json_enum(fin_json::Tag<StateTaxKind>) {
  // The match is exact and case-sensitive: "flat" is read and "Flat" is refused, with these three
  // texts listed in the message in this order. The one-key object {"flat":null} is read as flat
  // too.
  return fin_json::enum_texts("none", "flat", "progressive");
}

// In array form [62,500] gives age 62 and cap 500. The age must fit 0 to 255, so -1 is refused at
// read instead of wrapping round to a high age.
inline auto json_record(fin_json::Tag<AgeCap>) {
  using namespace fin_json::fields;
  return fin_json::record<AgeCap>("AgeCap", required("age", &AgeCap::age),
                                  required("cap", &AgeCap::cap));
}

// The array [5,0.5,1,0.25] gives an upper income bound of 5 and the shares 0.5, 1 and 0.25 for
// single, joint and separate. Swapping two share fields here would still read old arrays, but with
// the shares given to the wrong status.
inline auto json_record(fin_json::Tag<IncomeStep>) {
  using namespace fin_json::fields;
  return fin_json::record<IncomeStep>(
      "IncomeStep", required("to", &IncomeStep::to), required("single", &IncomeStep::single),
      required("joint", &IncomeStep::joint), required("separate", &IncomeStep::separate));
}

// The retirement exclusion and military pay share this record. width must be written even when
// dollar is true, although the dollar form of the retirement phase-out does not use it. An array
// may stop after three values, since dollar then keeps its default; [1,2] is refused with "invalid
// length 2".
inline auto json_record(fin_json::Tag<ExclusionPhaseout>) {
  using namespace fin_json::fields;
  using P = ExclusionPhaseout;
  return fin_json::record<P>("ExclusionPhaseout", required("start_single", &P::start_single),
                             required("start_joint", &P::start_joint), required("width", &P::width),
                             defaulted("dollar", &P::dollar));
}

// The six required fields come first, so an array of six values is complete and the last three
// keep their defaults. An AGI limit of 0 means no limit. A required field added after the
// defaulted ones would make those short arrays fail.
inline auto json_record(fin_json::Tag<HouseholdCap>) {
  using namespace fin_json::fields;
  using H = HouseholdCap;
  return fin_json::record<H>(
      "HouseholdCap", required("min_age", &H::min_age), required("cap_single", &H::cap_single),
      required("cap_joint", &H::cap_joint), required("cap_separate", &H::cap_separate),
      required("full_to", &H::full_to), required("steps", &H::steps),
      defaulted("pension_only", &H::pension_only),
      defaulted("agi_limit_single", &H::agi_limit_single),
      defaulted("agi_limit_joint", &H::agi_limit_joint));
}

// No key is required, so {} is a present record with every default, which differs from an absent
// one. The array [true] sets pension_full alone because that field stands first. New fields belong
// at the end, or the values of existing arrays would move to other members.
inline auto json_record(fin_json::Tag<RetirementExclusion>) {
  using namespace fin_json::fields;
  using R = RetirementExclusion;
  return fin_json::record<R>(
      "RetirementExclusion", defaulted("pension_full", &R::pension_full),
      defaulted("public_pension_full", &R::public_pension_full),
      defaulted("public_pension_full_born_before", &R::public_pension_full_born_before),
      defaulted("public_pension_cap", &R::public_pension_cap),
      defaulted("public_less_ss_subtracted", &R::public_less_ss_subtracted),
      defaulted("pension_any_age", &R::pension_any_age),
      defaulted("distributions_full", &R::distributions_full), defaulted("min_age", &R::min_age),
      defaulted("caps", &R::caps), defaulted("pension_only", &R::pension_only),
      defaulted("less_social_security", &R::less_social_security),
      defaulted("less_ss_subtracted", &R::less_ss_subtracted), optional("phaseout", &R::phaseout),
      optional("household", &R::household));
}

// Both kinds of list are searched from the back for the last threshold at or below the income, so
// their entries must be written in ascending order. With shares left out the whole federal tax
// counts, and with a limit list left out the deduction has no upper limit.
inline auto json_record(fin_json::Tag<FederalTaxDeduction>) {
  using namespace fin_json::fields;
  using F = FederalTaxDeduction;
  return fin_json::record<F>("FederalTaxDeduction", defaulted("shares", &F::shares),
                             defaulted("limits_single", &F::limits_single),
                             defaulted("limits_joint", &F::limits_joint),
                             defaulted("head_uses_joint", &F::head_uses_joint));
}

inline auto json_record(fin_json::Tag<AgeDeduction>) {
  using namespace fin_json::fields;
  using A = AgeDeduction;
  return fin_json::record<A>("AgeDeduction", required("age", &A::age),
                             required("amount", &A::amount),
                             required("phase_start_single", &A::phase_start_single),
                             required("phase_start_joint", &A::phase_start_joint));
}

// An age of 300 is refused at read, because it does not fit the unsigned 8-bit field.
inline auto json_record(fin_json::Tag<AgeAllowance>) {
  using namespace fin_json::fields;
  return fin_json::record<AgeAllowance>("AgeAllowance", required("age", &AgeAllowance::age),
                                        required("amount", &AgeAllowance::amount));
}

inline auto json_record(fin_json::Tag<RetirementCredit>) {
  using namespace fin_json::fields;
  using R = RetirementCredit;
  return fin_json::record<R>("RetirementCredit", required("income_limit", &R::income_limit),
                             required("steps", &R::steps), defaulted("senior_age", &R::senior_age),
                             defaulted("senior_credit", &R::senior_credit));
}

// floor_head is optional, not defaulted, so a missing head floor can be told apart from a floor of
// 0. In array form the values run single, then joint: [1,2,3,4,5,6] gives start 1, end 2 and floor
// 3 for single, 4, 5 and 6 for joint, and leaves the rest at none or 0.
inline auto json_record(fin_json::Tag<StdPhaseDown>) {
  using namespace fin_json::fields;
  using S = StdPhaseDown;
  return fin_json::record<S>(
      "StdPhaseDown", required("start_single", &S::start_single),
      required("end_single", &S::end_single), required("floor_single", &S::floor_single),
      required("start_joint", &S::start_joint), required("end_joint", &S::end_joint),
      required("floor_joint", &S::floor_joint), optional("floor_head", &S::floor_head),
      defaulted("floor_fade_single", &S::floor_fade_single),
      defaulted("floor_fade_joint", &S::floor_fade_joint),
      defaulted("floor_fade_width", &S::floor_fade_width));
}

inline auto json_record(fin_json::Tag<LowIncomeRetirementCredit>) {
  using namespace fin_json::fields;
  using L = LowIncomeRetirementCredit;
  return fin_json::record<L>(
      "LowIncomeRetirementCredit", required("min_age", &L::min_age),
      required("base_single", &L::base_single), required("base_joint", &L::base_joint),
      required("income_base_single", &L::income_base_single),
      required("income_base_joint", &L::income_base_joint),
      required("income_limit_single", &L::income_limit_single),
      required("income_limit_joint", &L::income_limit_joint), required("rate", &L::rate));
}

inline auto json_record(fin_json::Tag<AgeExemptionSteps>) {
  using namespace fin_json::fields;
  using A = AgeExemptionSteps;
  return fin_json::record<A>(
      "AgeExemptionSteps", required("age", &A::age), required("amount", &A::amount),
      required("step", &A::step), required("start_single", &A::start_single),
      required("width_single", &A::width_single), required("start_joint", &A::start_joint),
      required("width_joint", &A::width_joint), required("start_separate", &A::start_separate),
      required("width_separate", &A::width_separate));
}

// A value of 0 turns most of these rules off. exempt_agi_head is optional because absence and 0
// mean different things: when absent, a head of household falls back to the single limit, while a
// written 0 gives that status no exemption limit at all.
inline auto json_record(fin_json::Tag<SocialSecurityRule>) {
  using namespace fin_json::fields;
  using S = SocialSecurityRule;
  return fin_json::record<S>(
      "SocialSecurityRule", defaulted("exempt_agi_single", &S::exempt_agi_single),
      defaulted("exempt_agi_joint", &S::exempt_agi_joint),
      optional("exempt_agi_head", &S::exempt_agi_head), defaulted("caps", &S::caps),
      defaulted("deduction_single", &S::deduction_single),
      defaulted("deduction_joint", &S::deduction_joint), defaulted("full_age", &S::full_age),
      defaulted("exempt_min_age", &S::exempt_min_age), defaulted("credit_rate", &S::credit_rate),
      defaulted("credit_phaseout_rate", &S::credit_phaseout_rate),
      defaulted("phaseout_width", &S::phaseout_width),
      defaulted("phaseout_step", &S::phaseout_step),
      defaulted("benefit_cap_rate", &S::benefit_cap_rate));
}

// min_age may be left out of an object, but in an array its place must be filled because required
// fields follow it. [1950,1960] therefore fails with "invalid length 3": the reader passes over
// min_age and stops at single, which has index 3.
inline auto json_record(fin_json::Tag<BirthYearDeduction>) {
  using namespace fin_json::fields;
  using B = BirthYearDeduction;
  return fin_json::record<B>("BirthYearDeduction", required("born_from", &B::born_from),
                             required("born_to", &B::born_to), defaulted("min_age", &B::min_age),
                             required("single", &B::single), required("joint", &B::joint),
                             defaulted("less_taxable_ss", &B::less_taxable_ss),
                             defaulted("less_exemptions", &B::less_exemptions));
}

inline auto json_record(fin_json::Tag<BirthYearCredit>) {
  using namespace fin_json::fields;
  using B = BirthYearCredit;
  return fin_json::record<B>("BirthYearCredit", required("born_by", &B::born_by),
                             required("per_person", &B::per_person),
                             required("start_single", &B::start_single),
                             required("start_joint", &B::start_joint), required("rate", &B::rate));
}

// An empty object still counts as a rule. In MilitaryRetirement::excluded a max_age, per-person
// cap or household cap of 0 sets no limit, so leaving those keys out widens the exclusion instead
// of removing it.
inline auto json_record(fin_json::Tag<MilitaryRetirement>) {
  using namespace fin_json::fields;
  using M = MilitaryRetirement;
  return fin_json::record<M>(
      "MilitaryRetirement", defaulted("min_age", &M::min_age),
      defaulted("per_person_cap", &M::per_person_cap), defaulted("age_caps", &M::age_caps),
      defaulted("cap_single", &M::cap_single), defaulted("cap_joint", &M::cap_joint),
      defaulted("less_social_security", &M::less_social_security),
      defaulted("max_age", &M::max_age), optional("phaseout", &M::phaseout),
      defaulted("credit_rate", &M::credit_rate),
      defaulted("reduces_retirement_caps", &M::reduces_retirement_caps),
      defaulted("earned_extra", &M::earned_extra));
}

// phase_width must also be above 0. That is not checked here but in from_json, once the whole text
// has been read.
inline auto json_record(fin_json::Tag<Recapture>) {
  using namespace fin_json::fields;
  using R = Recapture;
  return fin_json::record<R>(
      "Recapture", required("agi_over", &R::agi_over), required("agi_full", &R::agi_full),
      required("phase_width", &R::phase_width), required("tops_single", &R::tops_single),
      required("tops_joint", &R::tops_joint));
}

// All four tables must be present, though one without rows can be written as {}. They are maps, so
// an empty array is refused, unknown keys are kept, and a key written twice keeps its later list.
inline auto json_record(fin_json::Tag<AgiTables>) {
  using namespace fin_json::fields;
  using A = AgiTables;
  return fin_json::record<A>("AgiTables", required("exemption", &A::exemption),
                             required("addback", &A::addback), required("recapture", &A::recapture),
                             required("credit", &A::credit));
}

inline auto json_record(fin_json::Tag<AgiFloorTax>) {
  using namespace fin_json::fields;
  return fin_json::record<AgiFloorTax>("AgiFloorTax", required("agi_over", &AgiFloorTax::agi_over),
                                       required("rate", &AgiFloorTax::rate));
}

// This order is the contract for states written as arrays: a field inserted or moved here shifts
// every later value. approximate and notes are required and stand last, so an array needs all 35
// values, with null holding the place of an absent optional record. Null is refused for the
// defaulted fields, which need their real empty value, such as 0, false or [].
inline auto json_record(fin_json::Tag<StateRules>) {
  using namespace fin_json::fields;
  using S = StateRules;
  return fin_json::record<S>(
      "StateRules", required("name", &S::name), required("kind", &S::kind),
      required("brackets", &S::brackets), required("std_single", &S::std_single),
      required("std_joint", &S::std_joint), optional("std_head", &S::std_head),
      optional("exemption_steps", &S::exemption_steps),
      optional("std_phase_down", &S::std_phase_down),
      required("joint_multiplier", &S::joint_multiplier),
      optional("joint_brackets", &S::joint_brackets), defaulted("credit_single", &S::credit_single),
      defaulted("credit_joint", &S::credit_joint), optional("recapture", &S::recapture),
      optional("agi_floor_tax", &S::agi_floor_tax), optional("head_brackets", &S::head_brackets),
      optional("agi_tables", &S::agi_tables),
      defaulted("taxes_social_security", &S::taxes_social_security),
      optional("retirement", &S::retirement), optional("age_deduction", &S::age_deduction),
      optional("age_exemption", &S::age_exemption), optional("age_allowance", &S::age_allowance),
      optional("age_floor", &S::age_floor), optional("retirement_credit", &S::retirement_credit),
      optional("low_income_retirement_credit", &S::low_income_retirement_credit),
      optional("social_security", &S::social_security),
      defaulted("birth_year_deductions", &S::birth_year_deductions),
      optional("birth_year_credit", &S::birth_year_credit), optional("military", &S::military),
      optional("federal_tax_deduction", &S::federal_tax_deduction),
      defaulted("aged_extra_single", &S::aged_extra_single),
      defaulted("aged_extra_joint", &S::aged_extra_joint),
      defaulted("aged_subtraction", &S::aged_subtraction),
      defaulted("aged_credit", &S::aged_credit), required("approximate", &S::approximate),
      required("notes", &S::notes));
}

inline auto json_record(fin_json::Tag<StateTaxYear>) {
  using namespace fin_json::fields;
  return fin_json::record<StateTaxYear>("StateTaxYear", required("year", &StateTaxYear::year),
                                        required("source", &StateTaxYear::source),
                                        required("states", &StateTaxYear::states));
}

// Reading and checking are two steps: the reader settles form and types, and the loop afterwards
// sees a complete year.
fin_json::Result<StateTaxYear> StateTaxYear::from_json(std::string_view text) {
  auto year = fin_json::json_from_text<StateTaxYear>(text);
  // A failed read returns here with the reader's own message and position, before the loop could
  // touch a year that does not exist.
  if (!year) return year;
  // The recapture phase-in divides by this width: a width of 0 or less would give no sound tax.
  for (const auto& [code, rules] : year->states) {
    // A state without a recapture record passes. With several bad widths the first code in the
    // map's byte order is reported, which need not be the first one in the text.
    if (rules.recapture && rules.recapture->phase_width <= 0) {
      // The error has no position, since the place in the text is no longer known at this point;
      // the message names the state instead.
      return std::unexpected(
          fin_json::Error{fmt::format("state {}: recapture phase_width must be positive, found {}",
                                      code, rules.recapture->phase_width),
                          std::nullopt});
    }
  }
  return year;
}

const StateTaxYear& StateTaxYear::built_in() {
  // A function-local static is set up once, on the first call, even when threads call at the same
  // time. Later calls return the same object, so references to it and pointers from its get stay
  // valid until static destruction at program exit.
  static const StateTaxYear year = [] {
    auto read = from_json(data::state_2026());
    if (!read) {
      fin_core::fatal(
          fmt::format("bundled state data: {}", fin_json::json_error_text(read.error())));
    }
    return *std::move(read);
  }();
  return year;
}

// The pointer refers into this object's map, so it must not outlive the year it came from.
const StateRules* StateTaxYear::get(std::string_view code) const {
  // The view cannot be changed in place, and the map's default ordering looks up by std::string,
  // so the code is copied first.
  std::string key(code);
  for (char& c : key) {
    // The explicit range test keeps the result independent of the locale and leaves the bytes of
    // non-ASCII letters alone: "ny" becomes "NY", while "é1" stays as it is.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  // Stored codes are compared as written. An entry stored as "ny" cannot be reached, because the
  // key searched for has no lower-case ASCII letters left.
  const auto found = states.find(key);
  return found == states.end() ? nullptr : &found->second;
}

}  // namespace fin_plan::tax::state
