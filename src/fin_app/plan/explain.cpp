/*
 * Puts the result of a plan run into words: a summary sentence with a tone, a prompt asking for an
 * explanation, a test that a text uses only numbers from the facts, and an explanation built
 * without a model. The prompt, the test and the built-in text all round through `chance_percent`,
 * so a number offered in the prompt is one the test accepts; this holds only if both get the same
 * facts. The summary rounds the same way but does not clamp.
 */
#include "fin_app/plan/explain.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/household/household.h"
#include "fin_app/plan/plan_runs.h"
#include "fin_core/text.h"
#include "fin_plan/plan_run.h"

namespace fin_app {
namespace explain {
namespace {

// Halves away from zero; a share that is not a number is 0 instead of an undefined conversion.
std::int64_t percent_of(double share) {
  if (std::isnan(share)) return 0;
  const double scaled = std::round(share * 100.0);
  // 9.2e18 lies just below the largest 64-bit value, so whatever passes both limits can be
  // converted; infinities end here too. A share of 0.125 becomes 12.5 and then 13.
  if (scaled >= 9.2e18) return INT64_MAX;
  if (scaled <= -9.2e18) return INT64_MIN;
  return static_cast<std::int64_t>(scaled);
}

std::string grouped(std::uint64_t number) {
  std::string digits = std::to_string(number);
  // For 1234567 commas go in at 4 and then 1, giving 1,234,567; the next position, -2, ends the
  // loop. The index must be signed for that, and stopping at 0 keeps 123 from getting a leading
  // comma.
  for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3)
    digits.insert(static_cast<std::size_t>(at), 1, ',');
  return digits;
}

std::string display_name(const PersonRow& person) {
  const std::string_view name = fin_core::text::trim(person.name);
  return name.empty() ? std::string("you") : std::string(name);
}

// The prompt holds one fact per line, so a line break in the change would split its fact in two.
std::string one_line(std::string_view text) {
  std::string line(text);
  std::ranges::replace(line, '\n', ' ');
  // Cut on a character boundary, never inside a UTF-8 sequence.
  std::u32string points = fin_core::text::decode_utf8(line);
  if (points.size() > 80) points.resize(80);
  return fin_core::text::encode_utf8(points);
}

}  // namespace

// Shares outside 0 to 1 are pulled to the nearest end: -0.1 gives 0 and 1.2 gives 100.
std::int64_t chance_percent(double share) {
  if (std::isnan(share)) return 0;
  return percent_of(std::clamp(share, 0.0, 1.0));
}

// The sign is dropped: -50000 cents gives "$500". Adding 1 before negating and again afterwards,
// as unsigned, keeps the lowest 64-bit value from overflowing.
std::string monthly_money_text(std::int64_t monthly_cents) {
  const std::uint64_t magnitude = monthly_cents < 0
                                      ? static_cast<std::uint64_t>(-(monthly_cents + 1)) + 1
                                      : static_cast<std::uint64_t>(monthly_cents);
  std::uint64_t dollars = magnitude / 100 + (magnitude % 100 >= 50 ? 1 : 0);
  // 99,950 cents is where whole dollars first round to 1000; from there the amount goes to the
  // nearest hundred. 99,949 cents gives $999, 99,950 gives $1,000 and 123,456 gives $1,200.
  if (magnitude >= 99'950) dollars = (dollars / 100 + (dollars % 100 >= 50 ? 1 : 0)) * 100;
  return "$" + grouped(dollars);
}

// Only runs of ASCII digits count, so signs and separators split or vanish: "1,200" gives "1" and
// "200", and "4.5" gives "4" and "5".
std::vector<std::string> numbers_in(std::string_view text) {
  std::vector<std::string> numbers;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] < '0' || text[i] > '9') {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    std::string_view run = text.substr(i, end - i);
    // Leading zeros go so that "007" equals the text of 7; a run of zeros alone becomes "0".
    const std::size_t first = run.find_first_not_of('0');
    numbers.emplace_back(first == std::string_view::npos ? std::string_view("0")
                                                         : run.substr(first));
    i = end;
  }
  return numbers;
}

// Facts that are not set get no line at all, so the prompt never shows a placeholder value.
std::string explain_prompt(const ExplainFacts& facts) {
  std::string prompt =
      "Explain a retirement plan result to the person in 2 to 4 plain sentences, kind and honest, "
      "no jargon. Use ONLY the facts below and do not use any other number. Reply with ONLY "
      "JSON: {\"text\":\"...\"}.\nFacts:\n";
  prompt +=
      fmt::format("- Chance the money lasts: {} out of 100\n", chance_percent(facts.success_rate));
  if (facts.retire_age) prompt += fmt::format("- Retirement age: {}\n", *facts.retire_age);
  if (facts.horizon_age) prompt += fmt::format("- Planned to age: {}\n", *facts.horizon_age);
  if (facts.depleted_year)
    prompt +=
        fmt::format("- In the typical bad case the money runs out in {}\n", *facts.depleted_year);
  if (facts.compare)
    prompt +=
        fmt::format("- Change tested: {} (chance goes from {} to {} out of 100)\n",
                    one_line(facts.compare->change), chance_percent(facts.compare->before_rate),
                    chance_percent(facts.compare->after_rate));
  return prompt;
}

