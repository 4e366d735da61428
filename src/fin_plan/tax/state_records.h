#pragma once

// The rule records of one state's income tax, as the state data holds them, and the records' own
// operations. All amounts are cents, rates and shares fractions, ages whole years.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "fin_plan/filing_status.h"
#include "fin_plan/tax/brackets.h"

namespace fin_plan::tax::state {

using tax::Bracket;

// [income bound, amount] and [threshold, amount] pairs of the step and limit lists.
using AmountPair = std::pair<Cents, Cents>;
// [threshold, share] pairs.
using SharePair = std::pair<Cents, double>;

// The figures of one year that the state tax of a plan year receives. Lists are per counted
// person, in household order.
struct StateTaxInput {
  std::vector<std::int32_t> ages;
  std::vector<std::int32_t> birth_years;
  std::vector<Cents> military_pay;  // empty when nobody has any
  std::vector<Cents> earned;        // wages plus business profit
  Cents pension = 0;                // every pension, government and military included
  Cents public_pension = 0;         // the part of pension from government plans
  Cents withdrawals = 0;
  Cents ss_benefits = 0;
  Cents ss_left_out = 0;
  Cents agi = 0;
  Cents military_excluded = 0;
  Cents federal_tax = 0;

  bool operator==(const StateTaxInput&) const = default;
};

// --- Selection rules ----------------------------------------------------------------------------

// One age-dependent limit of a list.
struct AgeCap {
  std::uint8_t age = 0;  // youngest age the entry applies at
  Cents cap = 0;

  bool operator==(const AgeCap&) const = default;
};

// The entry with the greatest age not above the person's (the last of equal ages), or none.
[[nodiscard]] const AgeCap* matching_age_cap(std::span<const AgeCap> caps, std::int32_t age);

// One band of household income of a household cap.
struct IncomeStep {
  Cents to = 0;  // inclusive upper end
  double single = 0.0;
  double joint = 0.0;
  double separate = 0.0;

  // single and head of household take `single`.
  [[nodiscard]] double share(FilingStatus status) const;

  bool operator==(const IncomeStep&) const = default;
};

// The first step, in list order, whose `to` is not below the income, or none.
[[nodiscard]] const IncomeStep* matching_income_step(std::span<const IncomeStep> steps,
                                                     Cents income);

// --- Retirement income --------------------------------------------------------------------------

struct ExclusionPhaseout {
  Cents start_single = 0;
  Cents start_joint = 0;
  Cents width = 0;  // below 2 counts as 1
  bool dollar = false;

  bool operator==(const ExclusionPhaseout&) const = default;
};

struct HouseholdCap {
  std::uint8_t min_age = 0;
  Cents cap_single = 0;
  Cents cap_joint = 0;
  Cents cap_separate = 0;
  Cents full_to = 0;
  std::vector<IncomeStep> steps;
  bool pension_only = false;
  Cents agi_limit_single = 0;  // 0 or less: no limit
  Cents agi_limit_joint = 0;

  bool operator==(const HouseholdCap&) const = default;
};

// The year's figures the retirement exclusion reads.
struct RetirementYear {
  std::span<const std::int32_t> ages;
  std::span<const std::int32_t> birth_years;  // 0 or less never counts as born before
  Cents agi = 0;
  Cents taxable_ss = 0;
  Cents income_less_ss = 0;  // agi less the taxable Social Security, not below 0
  Cents gross_ss = 0;
  Cents ss_subtracted = 0;  // the taxable Social Security the state leaves out
  Cents pension = 0;        // less the military pay the state's military rule takes
  Cents public_pension = 0;
  Cents distributions = 0;
  Cents military_for_caps = 0;

  bool operator==(const RetirementYear&) const = default;
};

struct RetirementExclusion {
  bool pension_full = false;
  bool public_pension_full = false;
  std::int32_t public_pension_full_born_before = 0;
  Cents public_pension_cap = 0;
  bool public_less_ss_subtracted = false;
  bool pension_any_age = false;
  bool distributions_full = false;
  std::uint8_t min_age = 0;
  std::vector<AgeCap> caps;
  bool pension_only = false;
  bool less_social_security = false;
  bool less_ss_subtracted = false;
  std::optional<ExclusionPhaseout> phaseout;
  std::optional<HouseholdCap> household;

