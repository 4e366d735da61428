/*
 * Both functions compare case-folded copies of their input: one searches a question for phrases
 * from two fixed lists, the other maps a model's reply back to an entry of the caller's list.
 */
#include "fin_app/assistant/wording.h"

#include <algorithm>
#include <array>

#include "fin_core/text.h"
#include "fin_json/value.h"

namespace fin_app {
namespace {

// Entries must be lower case: the question is lowered before the search, so a capital here would
// never match.
constexpr std::array<std::string_view, 11> kActionPhrases = {
    "tidy",   "clean up", "cleanup", "organize",  "organise",   "sort out",
    "fix my", "suggest",  "propose", "set up my", "improve my",
};
// The stem "categor" covers both "category" and "categories".
constexpr std::array<std::string_view, 5> kTopicWords = {"categor", "rule", "budget", "split",
                                                         "transaction"};

bool holds_any(std::string_view text, std::span<const std::string_view> phrases) {
  return std::ranges::any_of(
      phrases, [text](std::string_view phrase) { return text.find(phrase) != text.npos; });
}

}  // namespace

bool is_change_request(std::string_view question) {
  const std::string lower = fin_core::text::to_lower(question);
  return holds_any(lower, kActionPhrases) && holds_any(lower, kTopicWords);
}

std::optional<std::string> pick_choice(const fin_json::Value& value, std::string_view key,
                                       std::span<const std::string> choices) {
  const fin_json::Value* member = value.find(key);
  // The null test has to come first, since a missing key leaves no member to ask for its type.
  if (member == nullptr || !member->is_string()) return std::nullopt;
  const std::string wanted = fin_core::text::ascii_lowercase(member->as_string());
  for (const std::string& choice : choices) {
    if (fin_core::text::ascii_lowercase(choice) == wanted) return choice;
  }
  return std::nullopt;
}

}  // namespace fin_app
