/*
 * Computes the minimum tax as the excess of a second tax calculation over the regular one, and the
 * self-employment tax of a net profit. Neither keeps state. The minimum tax starts from taxable
 * income and adds deductions back, so the regular deduction, taxable income, ordinary tax and
 * gains tax in `so_far` must be final before the call.
 */
#include "fin_plan/tax/federal_extras.h"

#include <algorithm>

#include "fin_plan/tax/rounding.h"

namespace fin_plan::tax::federal::extras {

Cents amt(const FederalTaxYear& data, FilingStatus status, const FederalIncome& income,
          const FederalTax& so_far, Cents extra_income) {
  return amt(status_tables(data, status), income, so_far, extra_income);
}

Cents amt(const FederalStatusTables& tables, const FederalIncome& income, const FederalTax& so_far,
          Cents extra_income) {
  const FederalStatusConstants& constants = *tables.constants;
  // Itemizers add back their state and local taxes; everyone else loses the whole deduction
  // (the standard and the senior deduction are not allowed).
  const bool itemizes = income.itemized > standard_deduction(tables, income);
  // The min stops an itemizer from adding back more than was deducted.
  const Cents addback =
      itemizes ? std::min(income.amt_addback, so_far.deduction) : so_far.deduction;
  const Cents amt_income = add_cents(add_cents(addback, extra_income), so_far.taxable);

  const Cents over_start = std::max<Cents>(0, sub_cents(amt_income, constants.amt_phaseout_start));
  const Cents shrink = round_cents(kAmtExemptionPhaseoutRate * static_cast<double>(over_start));
  const Cents exemption = std::max<Cents>(0, sub_cents(constants.amt_exemption, shrink));

  const Cents base = std::max<Cents>(0, sub_cents(amt_income, exemption));
  // The exemption uses up ordinary income first: with a base of 5 and preferential income of 8,
  // all 5 are preferential and the ordinary part is 0, never negative.
  const Cents preferential_part = std::clamp<Cents>(income.preferential, 0, base);
  const Cents ordinary_part = base - preferential_part;

  Cents gains_part = 0;
  if (preferential_part >= 1) {
    // Gains are stacked on the ordinary part, which decides the gains band they start in.
    gains_part = brackets::schedule_tax(tables.gains(), ordinary_part,
                                        add_cents(ordinary_part, preferential_part));
  }
  const Cents low = std::min(ordinary_part, constants.amt_28_threshold);
  const Cents high = std::max<Cents>(0, ordinary_part - constants.amt_28_threshold);
  const Cents tentative =
      add_cents(add_cents(round_cents(kAmtLowRate * static_cast<double>(low)),
                          round_cents(kAmtHighRate * static_cast<double>(high))),
                gains_part);
  const Cents regular = add_cents(so_far.ordinary_tax, so_far.gains_tax);
  return std::max<Cents>(0, sub_cents(tentative, regular));
}

SelfEmploymentTax self_employment_tax(const FederalTaxYear& data, FilingStatus status,
                                      Cents net_profit, Cents ss_wages, Cents medicare_wages) {
  const Fica& fica = data.fica;
  const Cents earnings = round_cents(kSelfEmploymentEarningsShare *
                                     static_cast<double>(std::max<Cents>(0, net_profit)));
  if (earnings <= 0) return {};

  const Cents medicare = round_cents(static_cast<double>(earnings) * 2.0 * fica.medicare_rate);
  // Wages use up the Social Security base first; earnings fill what remains.
  const Cents room = std::max<Cents>(0, sub_cents(fica.ss_wage_base, std::max<Cents>(0, ss_wages)));
  const Cents social_security =
      round_cents(static_cast<double>(std::min(room, earnings)) * 2.0 * fica.ss_rate);
  const Cents threshold = by_filing(fica.addl_medicare_threshold, status);
  const Cents over = std::max<Cents>(
      0, sub_cents(add_cents(std::max<Cents>(0, medicare_wages), earnings), threshold));
  // Capped at the earnings, because wages that pass the threshold by themselves are not charged
  // here.
  const Cents additional =
      round_cents(static_cast<double>(std::min(earnings, over)) * fica.addl_medicare_rate);

  const Cents halved = add_cents(social_security, medicare);
  // Half of 1,412,955 is 706,477.5, which rounds to 706,478.
  return {add_cents(halved, additional), round_cents(0.5 * static_cast<double>(halved))};
}

}  // namespace fin_plan::tax::federal::extras
