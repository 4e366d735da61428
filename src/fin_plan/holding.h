#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fin_core/money.h"

namespace fin_json {
template <class T>
struct Tag;
}

namespace fin_plan {

// The asset class of a holding. The values are in the order of their texts.
enum class Class : std::uint8_t { stock, bond, cash, other };

inline constexpr std::size_t class_count = 4;

// "stock", "bond", "cash", "other" (the declared enum of the JSON layer).
std::array<std::string_view, class_count> json_enum(fin_json::Tag<Class>);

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
