/*
 * Builds a fixed list of conversion choices that differ in kind and rate but share one span of
 * years. The span is computed in 64 bits from the plan's incomes and first person's age, then
 * narrowed once for all choices.
 */
#include "fin_plan/roth.h"

#include <algorithm>
#include <limits>

#include "fin_plan/params.h"

namespace fin_plan::roth {
namespace {

// Out-of-range years stick at the 32-bit limit instead of wrapping to a negative year.
std::int32_t to_year(std::int64_t year) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      year, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

ConversionPlan window(ConversionKind kind, double rate, std::int32_t first, std::int32_t last) {
  ConversionPlan plan;
  plan.kind = kind;
  plan.target_rate = rate;
  plan.first_year = first;
  plan.last_year = last;
  return plan;
}

}  // namespace

std::vector<RothTarget> fill_targets(const PlanInput& input, std::int32_t stop_age) {
  // 64-bit sums: a last income year or a stop age at the 32-bit limit must not wrap.
  std::int64_t first = input.start_year;
  // Taking the maximum of an empty range is undefined, so a plan without income keeps its start
  // year.
  if (!input.income.empty()) {
    const auto latest = std::ranges::max(input.income, {}, &IncomePiece::last_year).last_year;
    first = std::max(first, std::int64_t{latest} + 1);
  }
  const std::int64_t age = params::first_person_age(input, input.start_year);
  const std::int32_t first_year = to_year(first);
  // Someone aged 60 in 2026 with a stop age of 75 gets 2026 + 75 - 60 = 2041.
  const std::int32_t last_year = to_year(std::int64_t{input.start_year} + stop_age - age);
  return {
      {"No conversions", std::nullopt},
      {"Fill the 12% bracket", window(ConversionKind::bracket, 0.12, first_year, last_year)},
      {"Fill the 22% bracket", window(ConversionKind::bracket, 0.22, first_year, last_year)},
      {"Fill the 24% bracket", window(ConversionKind::bracket, 0.24, first_year, last_year)},
      {"Stay under the Medicare surcharge",
       window(ConversionKind::irmaa, 0.0, first_year, last_year)},
  };
}

}  // namespace fin_plan::roth
