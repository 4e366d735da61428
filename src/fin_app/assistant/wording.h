#pragma once

// Small text helpers of the assistant: whether a question asks for changes to the books, which
// of the user's own names a model's reply picked, and whole numbers with thousands separators.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "fin_core/money.h"

namespace fin_json {
class Value;
}  // namespace fin_json

namespace fin_app {

// True when the lower-cased question holds both an action phrase ("tidy", "suggest", "fix my",
// ...) and a topic word ("categor", "rule", "budget", "split", "transaction"), as plain
// substrings: "suggestions for my categories" counts, "suggest a restaurant" does not.
[[nodiscard]] bool is_change_request(std::string_view question);

// The first choice equal to the text member `key` of an object, ASCII letters folded on both
// sides (nothing trimmed), in the form the list holds it. None for a value that is no object, a
// missing key, a member that is no text, or no equal choice.
[[nodiscard]] std::optional<std::string> pick_choice(const fin_json::Value& value,
                                                     std::string_view key,
                                                     std::span<const std::string> choices);

// "1,234,567", "-1,000"; one body for every grouping of whole numbers.
using fin_core::money::group_digits;
// The name the what-if wording knows it by: the same function, not a copy.
inline constexpr std::string (&with_commas)(std::int64_t) = fin_core::money::group_digits;

}  // namespace fin_app
