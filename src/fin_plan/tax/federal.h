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

// The figures of one status in a federal year, found once: a projected year figures its tax
// dozens of times under one status, and each figure would look them up again.
struct FederalStatusTables {
  const FederalTaxYear* data = nullptr;
  const FederalStatusConstants* constants = nullptr;
  const Schedule* brackets = nullptr;
  const Schedule* ltcg = nullptr;  // none when the year has no gain schedule of the status
  Cents standard_deduction = 0;
  Cents aged_extra = 0;  // per qualifying person; 0 when the year has none for the status
  FilingStatus status = FilingStatus::single;

  // The gain schedule; a missing one ends the process, as FederalTaxYear::ltcg_for does.
  [[nodiscard]] const Schedule& gains() const {
    return ltcg != nullptr ? *ltcg : data->ltcg_for(status);
  }
};

// The tables of a status; the year must outlive them. A status without ordinary brackets or a
// standard deduction ends the process.
[[nodiscard]] FederalStatusTables status_tables(const FederalTaxYear& data, FilingStatus status);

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
// The same with the status's tables found already.
[[nodiscard]] FederalTax federal_tax(const FederalStatusTables& tables,
                                     const FederalIncome& income);

// Parts of federal_tax alone, with its figures: the taxable income, and the marginal rate.
[[nodiscard]] Cents taxable_income(const FederalStatusTables& tables, const FederalIncome& income);
[[nodiscard]] double marginal_rate(const FederalStatusTables& tables, const FederalIncome& income);

// People aged 65 or older that count: at most two on a joint return, one on any other.
[[nodiscard]] Cents qualifying_people(FilingStatus status, const FederalIncome& income);

// The standard deduction with the aged extra of the qualifying people.
[[nodiscard]] Cents standard_deduction(const FederalTaxYear& data, FilingStatus status,
                                       const FederalIncome& income);
[[nodiscard]] Cents standard_deduction(const FederalStatusTables& tables,
                                       const FederalIncome& income);

}  // namespace federal
}  // namespace fin_plan::tax
