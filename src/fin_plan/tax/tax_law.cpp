/*
 * Derives changed copies of a federal tax year and leaves the caller's data as it was. Of the law,
 * only the rate change and the pre-2018 flag are read here, so choosing the years it applies to is
 * up to the caller.
 */
#include "fin_plan/tax/tax_law.h"

#include <algorithm>
#include <array>

namespace fin_plan::tax {
namespace federal {

FederalTaxYear with_law_rates(const FederalTaxYear& data, const TaxLawChange& law) {
  static constexpr std::array<double, 7> kPre2018{0.10, 0.15, 0.25, 0.28, 0.33, 0.35, 0.396};
  const double factor = 1.0 + law.rate_change;
  FederalTaxYear changed = data;
  for (auto& [status, schedule] : changed.brackets) {
    for (std::size_t i = 0; i < schedule.size(); ++i) {
      // Bands past the seventh keep their own rate even with the flag set.
      const double rate =
          law.pre2018_rates && i < kPre2018.size() ? kPre2018[i] : schedule[i].second;
      // A rate_change of 0.1 turns 0.396 into 0.4356; one below -1 makes the factor negative, and
      // the clamp gives 0.
      schedule[i].second = std::clamp(rate * factor, 0.0, 0.95);
    }
  }
  return changed;
}

}  // namespace federal

FederalTaxYear apply_tax_law(const FederalTaxYear& data, const TaxLawChange& law) {
  return federal::with_law_rates(data, law);
}

FederalTaxYear scale_deductions(const FederalTaxYear& data, double factor) {
  return data.scale_deductions(factor);
}

}  // namespace fin_plan::tax
