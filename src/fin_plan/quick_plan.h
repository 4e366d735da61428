#pragma once

// A one-person retirement plan from a dozen figures, without a saved household.

#include <cstdint>
#include <expected>
#include <string>

#include "fin_plan/filing_status.h"
#include "fin_plan/params.h"
#include "fin_plan/plan_run.h"

namespace fin_plan::quickplan {

struct QuickPlanRequest {
  std::int32_t current_year = 0;
  std::int32_t age = 0;
  std::int32_t retire_age = 0;
  FilingStatus filing = FilingStatus::single;
  std::string state;  // two letters, any case
  Cents salary_cents = 0;
  Cents contribution_cents = 0;  // pre-tax, out of the salary
  Cents spending_cents = 0;
  Cents cash_cents = 0;
  Cents taxable_cents = 0;
  Cents traditional_cents = 0;
  Cents roth_cents = 0;
  Cents ss_annual_cents = 0;  // at full retirement age
  params::Picks picks;
  std::uint64_t runs = 0;
  bool operator==(const QuickPlanRequest&) const = default;
};

// The plan input the request stands for, or the text of why there is none.
[[nodiscard]] std::expected<PlanInput, std::string> quick_plan_input(const QuickPlanRequest& req);

// run_plan of that input with the request's picks and runs.
[[nodiscard]] std::expected<QuickPlanResult, std::string> quick_plan(const QuickPlanRequest& req);

}  // namespace fin_plan::quickplan
