#pragma once

// Splitting a line across categories, and the splits remembered per merchant ("split_rules")
// that later lines of the merchant take on.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fin_app/rule_maps.h"
#include "fin_core/money.h"

namespace fin_app {

// The most parts a line's split may have. A remembered split gives each part at least one basis
// point of the line, so none has more; a partner's split of more parts is no split this program
// makes, and is refused before it is read.
inline constexpr std::size_t kMostSplitParts = 10'000;

// One part of a split line as the page sends it.
struct SplitPart {
  std::string category;
  fin_core::Cents cents = 0;        // with the sign of the line
  std::optional<std::string> side;  // "personal" or "business" in any case, "all" for none

  bool operator==(const SplitPart&) const = default;
};

// One share of a remembered split.
struct SplitShare {
  std::string category;
  std::int64_t basis_points = 0;  // 10000 is the whole amount
  std::optional<std::string> side;

  bool operator==(const SplitShare&) const = default;
};

// The parts the shares make of the amount: each but the last rounded half away from zero from
// an exact product, the last taking the rest. None for fewer than two shares, shares that do not
// total 10000, or a part that comes to 0 (or does not fit in cents).
[[nodiscard]] std::optional<std::vector<SplitPart>> split_by_shares(
    fin_core::Cents amount, const std::vector<SplitShare>& shares);

// (trimmed category, cents) of each part, in order.
[[nodiscard]] std::vector<std::pair<std::string, fin_core::Cents>> trimmed_split_parts(
    const std::vector<SplitPart>& parts);
// "Food 12.34" for each part (the magnitude with two decimals).
[[nodiscard]] std::vector<std::string> split_part_texts(
    const std::vector<std::pair<std::string, fin_core::Cents>>& parts);
// The split as the history shows it: the part texts joined with ", ", or "not split".
[[nodiscard]] std::string split_text(
    const std::vector<std::pair<std::string, fin_core::Cents>>& parts);

}  // namespace fin_app
