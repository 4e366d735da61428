#pragma once

// Plan results in plain words: the one-sentence plan summary, the explanation of a result (the
// model's prompt, the check of its numbers and the built-in text), and the reply forms of the
// assistant's answers and of the simulated futures' input.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fin_app/books/transactions.h"
#include "fin_core/days.h"
#include "fin_plan/params.h"
#include "fin_plan/plan_input.h"

namespace fin_plan {
struct QuickPlanResult;
}

namespace fin_app {

struct Household;

struct PlanSummary {
  std::string sentence;
  std::string tone;  // "good", "ok" or "bad"
  double success_rate = 0.0;
  std::int32_t horizon_age = 0;
  std::int64_t monthly_spending_cents = 0;
  std::optional<std::int32_t> retire_age;  // while the first person is still younger than it
  bool example = false;

  // Fails only when the first person's age cannot be worked out.
  [[nodiscard]] static std::expected<PlanSummary, std::string> build(
      const Household& household, const fin_plan::QuickPlanResult& run, fin_core::Day today,
      bool example);

  bool operator==(const PlanSummary&) const = default;
};

struct Compare {
  double before_rate = 0.0;
  double after_rate = 0.0;
  std::string change;

  bool operator==(const Compare&) const = default;
};

struct ExplainFacts {
  double success_rate = 0.0;
  std::optional<std::int32_t> depleted_year;
  std::optional<std::int32_t> retire_age;
  std::optional<std::int32_t> horizon_age;
  std::optional<Compare> compare;

  bool operator==(const ExplainFacts&) const = default;
};

struct Explanation {
  std::string text;
  std::string source;  // "model" or "built-in"

  bool operator==(const Explanation&) const = default;
};

struct LabeledCents {
  std::string label;
  std::int64_t cents = 0;

  bool operator==(const LabeledCents&) const = default;
};

// The assistant's answer: the figures it rests on and the lines behind it.
struct AskAnswer {
  bool understood = false;
  std::string text;
  std::vector<LabeledCents> facts;
  std::vector<TxnView> behind;

  bool operator==(const AskAnswer&) const = default;
};

struct FuturesInput {
  fin_plan::PlanInput input;
  fin_plan::params::Picks picks;  // the household's, beside its plan input
  bool example = false;           // no household saved
};

namespace explain {

// A share as a whole percentage: clamped to 0..1, times 100, halves away from zero; a share
// that is not a number counts 0.
[[nodiscard]] std::int64_t chance_percent(double share);
// The money text of the summary's monthly amount (sign dropped; hundreds from $999.50 on).
[[nodiscard]] std::string monthly_money_text(std::int64_t monthly_cents);
// Each maximal run of ASCII digits, leading zeros dropped ("0" for zeros only).
[[nodiscard]] std::vector<std::string> numbers_in(std::string_view text);
[[nodiscard]] std::string explain_prompt(const ExplainFacts& facts);
// Whether every number in the text is one the facts hold.
[[nodiscard]] bool numbers_grounded(std::string_view text, const ExplainFacts& facts);
[[nodiscard]] std::string builtin_explanation(const ExplainFacts& facts);

}  // namespace explain
}  // namespace fin_app
