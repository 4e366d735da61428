#pragma once

#include <cstdint>
#include <utility>

#include "fin_core/money.h"
#include "fin_plan/filing_status.h"

namespace fin_plan {

using fin_core::Cents;

// The level monthly payment, not rounded, that retires `loan` over `months` at the yearly rate;
// at a rate of 0 or below the loan is spread evenly.
[[nodiscard]] double level_payment(double loan, double yearly_rate, double months);

// What is still owed on a level-payment mortgage after `years_passed` of its `years_left`.
[[nodiscard]] Cents mortgage_balance_after(Cents balance, double rate, std::int32_t years_left,
                                           std::int32_t years_passed);

struct OffsetPayoff {
  std::uint32_t months = 0;
  Cents interest_cents = 0;
  bool operator==(const OffsetPayoff&) const = default;
};

// Pays the mortgage's level payment every month with interest charged only on the part of the
// balance above `offset_cents`; stops when paid, when the payment no longer covers the interest,
// or after 1,200 months.
[[nodiscard]] OffsetPayoff offset_payoff(Cents balance, double rate, std::int32_t years_left,
                                         Cents offset_cents);

// The qualified-business-income deduction: 20% of the business income, capped at 20% of the
// taxable income, and none above the status's taxable-income threshold.
[[nodiscard]] Cents qbi_deduction(FilingStatus status, Cents business_income_cents,
                                  Cents taxable_income_cents);

}  // namespace fin_plan
