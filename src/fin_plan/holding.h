#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fin_core/asset_class.h"
#include "fin_core/money.h"

namespace fin_plan {

using fin_core::Class;
using fin_core::class_count;

// One investment holding of the user's list.
struct Holding {
  std::string name;
  fin_core::Cents value_cents = 0;
  Class asset_class = Class::stock;  // "class" in JSON
  std::int64_t expense_bp = 0;       // the fund's yearly fee
  bool single_stock = false;         // one company's shares
  std::optional<std::string> ticker;
  std::optional<double> shares;
  std::optional<fin_core::Cents> price_cents;
  std::optional<std::string> price_day;
  bool operator==(const Holding&) const = default;
};

}  // namespace fin_plan
