#pragma once

// The plan run many times with one decision changed, outcomes side by side: every Social
// Security claim age, every Roth-conversion choice, and every withdrawal order with every
// conversion choice. All options of one explorer run on the same seed, so they differ only by
// the decision explored.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "fin_plan/param_error.h"
#include "fin_plan/params.h"
#include "fin_plan/plan_input.h"
#include "fin_plan/roth.h"

namespace fin_plan {

struct ClaimOption {
  std::int32_t claim_age = 0;
  std::vector<Cents> annual_cents;  // one per claim, in the input's order
  Cents lifetime_cents = 0;
  Cents legacy_cents = 0;
  double success_rate = 0.0;
  std::optional<std::int32_t> depleted_year;
  bool operator==(const ClaimOption&) const = default;
};

struct BreakEven {
  std::int32_t earlier = 0;
  std::int32_t later = 0;
  std::optional<double> age;
  bool operator==(const BreakEven&) const = default;
};

struct SsExplore {
  std::vector<ClaimOption> rows;       // ages 62 to 70
  std::vector<BreakEven> break_evens;  // (62, 67), (67, 70), (62, 70)
  bool operator==(const SsExplore&) const = default;
};

struct RothOption {
  std::string label;
  Cents converted_cents = 0;
  Cents lifetime_tax_cents = 0;
  Cents final_balance_cents = 0;
  Cents legacy_cents = 0;
  double success_rate = 0.0;
  std::optional<std::int32_t> depleted_year;
  bool operator==(const RothOption&) const = default;
};

struct TaxPlanRow {
  std::string withdrawal_order;  // "standard", "traditional_first", "roth_first", "blended"
  std::string conversion;        // the label of the conversion choice
  Cents lifetime_tax_cents = 0;
  Cents legacy_cents = 0;
  double success_rate = 0.0;
  bool current = false;  // the household's own order without conversions
  bool operator==(const TaxPlanRow&) const = default;
};

struct TaxPlanSearch {
  std::vector<TaxPlanRow> rows;  // kept and ranked
  std::uint64_t tried = 0;       // before any were dropped
  bool operator==(const TaxPlanSearch&) const = default;
};

// What a projection leaves to heirs: its final cash, taxable and Roth money plus the pre-tax
// money at 78%, saturating.
[[nodiscard]] Cents legacy_cents(const Projection& projection);

// Every conversion choice of roth::fill_targets up to `until_age` (held to 50..90), 200 runs
// each. The error is the parameter error's display text.
[[nodiscard]] std::expected<std::vector<RothOption>, std::string> roth_explore(
    const PlanInput& input, const params::Picks& picks, std::int32_t until_age);

// The four withdrawal orders with every conversion choice, 100 runs each; combinations more
// than two points of success below the household's own are dropped, the rest ranked.
[[nodiscard]] std::expected<TaxPlanSearch, std::string> tax_plan_search(const PlanInput& input,
                                                                        const params::Picks& picks,
                                                                        std::int32_t until_age);

// The ranking, stable: higher legacy first, then lower lifetime tax.
void tax_plan_order(std::vector<TaxPlanRow>& rows);

}  // namespace fin_plan

namespace fin_plan::quickplan {

// Every claim age from 62 to 70 for all claims at once, 200 runs each, and the break-even ages.
[[nodiscard]] std::expected<SsExplore, std::string> ss_explore(const PlanInput& input,
                                                               const params::Picks& picks);

// The plan run with every claim at `claim_age` (kept through the parameters).
[[nodiscard]] std::expected<ClaimOption, ParamError> claim_option(
    const PlanInput& input, const params::Params& params, const params::Picks& picks,
    std::uint64_t runs, std::uint64_t seed, std::int32_t claim_age);

// The age at which the first claim's benefits from the later age catch up with those from the
// earlier one; absent when a row is missing or the later benefit is not larger.
[[nodiscard]] BreakEven break_even_age(const std::vector<ClaimOption>& rows, std::int32_t earlier,
                                       std::int32_t later);

// The plan run with the target's conversion plan in place of the input's own.
[[nodiscard]] std::expected<RothOption, ParamError> roth_option(
    const PlanInput& input, const params::Params& params, const params::Picks& picks,
    std::uint64_t runs, std::uint64_t seed, const RothTarget& target);

// Keeps, in order, the current rows and those whose success rate is at most two points below
// `current_rate`; a rate that is not a number is dropped unless current.
void keep_near_current(std::vector<TaxPlanRow>& rows, double current_rate);

}  // namespace fin_plan::quickplan
