#pragma once

// Turning a typed what-if question into plan changes. The phrase parser reads fixed phrases,
// numbers and amounts and always answers; the model parser asks the text model for the same
// changes and falls back to the phrase parser whenever the model gives nothing usable. Both read
// only the names and retirement ages of the household's people.
//
// Phrase tests are plain substring tests on the lower-cased question, with no word boundaries:
// "raise" is found in "raised" and a person named Al in "also".

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fin_app/assistant/ai.h"
#include "fin_core/days.h"

namespace fin_plan::params {
struct Param;
}  // namespace fin_plan::params

namespace fin_app {

// The fixed rules; no state, no model.
class PhraseParser final : public WhatIfParser {
 public:
  [[nodiscard]] std::vector<Change> parse(std::string_view question, const Household& household,
                                          fin_core::Day today) const override;
};

// Asks the text model once (the task "whatif"); a failed call or a reply whose changes do not
// all pass their checks gives the phrase parser's answer, so the user never sees a model error.
class ModelParser final : public WhatIfParser {
 public:
  explicit ModelParser(std::shared_ptr<TextModel> model) : model_(std::move(model)) {}
  [[nodiscard]] std::vector<Change> parse(std::string_view question, const Household& household,
                                          fin_core::Day today) const override;

 private:
  ForwardingModel model_;
};

// The whole prompt of the task "whatif": the change forms, the assumption choices, the people,
// the year, then the question fenced between <question> and </question>, with the closing
// marker taken out of the question first.
[[nodiscard]] std::string whatif_prompt(std::string_view question, const Household& household,
                                        fin_core::Day today);

// "$80k" 8,000,000 cents, "1.5m" 150,000,000, "$1,234.56" 123,456; none for what is not a
// finite amount from 0 to one trillion dollars.
[[nodiscard]] std::optional<std::int64_t> parse_money(std::string_view word);
// The amounts of the words that read as money ("$2,000", "80k"; not "2030", "80000" or "5%").
[[nodiscard]] std::vector<std::int64_t> money_words(std::string_view text);
// The numbers of the text from this year to 60 years ahead, in order; "2030-2033" gives both
// ends and "2030s" gives 2030.
[[nodiscard]] std::vector<std::int32_t> year_words(std::string_view text, fin_core::Day today);
// The first amount among the (at most) four words after the phrase's first occurrence.
[[nodiscard]] std::optional<std::int64_t> amount_after(std::string_view text,
                                                       std::string_view phrase);
// The first whole number among the (at most) three words after the phrase's first occurrence.
[[nodiscard]] std::optional<std::int32_t> number_after(std::string_view text,
                                                       std::string_view phrase);
// Whether the text speaks of living or planning to that age ("live to 95"), not of a percentage,
// a longer number or saving up to it.
[[nodiscard]] bool mentions_age(std::string_view text, std::int32_t age);
// Appends the assumption pick {key, label}.
void push_pick(std::vector<Change>& list, std::string_view key, std::string_view label);

// Every year from the first through the second, at most the first 40.
[[nodiscard]] std::vector<std::int32_t> year_span(std::int32_t first, std::int32_t second);
// The n years starting at the first.
[[nodiscard]] std::vector<std::int32_t> years_from(std::int32_t first, std::int32_t n);
// One planned cost per year, in list order, of the amount times the sign (1 going out, -1
// coming in).
[[nodiscard]] std::vector<Change> planned_costs_for_years(std::vector<std::int32_t> years,
                                                          std::string_view label,
                                                          std::int64_t amount, int sign);
// Each option's label of the assumption in double quotes, in the assumption's order.
[[nodiscard]] std::vector<std::string> quoted_option_names(const fin_plan::params::Param& param);

}  // namespace fin_app
