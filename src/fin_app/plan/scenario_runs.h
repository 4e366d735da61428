#pragma once

// Several prepared plans run side by side: the scenario comparison, the success rates of the
// plan cards, and the survivor case with more life insurance. These read no stored data and take
// no lock: their callers prepare the plan inputs under the App lock and run these on a worker.
// The comparison's JSON form is declared here; writing it needs the plan result's form too
// (fin_plan/plan_json.h) in the writing file.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "fin_app/plan/plans.h"
#include "fin_core/days.h"
#include "fin_json/record.h"
#include "fin_plan/params.h"
#include "fin_plan/plan_input.h"
#include "fin_plan/plan_run.h"

namespace fin_app {

// One scenario handed in: the saved household or one of its what-if variants, as a plan input.
struct ScenarioInput {
  std::string name;
  std::vector<std::string> descriptions;  // how it differs, one sentence per change
  fin_plan::PlanInput input;
  fin_plan::params::Picks picks;
};

// The household workbook's name for one prepared plan.
using ScenarioPlan = ScenarioInput;

struct ScenarioColumn {
  std::string name;
  std::vector<std::string> descriptions;
  fin_plan::QuickPlanResult result;
  bool operator==(const ScenarioColumn&) const = default;
};

struct ScenarioComparison {
  std::vector<ScenarioColumn> columns;
  bool operator==(const ScenarioComparison&) const = default;
};

// The plan run of each scenario in order (runs held to 10..5000 by the run). The first failing
// run ends the call with its text; no column is returned then.
[[nodiscard]] std::expected<std::vector<ScenarioColumn>, std::string> run_plan_each(
    std::vector<ScenarioInput> scenarios, std::uint64_t runs);

// A plan's input as its caller prepared it.
struct PreparedPlan {
  fin_plan::PlanInput input;
  fin_plan::params::Picks picks;
};

struct Household;  // household.h

// The household's assumption picks as the engine takes them.
[[nodiscard]] fin_plan::params::Picks plan_picks(const Household& household);

// The household's plan input of the day (Household::to_plan_input, its message on failure) with
// the household's picks beside it.
[[nodiscard]] std::expected<PreparedPlan, std::string> prepare_plan(const Household& household,
                                                                    fin_core::Day day);

// One saved plan's card with its prepared input, or the message why none could be prepared.
struct PlanCardEntry {
  PlanCard card;
  std::expected<PreparedPlan, std::string> plan;
};

namespace household {

// One card per entry, in order: the run's success rate, or the message (of the preparation or
// of the run) as its problem. A failing plan never stops the others.
[[nodiscard]] std::vector<PlanCard> cards_with_success(std::vector<PlanCardEntry> entries,
                                                       std::uint64_t runs);

// Whether the survivor case still lasts, projected once at the constant real return `rate`, with
// the life insurance raised by `extra_dollars` (the sum held at the largest amount, so more
// insurance never turns a lasting plan into a failing one). A plan without a survivor case is
// projected as it is.
[[nodiscard]] bool survives_with_insurance(const fin_plan::PlanInput& input, double rate,
                                           std::uint64_t extra_dollars);

}  // namespace household

// The plan list's name for cards_with_success.
[[nodiscard]] inline std::vector<PlanCard> run_plan_cards(std::vector<PlanCardEntry> entries,
                                                          std::uint64_t runs) {
  return household::cards_with_success(std::move(entries), runs);
}

inline auto json_record(fin_json::Tag<ScenarioColumn>) {
  using namespace fin_json::fields;
  using C = ScenarioColumn;
  return fin_json::record<C>("ScenarioColumn", required("name", &C::name),
                             required("descriptions", &C::descriptions),
                             required("result", &C::result));
}

inline auto json_record(fin_json::Tag<ScenarioComparison>) {
  using namespace fin_json::fields;
  return fin_json::record<ScenarioComparison>("ScenarioComparison",
                                              required("columns", &ScenarioComparison::columns));
}

}  // namespace fin_app
