#pragma once

// Statements into the plan: a Social Security statement's benefit and a paystub's salary and
// withholding, read from the document's text and written into the saved base household.

#include <cstdint>
#include <optional>
#include <string>

#include "fin_core/money.h"

namespace fin_app {

struct Paystub {
  std::string employer;
  std::optional<std::string> pay_date;  // "%Y-%m-%d"
  std::string frequency;                // "weekly", ..., or empty when it can't be told
  std::int64_t periods_per_year = 0;
  fin_core::Cents gross_cents = 0;
  fin_core::Cents net_cents = 0;
  fin_core::Cents federal_tax_cents = 0;
  fin_core::Cents state_tax_cents = 0;
  fin_core::Cents social_security_cents = 0;
  fin_core::Cents medicare_cents = 0;
  fin_core::Cents retirement_cents = 0;
  fin_core::Cents benefits_cents = 0;
  fin_core::Cents annual_gross_cents = 0;
  fin_core::Cents annual_retirement_cents = 0;
  std::int64_t income_tax_rate_bp = 0;

  bool operator==(const Paystub&) const = default;
};

struct SsaBenefits {
  std::optional<fin_core::Cents> monthly_at_62_cents;
  std::optional<fin_core::Cents> monthly_at_full_retirement_cents;
  std::optional<std::uint32_t> full_retirement_age;
  std::optional<fin_core::Cents> monthly_at_70_cents;

  bool operator==(const SsaBenefits&) const = default;
};

}  // namespace fin_app