  // The full and capped exclusion before any fade-out, never below 0.
  [[nodiscard]] Cents base_exclusion(const RetirementYear& year) const;
  // The base exclusion after the fade-out (unchanged without one).
  [[nodiscard]] Cents faded(Cents base, FilingStatus status, const RetirementYear& year) const;
  // The household-wide capped part (0 without one).
  [[nodiscard]] Cents household_part(FilingStatus status, const RetirementYear& year) const;
  // The public-pension part.
  [[nodiscard]] Cents public_pension_part(const RetirementYear& year) const;
  // household part + faded base exclusion + public-pension part, never below 0.
  [[nodiscard]] Cents year_exclusion(FilingStatus status, const RetirementYear& year) const;

  bool operator==(const RetirementExclusion&) const = default;
};

// The share of the federal income tax a state lets the household deduct. A present record with
// empty lists deducts the whole tax.
struct FederalTaxDeduction {
  std::vector<SharePair> shares;
  std::vector<AmountPair> limits_single;
  std::vector<AmountPair> limits_joint;
  bool head_uses_joint = false;

  [[nodiscard]] Cents year_deduction(FilingStatus status, Cents agi, Cents military_deduction,
                                     Cents federal_tax) const;

  bool operator==(const FederalTaxDeduction&) const = default;
};

// --- Age rules, credits, the standard deduction's phase-down ------------------------------------

struct AgeDeduction {
  std::uint8_t age = 0;
  Cents amount = 0;
  Cents phase_start_single = 0;
  Cents phase_start_joint = 0;

  bool operator==(const AgeDeduction&) const = default;
};

// Under "age_allowance" an amount each older person may leave out; under "age_floor" a floor
// under the retirement and military exclusions together.
struct AgeAllowance {
  std::uint8_t age = 0;
  Cents amount = 0;

  bool operator==(const AgeAllowance&) const = default;
};

struct RetirementCredit {
  Cents income_limit = 0;
  std::vector<AmountPair> steps;  // [upper end of the band, credit]
  std::uint8_t senior_age = 0;    // 0: no senior credit
  Cents senior_credit = 0;

  bool operator==(const RetirementCredit&) const = default;
};

struct StdPhaseDown {
  Cents start_single = 0;
  Cents end_single = 0;
  Cents floor_single = 0;
  Cents start_joint = 0;
  Cents end_joint = 0;
  Cents floor_joint = 0;
  std::optional<Cents> floor_head;
  Cents floor_fade_single = 0;
  Cents floor_fade_joint = 0;
  Cents floor_fade_width = 0;

  bool operator==(const StdPhaseDown&) const = default;
};

struct LowIncomeRetirementCredit {
  std::uint8_t min_age = 0;
  Cents base_single = 0;
  Cents base_joint = 0;
  Cents income_base_single = 0;
  Cents income_base_joint = 0;
  Cents income_limit_single = 0;
  Cents income_limit_joint = 0;
  double rate = 0.0;

  bool operator==(const LowIncomeRetirementCredit&) const = default;
};

struct AgeExemptionSteps {
  std::uint8_t age = 0;
  Cents amount = 0;
  Cents step = 0;
  Cents start_single = 0;
  Cents width_single = 0;
  Cents start_joint = 0;  // joint filers and heads of household
  Cents width_joint = 0;
  Cents start_separate = 0;
  Cents width_separate = 0;

  bool operator==(const AgeExemptionSteps&) const = default;
};

// --- Social Security, birth years, military pay -------------------------------------------------

struct SocialSecurityRule {
  Cents exempt_agi_single = 0;  // 0 or less: no limit
  Cents exempt_agi_joint = 0;
  std::optional<Cents> exempt_agi_head;
  std::vector<AgeCap> caps;
  Cents deduction_single = 0;
  Cents deduction_joint = 0;
  std::uint8_t full_age = 0;
  std::uint8_t exempt_min_age = 0;
  double credit_rate = 0.0;
  double credit_phaseout_rate = 0.0;
  Cents phaseout_width = 0;
  Cents phaseout_step = 0;
  double benefit_cap_rate = 0.0;

  // The AGI limit of the status (head of household: its own when present).
  [[nodiscard]] Cents limit(FilingStatus status) const;
  // The part of the taxable benefits (not below 0) that the state taxes.
  [[nodiscard]] Cents taxable(FilingStatus status, Cents agi, Cents taxable_benefits,
                              std::span<const std::int32_t> ages) const;

