#pragma once

// Suggestions of other planning assumptions: two built-in rules, and the prompt for a language
// model with the strict reading of its reply.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fin_plan/params.h"

namespace fin_app {

struct Household;
struct PersonRow;

struct AssumptionSuggestion {
  std::string key;
  std::string label;  // as the planning parameters spell it
  std::string reason;
  std::string source;  // "model" or "built-in"

  bool operator==(const AssumptionSuggestion&) const = default;
};

namespace suggest {

// The household's pick for the key, else the likeliest option's label; none for a key the
// parameters lack.
[[nodiscard]] std::optional<std::string> current_label(
    const std::map<std::string, std::string>& picks, const fin_plan::params::Params& params,
    std::string_view key);
// This year minus each birth year; 50 for a birth date that starts with no year.
[[nodiscard]] std::vector<std::int32_t> ages_from_birth_dates(const std::vector<PersonRow>& people,
                                                              std::int32_t this_year);
// Adds the built-in suggestion when the parameters know the key and label and it changes
// something.
void push_assumption_suggestion(std::string_view key, std::string_view label,
                                std::string_view reason, const Household& household,
                                const fin_plan::params::Params& params,
                                std::vector<AssumptionSuggestion>& list);
// At most two: "horizon_age" for two or more people, "return_volatility" near retirement.
[[nodiscard]] std::vector<AssumptionSuggestion> rule_suggestions(const Household& household,
                                                                 std::int32_t this_year);
// "  - {band} (plans to retire at {age})", one per person.
[[nodiscard]] std::vector<std::string> people_age_lines(const std::vector<PersonRow>& people,
                                                        const std::vector<std::int32_t>& ages);
// "\"{label}\" ({weight}% likely, {source})", one per option.
[[nodiscard]] std::vector<std::string> option_lines(const fin_plan::params::Param& param);
[[nodiscard]] std::string suggestion_prompt(const Household& household,
                                            const fin_plan::params::Params& params,
                                            std::int32_t this_year);
// The elements of the model's reply that pass every test, in order; never fails.
[[nodiscard]] std::vector<AssumptionSuggestion> parse_suggestions(std::string_view reply,
                                                                  const Household& household);

}  // namespace suggest
}  // namespace fin_app
