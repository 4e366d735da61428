#pragma once

// The rule a split's parts keep with their line: they add up to its amount. The split editor
// holds the parts typed here to it, and a partner's sync holds the parts it sends to it alike.

#include <optional>
#include <span>
#include <string>

#include "fin_core/money.h"

namespace fin_app {

// Why parts of these amounts don't make a line of `line` cents, in the words the split editor
// says it with ("add up to -600 cents but the line is -1000 cents"); none when they add up to it.
[[nodiscard]] std::optional<std::string> parts_sum_mismatch(std::span<const fin_core::Cents> parts,
                                                            fin_core::Cents line);

}  // namespace fin_app
