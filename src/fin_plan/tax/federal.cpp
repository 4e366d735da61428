/*
 * Figures one year's federal income tax in cents from a status's figures and an income record. The
 * status's schedules and amounts are gathered once, then income is turned into adjusted gross
 * income, deduction and taxable income. The full calculation taxes the ordinary part, stacks the
 * gains on top of it and adds the investment income tax and the minimum tax. The shorter queries
 * for taxable income and marginal rate share that first step, so a change to it moves all of them
 * together.
 */
#include "fin_plan/tax/federal.h"

#include <algorithm>
#include <array>

#include "fin_plan/tax/federal_extras.h"
#include "fin_plan/tax/rounding.h"

namespace fin_plan::tax {
namespace {

// Status order: single, married_joint, married_separate, head_of_household.
constexpr std::array<FederalStatusConstants, filing_status_count> kConstants{{
    {20000000, 7500000, true, 9010000, 50000000, 24450000},
    {25000000, 15000000, true, 14020000, 100000000, 24450000},
    {12500000, 0, false, 7010000, 50000000, 12225000},
    {20000000, 7500000, true, 9010000, 50000000, 24450000},
}};

}  // namespace

const FederalStatusConstants& federal_constants(FilingStatus status) {
  return kConstants.at(status_index(status));
}

FederalStatusTables status_tables(const FederalTaxYear& data, FilingStatus status) {
  FederalStatusTables tables;
  tables.data = &data;
  tables.constants = &federal_constants(status);
  tables.brackets = &data.brackets_for(status);
  // A missing gain schedule is tolerated here, unlike missing brackets: the pointer stays null,
  // and the process ends only if gains() is called.
  const auto gains = data.ltcg.find(status);
  tables.ltcg = gains == data.ltcg.end() ? nullptr : &gains->second;
  tables.standard_deduction = by_filing(data.standard_deduction, status);
  tables.aged_extra = by_filing_or_zero(data.aged_extra_deduction, status);
  tables.status = status;
  return tables;
}

namespace federal {
namespace {

// The income and deductions of a year before any tax is figured.
struct TaxableParts {
  Cents agi = 0;
  Cents deduction = 0;
  Cents taxable = 0;
  Cents ordinary_left = 0;  // ordinary income less adjustments and deductions; may be negative
};

TaxableParts taxable_parts(const FederalStatusTables& tables, const FederalIncome& income) {
  const FederalStatusConstants& constants = *tables.constants;
  TaxableParts parts;
  const Cents before_adjustments = add_cents(income.ordinary, income.preferential);
  parts.agi = std::max<Cents>(0, sub_cents(before_adjustments, income.adjustments));

  const Cents people = qualifying_people(tables.status, income);
  Cents deduction = std::max(standard_deduction(tables, income), income.itemized);
  if (income.senior_deduction_year && constants.senior_deduction) {
    // The phaseout is measured on income before any deduction, so the deduction never feeds back
    // into its own limit.
    const Cents over = std::max<Cents>(0, sub_cents(parts.agi, constants.senior_phaseout_start));
    // For a single filer with agi 10000000, over is 2500000, the reduction 150000 and each
    // person's share 450000. From an agi of 17500000 the reduction reaches the full 600000 and
    // nothing is left.
    const Cents reduction = round_cents(static_cast<double>(over) * kSeniorPhaseoutRate);
    const Cents per_person = std::max<Cents>(0, kSeniorDeductionPerPerson - reduction);
    deduction = add_cents(deduction, people * per_person);
  }
  parts.deduction = deduction;

  // The extra deduction lowers taxable income but stays out of parts.deduction; a negative one
  // counts as 0.
  const Cents total_deduction = add_cents(deduction, std::max<Cents>(0, income.extra_deduction));
  parts.taxable = std::max<Cents>(0, sub_cents(parts.agi, total_deduction));
  // Left unclamped, since a negative value means that deductions exceed ordinary income; callers
  // clamp it themselves.
  parts.ordinary_left = sub_cents(sub_cents(income.ordinary, income.adjustments), total_deduction);
  return parts;
}

}  // namespace

Cents qualifying_people(FilingStatus status, const FederalIncome& income) {
  const Cents most = status == FilingStatus::married_joint ? 2 : 1;
  return std::min<Cents>(income.people_65_plus, most);
}

Cents standard_deduction(const FederalTaxYear& data, FilingStatus status,
                         const FederalIncome& income) {
  const Cents aged = by_filing_or_zero(data.aged_extra_deduction, status);
  return add_cents(by_filing(data.standard_deduction, status),
                   mul_cents(qualifying_people(status, income), aged));
}

Cents standard_deduction(const FederalStatusTables& tables, const FederalIncome& income) {
  return add_cents(tables.standard_deduction,
                   mul_cents(qualifying_people(tables.status, income), tables.aged_extra));
}

FederalTax federal_tax(const FederalTaxYear& data, FilingStatus status,
                       const FederalIncome& income) {
  return federal_tax(status_tables(data, status), income);
}

FederalTax federal_tax(const FederalStatusTables& tables, const FederalIncome& income) {
  const FederalStatusConstants& constants = *tables.constants;
  const TaxableParts parts = taxable_parts(tables, income);
  FederalTax tax;
  tax.agi = parts.agi;
  tax.deduction = parts.deduction;
  tax.taxable = parts.taxable;

  const Cents ordinary_left = parts.ordinary_left;
  const Cents ordinary_part = std::max<Cents>(0, ordinary_left);
  // Deductions not used up by ordinary income shelter gains. With ordinary 1000000, preferential
  // 5000000 and a deduction of 1610000, taxable is 4390000 and the ordinary part 0, so only
  // 4390000 of the gains is taxed.
  const Cents preferential_part =
      std::max<Cents>(0, std::min(sub_cents(tax.taxable, ordinary_part), income.preferential));

  if (ordinary_left > 0) {
    tax.ordinary_tax = brackets::schedule_tax(*tables.brackets, 0, ordinary_part);
  }
  // gains() ends the process when the status has no schedule, so it is called here only when there
  // is a gain to tax.
  if (preferential_part >= 1) {
    // Gains fill the bands from where ordinary income stops. With a 0.15 band starting at 4945000
    // after a zero band, an ordinary part of 4000000 and gains of 2000000, only 1055000 is taxed,
    // giving 158250.
    tax.gains_tax = brackets::schedule_tax(tables.gains(), ordinary_part,
                                           add_cents(ordinary_part, preferential_part));
  }

  const Cents investment = add_cents(income.preferential, income.investment_other);
  // The smaller of the income over the threshold and the investment income is taxed; the outer max
  // keeps a negative side from producing a negative tax.
  const Cents niit_base =
      std::max<Cents>(0, std::min(sub_cents(tax.agi, constants.niit_threshold), investment));
  tax.niit = round_cents(kNiitRate * static_cast<double>(niit_base));

  tax.marginal_rate = brackets::marginal_rate(*tables.brackets, ordinary_part);
  // The minimum tax receives the result as filled so far, with amt and total still 0, so the steps
  // above must stay ahead of this call.
  tax.amt = extras::amt(tables, income, tax, 0);
  tax.total = add_cents(add_cents(tax.ordinary_tax, tax.gains_tax), add_cents(tax.niit, tax.amt));
  return tax;
}

Cents taxable_income(const FederalStatusTables& tables, const FederalIncome& income) {
  return taxable_parts(tables, income).taxable;
}

double marginal_rate(const FederalStatusTables& tables, const FederalIncome& income) {
  return brackets::marginal_rate(*tables.brackets,
                                 std::max<Cents>(0, taxable_parts(tables, income).ordinary_left));
}

}  // namespace federal
}  // namespace fin_plan::tax
