#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fin_plan/holding.h"

namespace fin_plan {

// How much market risk the household takes. The values are in the order of their texts.
enum class Risk : std::uint8_t { conservative, moderate, aggressive };

inline constexpr std::size_t risk_count = 3;

// "conservative", "moderate", "aggressive" (the declared enum of the JSON layer).
std::array<std::string_view, risk_count> json_enum(fin_json::Tag<Risk>);

struct MixTarget {
  Class asset_class = Class::stock;  // "class" in JSON
  double share = 0;                  // of the total
  double target = 0;
  bool operator==(const MixTarget&) const = default;
};

// A holding that stands out: too concentrated or too expensive.
struct CheckupFlag {
  std::string name;
  double share = 0;  // of the total
  std::string reason;
  bool operator==(const CheckupFlag&) const = default;
};

struct Checkup {
  fin_core::Cents total_cents = 0;
  std::vector<MixTarget> mix;  // stock, bond, cash, other
  double stock_gap = 0;        // the stock share less its target
  double weighted_fee = 0;     // a fraction
  fin_core::Cents yearly_fee_cents = 0;
  fin_core::Cents fee_cost_20y_cents = 0;  // what twenty years at 5% lose to the fees
  std::vector<CheckupFlag> flags;
  bool operator==(const Checkup&) const = default;
};

// The mix against a simple target for the risk level and age, the fees, and the holdings that
// stand out; or the first of the input checks' messages.
[[nodiscard]] std::expected<Checkup, std::string> investment_checkup(
    std::span<const Holding> holdings, Risk risk, std::int32_t age);

}  // namespace fin_plan
