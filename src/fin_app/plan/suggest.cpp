/*
 * Offers changes to planning assumptions by two routes: fixed rules, and a language model's reply
 * to a prompt built here. Both routes measure a change against current_label and look the key and
 * label up in the parameters, so a suggestion names an existing option that differs from the one
 * in force. The prompt describes people by age band, and parse_suggestions then reads the reply
 * one element at a time, dropping those that fail a test. The rules and the reply reader use
 * default_params(), while the prompt uses the parameters its caller passes, so keys and labels
 * must agree between the two.
 */
#include "fin_app/plan/suggest.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "fin_app/plan/explain.h"
#include "fin_app/household/household.h"
#include "fin_app/plan/plan_check.h"
#include "fin_core/text.h"
#include "fin_json/record.h"
#include "fin_json/value.h"

namespace fin_app::suggest {
namespace {

// Only ASCII letters are folded: "gentle" matches "Gentle", but an accented letter must have the
// same case on both sides.
bool same_ascii_case_blind(std::string_view a, std::string_view b) {
  return fin_core::text::ascii_lowercase(a) == fin_core::text::ascii_lowercase(b);
}

// Upper bounds are exclusive, so 49 is "in their 40s" and 50 is "in their 50s". The prompt gets
// this band instead of the exact age.
std::string_view age_band(std::int32_t age) {
  if (age < 40) return "under 40";
  if (age < 50) return "in their 40s";
  if (age < 60) return "in their 50s";
  if (age < 70) return "in their 60s";
  return "70 or older";
}

// The text member, trimmed; none when it is missing or not a text.
std::optional<std::string> text_member(const fin_json::Value& object, std::string_view key) {
  const fin_json::Value* value = object.find(key);
  // A number, a null or an object counts as missing; nothing is converted to text.
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return std::string(fin_core::text::trim(value->as_string()));
}

}  // namespace

std::optional<std::string> current_label(const std::map<std::string, std::string>& picks,
                                         const fin_plan::params::Params& params,
                                         std::string_view key) {
  const auto param = params.entry(key);
  if (!param) return std::nullopt;
  // The pick is returned as stored, without checking that it is still among the parameter's
  // options.
  if (const auto pick = picks.find(std::string(key)); pick != picks.end()) return pick->second;
  return (*param)->options[(*param)->likeliest()].label;
}

std::vector<std::int32_t> ages_from_birth_dates(const std::vector<PersonRow>& people,
                                                std::int32_t this_year) {
  std::vector<std::int32_t> ages;
  ages.reserve(people.size());
  for (const PersonRow& person : people) {
    // Every person gets an entry, because callers pair ages with people by position; skipping an
    // unreadable date would shift the later ones. Only years are compared: someone born in
    // December 1980 counts as 46 throughout 2026.
    const auto year = plan_check::leading_year(person.birth_date);
    ages.push_back(year ? this_year - *year : 50);
  }
  return ages;
}

void push_assumption_suggestion(std::string_view key, std::string_view label,
                                std::string_view reason, const Household& household,
                                const fin_plan::params::Params& params,
                                std::vector<AssumptionSuggestion>& list) {
  const auto current = current_label(household.picks, params, key);
  // This test must come before the dereference below: current_label gives a value only for a key
  // the parameters have.
  if (!current || *current == label) return;
  const fin_plan::params::Param& param = **params.entry(key);
  // The match is exact here, case included, so a renamed option silently ends the built-in
  // suggestion that names it.
  if (std::ranges::none_of(param.options, [&](const auto& o) { return o.label == label; })) return;
  list.push_back({std::string(key), std::string(label), std::string(reason), "built-in"});
}

std::vector<AssumptionSuggestion> rule_suggestions(const Household& household,
                                                   std::int32_t this_year) {
  const fin_plan::params::Params params = fin_plan::params::default_params();
  const std::vector<std::int32_t> ages = ages_from_birth_dates(household.people, this_year);
  std::vector<AssumptionSuggestion> list;
  if (household.people.size() > 1)
    push_assumption_suggestion(
        "horizon_age", "Age 95",
        "With two people, planning further out covers the chance that one of you lives longer.",
        household, params, list);
  if (!household.people.empty()) {
    // Finds the fewest years anyone has left until retirement. Ages 62 and 50 with retirement at
    // 65 give 3 and 15, so nearest is 3 and the rule applies. The bounds 0 and 10 both count, and
    // a negative minimum turns the rule off.
    std::int64_t nearest = INT64_MAX;
    for (std::size_t i = 0; i < household.people.size(); ++i)
      nearest = std::min<std::int64_t>(
          nearest, static_cast<std::int64_t>(household.people[i].retire_age) - ages[i]);
    if (nearest >= 0 && nearest <= 10)
      push_assumption_suggestion(
          "return_volatility", "Gentle",
          "Retirement is close, and a gentler portfolio lowers the damage of a bad market early "
          "on.",
          household, params, list);
  }
  return list;
}

std::vector<std::string> people_age_lines(const std::vector<PersonRow>& people,
                                          const std::vector<std::int32_t>& ages) {
  std::vector<std::string> lines;
  // The ages arrive as a separate list, so the shorter of the two ends the loop.
  for (std::size_t i = 0; i < people.size() && i < ages.size(); ++i)
    lines.push_back(
        fmt::format("  - {} (plans to retire at {})", age_band(ages[i]), people[i].retire_age));
  return lines;
}

std::vector<std::string> option_lines(const fin_plan::params::Param& param) {
  const std::vector<double> weights = param.weights();
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < param.options.size(); ++i) {
    // An option without a weight is shown as 0%. Shares are rounded one by one, so they need not
    // add up to 100: three equal options print 33% each.
    const double share = i < weights.size() ? weights[i] : 0.0;
    lines.push_back(fmt::format("\"{}\" ({}% likely, {})", param.options[i].label,
                                static_cast<std::int64_t>(std::round(share * 100.0)),
                                param.options[i].source));
  }
  return lines;
}