  bool operator==(const SocialSecurityRule&) const = default;
};

struct BirthYearDeduction {
  std::int32_t born_from = 0;
  std::int32_t born_to = 0;  // inclusive
  std::uint8_t min_age = 0;
  Cents single = 0;
  Cents joint = 0;
  bool less_taxable_ss = false;
  bool less_exemptions = false;

  bool operator==(const BirthYearDeduction&) const = default;
};

struct BirthYearCredit {
  std::int32_t born_by = 0;
  Cents per_person = 0;
  Cents start_single = 0;
  Cents start_joint = 0;
  double rate = 0.0;

  bool operator==(const BirthYearCredit&) const = default;
};

struct MilitaryRetirement {
  std::uint8_t min_age = 0;
  Cents per_person_cap = 0;  // 0 or less: none
  std::vector<AgeCap> age_caps;
  Cents cap_single = 0;  // 0 or less: no household cap
  Cents cap_joint = 0;
  bool less_social_security = false;
  std::uint8_t max_age = 0;  // 0: no upper age
  std::optional<ExclusionPhaseout> phaseout;
  double credit_rate = 0.0;
  bool reduces_retirement_caps = false;
  Cents earned_extra = 0;

  // The military retirement pay the state leaves out, at most the input's pension, not below 0.
  [[nodiscard]] Cents excluded(FilingStatus status, Cents agi, const StateTaxInput& input) const;

  bool operator==(const MilitaryRetirement&) const = default;
};

// --- Schedule records ---------------------------------------------------------------------------

struct Recapture {
  Cents agi_over = 0;
  Cents agi_full = 0;
  Cents phase_width = 0;
  std::vector<Cents> tops_single;
  std::vector<Cents> tops_joint;

  bool operator==(const Recapture&) const = default;
};

// Rows of [state income threshold, value] by status key ("single", "joint", "separate", "head";
// other keys are kept and never looked up).
template <class V>
using AgiTable = std::map<std::string, std::vector<std::pair<Cents, V>>>;

struct AgiTables {
  AgiTable<Cents> exemption;
  AgiTable<Cents> addback;
  AgiTable<Cents> recapture;
  AgiTable<double> credit;

  bool operator==(const AgiTables&) const = default;
};

struct AgiFloorTax {
  Cents agi_over = 0;
  double rate = 0.0;

  bool operator==(const AgiFloorTax&) const = default;
};

// --- One state ----------------------------------------------------------------------------------

enum class StateTaxKind : std::uint8_t { none, flat, progressive };

struct StateRules {
  std::string name;
  StateTaxKind kind = StateTaxKind::none;
  std::vector<Bracket> brackets;
  Cents std_single = 0;
  Cents std_joint = 0;
  std::optional<Cents> std_head;
  std::optional<std::vector<AmountPair>> exemption_steps;
  std::optional<StdPhaseDown> std_phase_down;
  double joint_multiplier = 1.0;
  std::optional<std::vector<Bracket>> joint_brackets;
  Cents credit_single = 0;
  Cents credit_joint = 0;
  std::optional<Recapture> recapture;
  std::optional<AgiFloorTax> agi_floor_tax;
  std::optional<std::vector<Bracket>> head_brackets;
  std::optional<AgiTables> agi_tables;
  bool taxes_social_security = false;
  std::optional<RetirementExclusion> retirement;
  std::optional<AgeDeduction> age_deduction;
  std::optional<AgeExemptionSteps> age_exemption;
  std::optional<AgeAllowance> age_allowance;
  std::optional<AgeAllowance> age_floor;
  std::optional<RetirementCredit> retirement_credit;
  std::optional<LowIncomeRetirementCredit> low_income_retirement_credit;
  std::optional<SocialSecurityRule> social_security;
  std::vector<BirthYearDeduction> birth_year_deductions;
  std::optional<BirthYearCredit> birth_year_credit;
  std::optional<MilitaryRetirement> military;
  std::optional<FederalTaxDeduction> federal_tax_deduction;
  Cents aged_extra_single = 0;
  Cents aged_extra_joint = 0;
  Cents aged_subtraction = 0;
  Cents aged_credit = 0;
  bool approximate = false;
  std::string notes;

  bool operator==(const StateRules&) const = default;
};

}  // namespace fin_plan::tax::state
