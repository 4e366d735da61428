#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace fin_json {
template <class T>
struct Tag;
}

namespace fin_plan {

// The household's tax filing status. The order indexes every per-status constant table of the
// tax engine, so the values must stay in this order.
enum class FilingStatus : std::uint8_t {
  single,
  married_joint,
  married_separate,
  head_of_household
};

inline constexpr std::size_t filing_status_count = 4;

[[nodiscard]] constexpr std::size_t status_index(FilingStatus status) {
  return static_cast<std::size_t>(status);
}

// The JSON texts, in the order of the values: "single", "married_joint", "married_separate",
// "head_of_household" (the declared enum of the JSON layer: a string or a one-key object).
std::array<std::string_view, filing_status_count> json_enum(fin_json::Tag<FilingStatus>);

}  // namespace fin_plan
