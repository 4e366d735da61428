#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "fin_core/money.h"

namespace fin_plan {

using fin_core::Cents;

// A year of marketplace health cover before Medicare: the benchmark premium for the members'
// ages, the premium tax credit the income allows, and what is left to pay.
struct AcaEstimate {
  Cents benchmark_cents = 0;
  double fpl_percent = 0;  // income as a percentage of the poverty line, one decimal
  Cents expected_cents = 0;
  Cents credit_cents = 0;
  Cents net_cents = 0;
  Cents net_per_person_cents = 0;
  Cents cliff_cents = 0;  // the income at which the credit ends
  bool medicaid_likely = false;
  bool operator==(const AcaEstimate&) const = default;
};

// The standard age curve of marketplace premiums, 1.0 at 21.
[[nodiscard]] double aca_age_factor(std::uint32_t age);

// `benchmark_cents` is the monthly benchmark premium of a 40-year-old. Fails with "Add at least
// one person who needs cover." or "Income and premium must be positive.".
[[nodiscard]] std::expected<AcaEstimate, std::string> aca_estimate(
    std::span<const std::uint32_t> ages, std::int64_t household_size, Cents income_cents,
    Cents benchmark_cents);

}  // namespace fin_plan
