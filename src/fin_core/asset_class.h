#pragma once

// The asset class of an investment holding: what the holdings reader finds in an export and what
// the investment checkup weighs. One type for both, kept here below the two.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace fin_json {
template <class T>
struct Tag;
}

namespace fin_core {

// The values are in the order of their texts.
enum class Class : std::uint8_t { stock, bond, cash, other };

inline constexpr std::size_t class_count = 4;

// "stock", "bond", "cash", "other" (the declared enum of the JSON layer).
[[nodiscard]] constexpr std::array<std::string_view, class_count> json_enum(
    const fin_json::Tag<Class>&) {
  return {"stock", "bond", "cash", "other"};
}

}  // namespace fin_core
