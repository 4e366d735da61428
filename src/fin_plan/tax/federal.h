#pragma once

#include <cstdint>

#include "fin_plan/filing_status.h"
#include "fin_plan/tax/federal_data.h"

namespace fin_plan::tax {

// The federal income of one year, in cents.
struct FederalIncome {
  Cents ordinary = 0;          // wages, pensions, pre-tax withdrawals, interest, taxable benefits
  Cents preferential = 0;      // long-term gains and qualified dividends
  Cents adjustments = 0;       // taken before adjusted gross income
  Cents itemized = 0;          // 0 when the return does not itemize
  Cents investment_other = 0;  // other net investment income (the investment income tax only)
  Cents amt_addback = 0;       // the part of itemized the minimum tax adds back
  Cents extra_deduction = 0;   // taken beside the standard or itemized deduction
  std::uint8_t people_65_plus = 0;
  bool senior_deduction_year = false;  // whether the extra senior deduction applies
};

struct FederalTax {
  Cents agi = 0;
  Cents deduction = 0;  // standard (with the aged extra) or itemized, plus the senior deduction
  Cents taxable = 0;
  Cents ordinary_tax = 0;
  Cents gains_tax = 0;
  Cents niit = 0;
  Cents amt = 0;
  Cents total = 0;
  double marginal_rate = 0.0;  // of the ordinary band where the ordinary part ends

  bool operator==(const FederalTax&) const = default;
};

// The figures that are not part of the federal data, one row per status in status order.
struct FederalStatusConstants {
  Cents niit_threshold;
  Cents senior_phaseout_start;  // ignored where the status gets no senior deduction
  bool senior_deduction;
  Cents amt_exemption;
  Cents amt_phaseout_start;
  Cents amt_28_threshold;
};

[[nodiscard]] const FederalStatusConstants& federal_constants(FilingStatus status);

inline constexpr Cents kSeniorDeductionPerPerson = 600000;
inline constexpr double kSeniorPhaseoutRate = 0.06;
inline constexpr double kNiitRate = 0.038;
inline constexpr double kAmtLowRate = 0.26;
inline constexpr double kAmtHighRate = 0.28;
inline constexpr double kAmtExemptionPhaseoutRate = 0.5;
inline constexpr double kSelfEmploymentEarningsShare = 0.9235;

namespace federal {

// The federal income tax of one year. No input fails: amounts and parts never go below 0.
[[nodiscard]] FederalTax federal_tax(const FederalTaxYear& data, FilingStatus status,
                                     const FederalIncome& income);

// People aged 65 or older that count: at most two on a joint return, one on any other.
[[nodiscard]] Cents qualifying_people(FilingStatus status, const FederalIncome& income);

// The standard deduction with the aged extra of the qualifying people.
[[nodiscard]] Cents standard_deduction(const FederalTaxYear& data, FilingStatus status,
                                       const FederalIncome& income);

}  // namespace federal
}  // namespace fin_plan::tax
