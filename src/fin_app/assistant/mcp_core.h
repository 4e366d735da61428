#pragma once

// The core tool table of the MCP server: fifteen tools that read the books and the saved plan.
// Each reads its arguments in a fixed order (so the first that fails names itself), calls one
// App member or planning routine and replies with the JSON form of what it gave.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "fin_app/assistant/mcp.h"
#include "fin_json/record.h"
#include "fin_json/value.h"
#include "fin_plan/plan_json.h"
#include "fin_plan/plan_run.h"

namespace fin_app {
class App;
}

namespace fin_app::mcp {

// How many simulated futures retirement_plan and retire_when run.
inline constexpr std::uint64_t kToolPlanRuns = 200;

// The reply of retirement_plan: the plan run's headline figures, nothing of its paths.
struct RetirementPlanView {
  double success_rate = 0.0;                  // share of futures in which the plan works
  std::optional<std::int32_t> depleted_year;  // when the money runs out; null when it lasts
  std::vector<fin_plan::Milestone> milestones;
  std::vector<fin_plan::PlanAlert> alerts;
  fin_plan::LegacyView legacy;
  decltype(fin_plan::QuickPlanResult::self_employed_limits) self_employed_limits;

  [[nodiscard]] static RetirementPlanView of(const fin_plan::QuickPlanResult& run);
  bool operator==(const RetirementPlanView&) const = default;
};

inline auto json_record(fin_json::Tag<RetirementPlanView>) {
  using namespace fin_json::fields;
  using R = RetirementPlanView;
  return fin_json::record<R>("RetirementPlanView", required("successRate", &R::success_rate),
                             optional("depletedYear", &R::depleted_year),
                             required("milestones", &R::milestones), required("alerts", &R::alerts),
                             required("legacy", &R::legacy),
                             required("selfEmployedLimits", &R::self_employed_limits));
}

// The fifteen core definitions in listing order, without annotations.
[[nodiscard]] fin_json::Value tool_list();

// Runs the core tool of that exact name; none when the name is not a core tool.
[[nodiscard]] std::optional<ToolOutcome> call_core_tool(App& app, std::string_view name,
                                                        const fin_json::Value& arguments);

}  // namespace fin_app::mcp
