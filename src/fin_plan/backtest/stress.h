#pragma once

// The plan projected through five fixed paths of yearly returns built around its own assumed
// real return and the year the household stops working.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fin_plan/params.h"
#include "fin_plan/plan_input.h"
#include "fin_plan/projection_helpers.h"

namespace fin_plan {

struct StressScenario {
  std::string key;
  std::string name;
  std::string what;
  double base_return = 0.0;
  std::int32_t retirement_index = 0;
  std::shared_ptr<const ReturnSource> returns;
};

struct StressRow {
  std::string key;
  std::string name;
  std::string what;
  bool succeeded = false;
  std::optional<std::int32_t> depleted_year;
  Cents final_cents = 0;
  bool operator==(const StressRow&) const = default;
};

struct StressReport {
  std::int32_t retire_year = 0;
  double base_return = 0.0;
  std::vector<StressRow> rows;  // steady, crash, two_bad, lost_decade, low
};

namespace stress {

// The year after the last wage income (self-employment counts), never before the start year.
[[nodiscard]] std::int32_t retire_year(const PlanInput& applied);

[[nodiscard]] StressRow run_scenario(const PlanInput& applied, const StressScenario& scenario);

// The five scenarios for base return m and retirement index E, in report order.
[[nodiscard]] std::vector<StressScenario> scenarios(double m, std::int32_t e);

}  // namespace stress

[[nodiscard]] std::expected<StressReport, std::string> stress_test(const PlanInput& input,
                                                                   const params::Picks& picks);

}  // namespace fin_plan
