#pragma once

// The form of "usage.json": the counter state as one compact JSON object of six keys.

#include <optional>
#include <string>
#include <string_view>

#include "desktop/usage/counters.h"

namespace usage {

// Always the six keys, absent days and mark as null, maps in byte order of their keys.
[[nodiscard]] std::string state_to_text(const State& state);
// The object form (unknown keys passed over, a repeated key refused) or the array form (the six
// fields in order, fewer allowed); none for a text that is refused.
[[nodiscard]] std::optional<State> state_from_text(std::string_view text);

}  // namespace usage