std::string suggestion_prompt(const Household& household, const fin_plan::params::Params& params,
                              std::int32_t this_year) {
  const auto ages = ages_from_birth_dates(household.people, this_year);
  std::string assumptions;
  for (const auto& [key, param] : params)
    assumptions += fmt::format("  {} (now: {}): {}\n", key,
                               current_label(household.picks, params, key).value_or(""),
                               fmt::join(option_lines(param), "; "));
  // Doubled braces are fmt's escape for single ones. The member names shown to the model are the
  // ones parse_suggestions looks up, so change them in both places.
  return fmt::format(
      "You help choose planning assumptions for a retirement plan. Suggest at most 3 changes, "
      "only where another option suits this household better than the current one. Each "
      "suggestion must use a key and option label exactly as written below, with a short plain "
      "reason that uses no numbers. Reply with ONLY JSON: "
      "{{\"suggestions\":[{{\"key\":\"...\",\"label\":\"...\",\"reason\":\"...\"}}]}}.\nPeople:\n{}"
      "\nAssumptions:\n{}",
      fmt::join(people_age_lines(household.people, ages), "\n"), assumptions);
}

std::vector<AssumptionSuggestion> parse_suggestions(std::string_view reply,
                                                    const Household& household) {
  const fin_plan::params::Params params = fin_plan::params::default_params();
  std::vector<AssumptionSuggestion> accepted;
  // The JSON layer's own depth and size limits hold for the model's text.
  const auto read = fin_json::json_from_text<fin_json::Value>(fin_core::text::trim(reply));
  // A reply that is not a JSON object gives an empty list, the same result as a reply with nothing
  // acceptable in it.
  if (!read || !read->is_object()) return accepted;
  const fin_json::Value* list = read->find("suggestions");
  if (list == nullptr || !list->is_array() || list->compact_bytes() != nullptr) return accepted;
  for (const fin_json::Value& element : list->as_array()) {
    if (!element.is_object()) continue;
    const auto key = text_member(element, "key");
    const auto label = text_member(element, "label");
    const auto reason = text_member(element, "reason");
    if (!key || !label || !reason) continue;
    const auto param = params.entry(*key);
    if (!param) continue;
    // The model may differ in letter case; the option's own spelling is what gets stored, so later
    // exact comparisons with the parameters hold.
    const auto option = std::ranges::find_if(
        (*param)->options, [&](const auto& o) { return same_ascii_case_blind(o.label, *label); });
    if (option == (*param)->options.end()) continue;
    if (current_label(household.picks, params, *key) == option->label) continue;
    // The first accepted element for a key wins. One that was rejected earlier does not block a
    // later one for the same key.
    if (std::ranges::any_of(accepted, [&](const auto& s) { return s.key == *key; })) continue;
    // Length is counted in decoded characters, not bytes, so an accented letter counts once. Both
    // 10 and 160 are accepted.
    const std::size_t length = fin_core::text::decode_utf8(*reason).size();
    if (length < 10 || length > 160) continue;
    const auto numbers = explain::numbers_in(*reason);
    // A reason may only repeat numbers already known: those in the option's label or source, or a
    // person's retirement age. With the label "Age 95" and a retirement age of 67, both 95 and 67
    // may appear. The comparison is between texts, hence to_string, and one unlisted number drops
    // the whole element.
    if (!numbers.empty()) {
      std::vector<std::string> allowed = explain::numbers_in(option->label);
      for (std::string& n : explain::numbers_in(option->source)) allowed.push_back(std::move(n));
      for (const PersonRow& person : household.people)
        allowed.push_back(std::to_string(person.retire_age));
      const bool fits = std::ranges::all_of(numbers, [&](const std::string& n) {
        return std::ranges::find(allowed, n) != allowed.end();
      });
      if (!fits) continue;
    }
    accepted.push_back({*key, option->label, *reason, "model"});
  }
  return accepted;
}

}  // namespace fin_app::suggest
