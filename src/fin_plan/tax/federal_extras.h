#pragma once

#include <utility>

#include "fin_plan/tax/federal.h"

namespace fin_plan::tax::federal::extras {

// The alternative minimum tax owed on top of the regular tax (never below 0). `so_far` gives
// the deduction, taxable income and regular taxes; `extra_income` is further minimum-tax income
// (the bargain element of incentive stock options exercised and held), 0 from federal_tax.
[[nodiscard]] Cents amt(const FederalTaxYear& data, FilingStatus status,
                        const FederalIncome& income, const FederalTax& so_far, Cents extra_income);
// The same with the status's tables found already.
[[nodiscard]] Cents amt(const FederalStatusTables& tables, const FederalIncome& income,
                        const FederalTax& so_far, Cents extra_income);

struct SelfEmploymentTax {
  Cents tax = 0;
  Cents deductible_half = 0;  // the additional Medicare part is not in it
  bool operator==(const SelfEmploymentTax&) const = default;
};

// The self-employment tax of a net profit, given the wages already subject to Social Security
// tax and the wages that count toward the additional Medicare threshold.
[[nodiscard]] SelfEmploymentTax self_employment_tax(const FederalTaxYear& data, FilingStatus status,
                                                    Cents net_profit, Cents ss_wages,
                                                    Cents medicare_wages);

}  // namespace fin_plan::tax::federal::extras

namespace fin_plan::tax {
using federal::extras::self_employment_tax;
using federal::extras::SelfEmploymentTax;
}  // namespace fin_plan::tax