// Compares numbers as text, so both sides must come without leading zeros. A text with no digits
// passes, and numbers spelled as words are not seen.
bool numbers_grounded(std::string_view text, const ExplainFacts& facts) {
  // 100 is allowed at all times because the chances are worded as "out of 100".
  std::vector<std::string> allowed{std::to_string(chance_percent(facts.success_rate)), "100"};
  for (const auto& fact : {facts.retire_age, facts.horizon_age, facts.depleted_year})
    if (fact) allowed.push_back(std::to_string(*fact));
  if (facts.compare) {
    const std::int64_t before = chance_percent(facts.compare->before_rate);
    const std::int64_t after = chance_percent(facts.compare->after_rate);
    allowed.push_back(std::to_string(before));
    allowed.push_back(std::to_string(after));
    // An explanation may name the change itself: from 70 to 82 allows 12. The difference is taken
    // after rounding, as in the built-in text.
    allowed.push_back(std::to_string(std::llabs(before - after)));
    for (std::string& n : numbers_in(facts.compare->change)) allowed.push_back(std::move(n));
  }
  return std::ranges::all_of(numbers_in(text), [&](const std::string& n) {
    return std::ranges::find(allowed, n) != allowed.end();
  });
}

std::string builtin_explanation(const ExplainFacts& facts) {
  const std::int64_t pct = chance_percent(facts.success_rate);
  // The limits apply to the rounded percent: 0.896 becomes 90 and reads as strong.
  const std::string_view verdict =
      pct >= 90   ? "That is a strong result."
      : pct >= 75 ? "That is a reasonable result, with some room to improve."
      : pct >= 50 ? "That is shaky: small changes could matter a lot."
                  : "That is a weak result, and the plan needs changes to be safe.";
  std::string text = fmt::format(
      "In {} out of 100 simulated futures your money lasts{}. {}", pct,
      facts.horizon_age ? fmt::format(" to age {}", *facts.horizon_age) : std::string(), verdict);
  if (facts.depleted_year)
    text += fmt::format(" In the typical bad case it runs out around {}.", *facts.depleted_year);
  if (facts.compare) {
    const std::int64_t before = chance_percent(facts.compare->before_rate);
    const std::int64_t after = chance_percent(facts.compare->after_rate);
    // Equality is judged on rounded percents, so 0.801 against 0.804 counts as no change.
    const std::string effect = before == after ? std::string("does not change the result")
                               : after < before
                                   ? fmt::format("lowers it by {} points", before - after)
                                   : fmt::format("improves it by {} points", after - before);
    text += fmt::format(" Compared with your current plan ({} out of 100), {} {}.", before,
                        fin_core::text::trim(facts.compare->change), effect);
  }
  return text;
}

}  // namespace explain

std::expected<PlanSummary, std::string> PlanSummary::build(const Household& household,
                                                           const fin_plan::QuickPlanResult& run,
                                                           fin_core::Day today, bool example) {
  const std::int64_t pct = explain::percent_of(run.success_rate);
  APP_ASSIGN_OR_RETURN(const std::int32_t age, Household::primary_age(household, today));
  // The test for an empty household must come first, as `front()` needs a person. Someone exactly
  // at the retirement age counts as retired.
  const bool working = !household.people.empty() && age < household.people.front().retire_age;
  const std::int64_t monthly = household.spending_cents / 12;
  const std::string money = explain::monthly_money_text(monthly);
  // Chooses the article by how the number is spoken: "an 8%", "an 11%", "an 85%", but "a 90%".
  const bool an = pct == 8 || pct == 11 || pct == 18 || (pct >= 80 && pct <= 89);
  const std::string chance =
      fmt::format("{} {}% chance the money lasts to {}", an ? "an" : "a", pct, run.horizon_age);
  std::string sentence;
  if (!working) {
    sentence = fmt::format("Spending {} a month (in today's dollars) gives {}.", money, chance);
  } else if (household.people.size() == 1) {
    sentence =
        fmt::format("You can retire at {} and spend {} a month (in today's dollars) with {}.",
                    household.people.front().retire_age, money, chance);
  } else {
    // `working` rules out an empty household and the branch above a single person, so index 1
    // exists. Further people are not mentioned.
    const PersonRow& first = household.people[0];
    const PersonRow& second = household.people[1];
    sentence = fmt::format(
        "If {} retires at {} and {} at {}, you can spend {} a month (in today's dollars) with {}.",
        explain::display_name(first), first.retire_age, explain::display_name(second),
        second.retire_age, money, chance);
  }
  if (run.depleted_year) {
    const auto row = std::ranges::find(run.years, *run.depleted_year, &fin_plan::PlanYear::year);
    // Without a row for that year the age is counted from today: 2050 - 2026 + 60 gives 84.
    const std::int64_t at = row != run.years.end()
                                ? row->age
                                : static_cast<std::int64_t>(*run.depleted_year) -
                                      static_cast<std::int32_t>(today.year()) + age;
    sentence += fmt::format(" On the average path it runs out around age {}.", at);
  }
  if (example)
    sentence =
        fmt::format("Example plan: {} Enter your own household on the Retirement page.", sentence);

  PlanSummary summary;
  summary.sentence = std::move(sentence);
  // The tone uses the unrounded rate, so 0.846 shows as 85% but is "ok". A rate that is not a
  // number fails both comparisons and gives "bad".
  summary.tone = run.success_rate >= 0.85 ? "good" : run.success_rate >= 0.65 ? "ok" : "bad";
  summary.success_rate = run.success_rate;
  summary.horizon_age = run.horizon_age;
  summary.monthly_spending_cents = monthly;
  if (working) summary.retire_age = household.people.front().retire_age;
  summary.example = example;
  return summary;
}

std::expected<FuturesInput, std::string> App::futures_input(fin_core::Day day) const {
  APP_ASSIGN_OR_RETURN(auto plan, plan_input_with_picks(*this, day));
  APP_ASSIGN_OR_RETURN(const bool saved, household_is_saved());
  // The last value is true while no household has been saved.
  return FuturesInput{std::move(plan.input), std::move(plan.picks), !saved};
}

}  // namespace fin_app
