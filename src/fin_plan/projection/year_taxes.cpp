/*
 * Adds up one year's income tax as a chain in which each result feeds the next. The taxable part
 * of the benefits goes into federal income, the federal AGI and total go into the state
 * calculation, and the state's taxable income and tax go into the local one, so the order can't
 * change. The per-person lists of the state's input are filled apart from its figures, which lets
 * a caller solving for a year fill them once and call year_taxes repeatedly.
 */
#include "fin_plan/projection/year_taxes.h"

#include <algorithm>
#include <array>

#include "fin_plan/tax/federal.h"
#include "fin_plan/tax/rounding.h"
#include "fin_plan/tax/state_year.h"

namespace fin_plan::projection {
namespace {

using tax::add_cents;
using tax::round_cents;
using tax::sub_cents;

// Amounts in cents. The cap is half the distance from base to upper, the most the 50% tier can
// add: (3,400,000 - 2,500,000) / 2 = 450,000. A row of zeros leaves no room for the lower tiers,
// so any positive provisional income goes straight to the 85% tier.
struct BenefitConstants {
  Cents base;
  Cents upper;
  Cents first_tier_cap;
};

// Status order: single, married_joint, married_separate, head_of_household.
constexpr std::array<BenefitConstants, filing_status_count> kBenefits{{
    {2500000, 3400000, 450000},
    {3200000, 4400000, 600000},
    {0, 0, 0},
    {2500000, 3400000, 450000},
}};

}  // namespace

Cents taxable_social_security(FilingStatus filing, Cents benefits, Cents other_income) {
  if (benefits <= 0) return 0;
  const BenefitConstants& c = kBenefits.at(status_index(filing));
  const Cents half = round_cents(0.5 * static_cast<double>(benefits));
  const Cents provisional = add_cents(half, std::max<Cents>(0, other_income));
  if (provisional <= c.base) return 0;
  if (provisional <= c.upper) {
    // Half of the excess over the base, but at most half of the benefits.
    return std::min(half, round_cents(0.5 * static_cast<double>(provisional - c.base)));
  }
  // Single, benefits 2,000,000, other income 3,000,000: provisional 4,000,000 is 600,000 above
  // upper, giving 510,000 + min(1,000,000, 450,000) = 960,000, below the 85% limit of 1,700,000.
  return std::min(round_cents(0.85 * static_cast<double>(benefits)),
                  add_cents(round_cents(0.85 * static_cast<double>(provisional - c.upper)),
                            std::min(half, c.first_tier_cap)));
}

void fill_state_lists(const YearContext& context, tax::state::StateTaxInput& input) {
  // The lists are moved out before the reset and put back empty afterwards; resetting first would
  // drop their storage and force new allocations.
  std::array lists{std::move(input.military_pay), std::move(input.earned)};
  std::array people{std::move(input.ages), std::move(input.birth_years)};
  input = tax::state::StateTaxInput{};
  for (auto& list : lists) list.clear();
  for (auto& list : people) list.clear();
  input.military_pay = std::move(lists[0]);
  input.earned = std::move(lists[1]);
  input.ages = std::move(people[0]);
  input.birth_years = std::move(people[1]);

  input.ages.assign(context.ages.begin(), context.ages.end());
  input.birth_years.assign(context.birth_years.begin(), context.birth_years.end());
  // When nobody has a positive military pension the list stays empty instead of holding zeros.
  if (std::any_of(context.military_pensions.begin(), context.military_pensions.end(),
                  [](Cents pay) { return pay > 0; })) {
    input.military_pay.assign(context.military_pensions.begin(), context.military_pensions.end());
  }
  // Either list may be the shorter one; a person missing from it counts 0 there.
  const std::size_t earners =
      std::max(context.wages_by_person.size(), context.business_by_person.size());
  input.earned.resize(earners, 0);
  for (std::size_t i = 0; i < earners; ++i) {
    const Cents wages = i < context.wages_by_person.size() ? context.wages_by_person[i] : 0;
    const Cents business =
        i < context.business_by_person.size() ? context.business_by_person[i] : 0;
    input.earned[i] = add_cents(wages, business);
  }
}

Cents year_taxes(const YearContext& context, Cents ordinary, Cents preferential) {
  const Cents taxable_ss = taxable_social_security(context.filing, context.social_security,
                                                   add_cents(ordinary, preferential));

  tax::FederalIncome income;
  income.ordinary = add_cents(ordinary, taxable_ss);
  income.preferential = preferential;
  income.extra_deduction = context.business_deduction;
  income.people_65_plus = context.people_65_plus;
  income.senior_deduction_year = context.year < kSeniorDeductionEnds;
  const tax::FederalTax federal =
      context.federal_tables != nullptr
          ? tax::federal::federal_tax(*context.federal_tables, income)
          : tax::federal::federal_tax(*context.federal, context.filing, income);

  // A year's solve calls this dozens of times: the state's input keeps its lists between calls
  // (the caller's, or else each thread its own), and only the figures are written anew.
  thread_local tax::state::StateTaxInput own_input;
  // A caller's input must already have been through fill_state_lists for this context, since only
  // its figures are set below. It is written to, so threads running at once need one each.
  tax::state::StateTaxInput* input = context.state_input;
  if (input == nullptr) {
    input = &own_input;
    fill_state_lists(context, own_input);
  }
  // Ordinary income below the base adds no withdrawal: 5,000,000 against a base of 6,000,000
  // leaves just the required distributions.
  input->pension = context.pension_income;
  input->public_pension = context.public_pension_income;
  // Income a caller tries on top of the year's base (a conversion, say) counts as a
  // distribution.
  input->withdrawals = add_cents(std::max<Cents>(0, sub_cents(ordinary, context.base_ordinary)),
                                 context.required_distributions);
  input->ss_benefits = context.social_security;
  input->federal_tax = federal.total;
  // state_data is read only when the caller passed no rules. A state without rules gets an empty
  // result, and a locality is still taxed from that.
  const tax::state::StateRules* rules =
      context.state_rules != nullptr ? context.state_rules : context.state_data->get(context.state);
  const tax::state::StateTax state =
      rules != nullptr
          ? tax::state::state_tax_detailed(*rules, context.filing, federal.agi, taxable_ss, *input)
          : tax::state::StateTax{};

  Cents local = 0;
  if (context.locality != nullptr) {
    local = tax::local::local_tax(*context.locality, context.filing,
                                  add_cents(context.business_profit, context.wages), state.taxable,
                                  state.tax);
  }
  return add_cents(add_cents(federal.total, state.tax), local);
}

}  // namespace fin_plan::projection
