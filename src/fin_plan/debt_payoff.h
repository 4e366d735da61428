#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "fin_core/money.h"

namespace fin_plan::debt {

using fin_core::Cents;

struct PayoffDebt {
  std::string name;
  Cents balance_cents = 0;
  std::int64_t apr_bp = 0;
  Cents min_cents = 0;  // paid every month while the debt is open
};

struct PaidOffDebt {
  std::string name;
  std::uint32_t month = 0;  // 0: owed nothing at the start
  bool operator==(const PaidOffDebt&) const = default;
};

struct PayoffPlan {
  bool feasible = false;     // every balance reached exactly 0
  std::uint32_t months = 0;  // months in which interest was charged
  Cents total_interest_cents = 0;
  Cents total_paid_cents = 0;
  std::vector<PaidOffDebt> order;  // by month, then by name
};

struct PayoffError {
  enum class Kind { negative_extra, negative_debt };
  Kind kind;
  std::string name;  // negative_debt: the debt's name

  // "The extra payment can't be negative." or "{name} has a negative balance, rate or minimum
  // payment."
  [[nodiscard]] std::string text() const;
  bool operator==(const PayoffError&) const = default;
};

// Pays the debts month by month from a fixed budget, every minimum plus `extra_cents`; what is
// left after the minimums goes to one debt at a time: the highest rate first (avalanche) or the
// smallest balance first (snowball). A paid-off debt's minimum stays in the budget.
[[nodiscard]] std::expected<PayoffPlan, PayoffError> payoff_plan(std::span<const PayoffDebt> debts,
                                                                 Cents extra_cents, bool snowball);

}  // namespace fin_plan::debt
