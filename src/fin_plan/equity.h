#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "fin_core/money.h"

// Pay in company stock: what a vesting of restricted stock units leaves after withholding, and
// what an employee stock purchase buys.
namespace fin_plan::equity {

using fin_core::Cents;

struct RsuVest {
  Cents value_cents = 0;
  Cents withheld_cents = 0;
  std::uint64_t shares_sold = 0;  // sold to cover the withholding
  std::uint64_t shares_kept = 0;
  Cents cash_back_cents = 0;  // what the sale brings in above the withholding
  bool operator==(const RsuVest&) const = default;
};

struct EsppPurchase {
  Cents purchase_price_cents = 0;  // per share, after the discount
  std::uint64_t shares = 0;
  Cents leftover_cents = 0;
  Cents discount_gain_cents = 0;
  bool operator==(const EsppPurchase&) const = default;
};

// Rates are fractions (0.22 for 22%); their sum must be at least 0 and below 1.
[[nodiscard]] std::expected<RsuVest, std::string> rsu_vest(std::uint64_t shares, Cents price_cents,
                                                           double federal_rate, double other_rate);

// The discount is a fraction, at most 0.15. With the look-back a lower offering price is the base.
[[nodiscard]] std::expected<EsppPurchase, std::string> espp_purchase(Cents contributions_cents,
                                                                     Cents offering_price_cents,
                                                                     Cents purchase_price_cents,
                                                                     double discount,
                                                                     bool look_back);

}  // namespace fin_plan::equity
