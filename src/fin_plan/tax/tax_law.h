#pragma once

#include <cstdint>

#include "fin_plan/tax/federal_data.h"

namespace fin_plan::tax {

// A plan's change of the federal tax law from a year on. Changes are fractions: 0.1 is 10%
// higher.
struct TaxLawChange {
  std::int32_t from_year = 0;
  double rate_change = 0.0;
  bool pre2018_rates = false;
  double deduction_change = 0.0;
  bool operator==(const TaxLawChange&) const = default;
};
using PlanTaxLaw = TaxLawChange;

namespace federal {

// A copy whose ordinary rates are changed: each rate (with the flag, the pre-2018 rates 10%,
// 15%, 25%, 28%, 33%, 35%, 39.6% for the first seven bands) times 1 + the rate change, held to
// 0..0.95. Thresholds, gain schedules and payroll figures are unchanged.
[[nodiscard]] FederalTaxYear with_law_rates(const FederalTaxYear& data, const TaxLawChange& law);

}  // namespace federal

using federal::with_law_rates;
// The names the projection uses.
[[nodiscard]] FederalTaxYear apply_tax_law(const FederalTaxYear& data, const TaxLawChange& law);
[[nodiscard]] FederalTaxYear scale_deductions(const FederalTaxYear& data, double factor);

}  // namespace fin_plan::tax
