#pragma once

// The tax questions answered straight from the built-in 2026 data, without a household plan:
// the tax estimate of a wage, gain harvesting, the checks and presets of a tax-law change,
// donor-advised-fund bunching and tax by rate.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fin_plan/filing_status.h"
#include "fin_plan/tax/federal_data.h"
#include "fin_plan/tax/tax_law.h"

namespace fin_plan::tax {

// The request of the tax estimate.
struct TaxRequest {
  Cents wages_cents = 0;
  FilingStatus filing = FilingStatus::single;
  std::string state;  // two-letter code, any letter case
  bool operator==(const TaxRequest&) const = default;
};

struct TaxEstimate {
  Cents federal_cents = 0;
  Cents state_cents = 0;
  Cents fica_cents = 0;  // Social Security, Medicare and additional Medicare on the wages
  Cents total_cents = 0;
  double effective_rate = 0.0;
  double marginal_rate = 0.0;  // federal ordinary
  bool state_is_estimate = false;
  bool operator==(const TaxEstimate&) const = default;
};

// Federal tax on the wages, the state's schedule tax on the federal AGI and payroll taxes.
// "unknown state {}" (the code as typed) when the state is not in the data.
[[nodiscard]] std::expected<TaxEstimate, std::string> estimate_tax(const TaxRequest& request);

struct GainRoom {
  Cents zero_rate_room_cents = 0;  // whole dollars
  Cents tax_saved_cents = 0;
  Cents aca_cliff_cents = 0;
  Cents aca_room_cents = 0;  // negative above the cliff
  bool gain_crosses_aca_cliff = false;
  bool operator==(const GainRoom&) const = default;
};

// The long-term gain that can still be realised this year with no more federal tax on gains,
// and where the health-insurance subsidy cliff (400% of the poverty line) lies.
[[nodiscard]] std::expected<GainRoom, std::string> harvest_plan(FilingStatus filing, Cents income,
                                                                Cents gains,
                                                                std::int64_t household_size);
[[nodiscard]] std::expected<GainRoom, std::string> harvest_plan_body(FilingStatus filing,
                                                                     Cents income, Cents gains,
                                                                     std::int64_t household_size);

// The checks of a custom change, in order; a value that is not a number fails the first.
[[nodiscard]] std::expected<void, std::string> validate_law_change(const TaxLawChange& law);

// A built-in named change of federal law.
struct TaxLawPreset {
  std::string key;
  std::string label;
  std::string detail;
  TaxLawChange law;
  bool operator==(const TaxLawPreset&) const = default;

  // "higher", "pre2018" and "lower", in that order.
  [[nodiscard]] static std::span<const TaxLawPreset> list();
  // The change of the preset whose key equals the text exactly, or none.
  [[nodiscard]] static std::optional<TaxLawChange> by_key(std::string_view key);
};

// The ordinary bracket rates of a status after the change of rates, in bracket order.
[[nodiscard]] std::vector<double> changed_rates(const TaxLawChange& law, const FederalTaxYear& data,
                                                FilingStatus filing);

// The names the plan features use.
[[nodiscard]] std::span<const TaxLawPreset> law_presets();
[[nodiscard]] std::optional<TaxLawChange> law_preset(std::string_view key);
[[nodiscard]] std::vector<double> changed_bracket_rates(const TaxLawChange& law,
                                                        const FederalTaxYear& data,
                                                        FilingStatus filing);

// --- Bunching and tax by rate -----------------------------------------------------------------

struct BunchingResult {
  std::int64_t years = 0;
  Cents tax_each_year_cents = 0;
  Cents tax_bunched_cents = 0;
  Cents saved_cents = 0;
  bool itemizes_anyway = false;
  bool operator==(const BunchingResult&) const = default;
};
using DafBunching = BunchingResult;

struct YearIncome {
  std::int32_t year = 0;
  Cents agi_cents = 0;  // may be negative
  bool operator==(const YearIncome&) const = default;
};

struct RateSlice {
  double rate = 0.0;
  Cents cents = 0;
  bool operator==(const RateSlice&) const = default;
};

struct TaxYearRow {
  std::int32_t year = 0;
  Cents agi_cents = 0;  // floored at 0
  Cents taxable_cents = 0;
  std::vector<RateSlice> slices;  // the standard deduction at 0%, then every ordinary bracket
  Cents tax_cents = 0;
  double effective_rate = 0.0;
  bool operator==(const TaxYearRow&) const = default;
};

namespace federal {

// The federal tax of giving every year against giving the years' gifts at once (the gift
// capped at 60% of income in each pattern).
[[nodiscard]] std::expected<BunchingResult, std::string> bunching(FilingStatus filing, Cents income,
                                                                  Cents other_itemized, Cents gift,
                                                                  std::int64_t years);

// How one year's income falls into the standard deduction and the ordinary brackets.
[[nodiscard]] TaxYearRow year_by_rate(const FederalTaxYear& data, FilingStatus filing,
                                      const YearIncome& income);
[[nodiscard]] std::vector<TaxYearRow> tax_by_rate(const FederalTaxYear& data, FilingStatus filing,
                                                  std::span<const YearIncome> years);

}  // namespace federal

using federal::tax_by_rate;
[[nodiscard]] std::expected<BunchingResult, std::string> daf_bunching(
    FilingStatus filing, Cents income, Cents other_itemized, Cents gift, std::int64_t years);

}  // namespace fin_plan::tax
