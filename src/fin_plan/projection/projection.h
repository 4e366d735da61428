#pragma once

// The year-by-year projection of a plan: income, benefits, required distributions, taxes
// through the tax engine, Roth conversions, withdrawals in the household's order, Medicare,
// growth and depletion. Pure computation: it reads the built-in tax data and asks the return
// source once per computed year, in year order.

#include <cstdint>

#include "fin_plan/plan_input.h"

namespace fin_plan::ss {

// The multiple of the full-retirement benefit paid for a claim at `claim_age` (whole years) by a
// person born in `birth_year`: 5/9 % a month for the first 36 months early, 5/12 % beyond, 2/3 %
// a month of delay; claims before 62 count as 62, after 70 as 70.
[[nodiscard]] double claim_factor(std::int32_t birth_year, std::int32_t claim_age);

// The yearly benefit of a claim at that age: round(annual x claim_factor).
[[nodiscard]] Cents benefit_at_claim_age(Cents annual_cents, std::int32_t birth_year,
                                         std::int32_t claim_age);

}  // namespace fin_plan::ss

namespace fin_plan::projection {

// One row per year from the start year to the horizon (always the full number of rows). An
// input without people is a fault of the caller and ends the process.
[[nodiscard]] Projection project(const PlanInput& input, const ReturnSource& returns);

// The projection with the same return every year: the plan's average path.
[[nodiscard]] Projection project_at_rate(const PlanInput& input, double rate);

}  // namespace fin_plan::projection
