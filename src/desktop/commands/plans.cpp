#include "desktop/commands/plans.h"

#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "desktop/commands/frame.h"
#include "fin_app/household/household_json.h"
#include "fin_app/plan/plans.h"
#include "fin_app/plan/scenario_runs.h"
#include "fin_app/plan/scenarios.h"
#include "fin_app/household/setting_diff_json.h"
#include "fin_plan/plan_json.h"

namespace vantry_desktop_lib {
namespace {

// Both steps under one hold of the lock: the new plan is saved, then made the active one. When
// the second step fails the plan stays saved and its message is the answer.
std::expected<fin_app::SavedScenario, std::string> new_plan(AppHandle& app, std::string name) {
  return frame::with_app(
      app, [&](fin_app::App& a) -> std::expected<fin_app::SavedScenario, std::string> {
        auto plan = a.new_plan(name);
        if (!plan) return plan;
        if (auto active = a.set_active_plan(plan->id); !active) {
          return std::unexpected(std::move(active.error()));
        }
        return plan;
      });
}

// The cards are prepared under the lock; the plans run after it is released, one after another
// in card order, so a long simulation never holds up other commands.
std::expected<std::vector<fin_app::PlanCard>, std::string> plan_cards(AppHandle& app,
                                                                      std::uint64_t runs) {
  auto entries = frame::with_app(
      app, [](fin_app::App& a, fin_core::Day today) { return a.plan_cards(today); });
  if (!entries) return std::unexpected(std::move(entries.error()));
  return fin_app::run_plan_cards(std::move(*entries), runs);
}

// As the cards: the columns are prepared under the lock and run after it is released.
std::expected<fin_app::ScenarioComparison, std::string> compare_scenarios(
    AppHandle& app, std::vector<std::uint32_t> ids, std::uint64_t runs) {
  auto columns = frame::with_app(
      app, [&](fin_app::App& a, fin_core::Day today) { return a.compare_scenarios(ids, today); });
  if (!columns) return std::unexpected(std::move(columns.error()));
  auto run = fin_app::run_plan_each(std::move(*columns), runs);
  if (!run) return std::unexpected(std::move(run.error()));
  return fin_app::ScenarioComparison{.columns = std::move(*run)};
}

}  // namespace

void add_plan_commands(CommandHandlers& handlers) {
  using fin_app::App;
  using frame::app_command;

  // The household of the plan in view.
  handlers.add("household", app_command<&App::household>());
  handlers.add("save_household", app_command<&App::save_household, "household">());
  handlers.add("household_is_saved", app_command<&App::household_is_saved>());
  handlers.add("set_pick", app_command<&App::set_pick, "key", "label">());
  handlers.add("assumptions", app_command<&App::assumptions>());
  handlers.add("save_glide_path", app_command<&App::save_glide_path, "glide">());
  handlers.add("save_tax_law", app_command<&App::save_tax_law, "law">());

  // The saved plans and the active plan.
  handlers.add("list_scenarios", app_command<&App::list_scenarios>());
  handlers.add("new_plan", frame::handle_command<&new_plan, "name">());
  handlers.add("set_active_plan", app_command<&App::set_active_plan, "plan">());
  handlers.add("viewed_plan", app_command<&App::viewed_plan>());
  handlers.add("plan_cards",
               frame::locked_body_command<&plan_cards, frame::Key{"runs", frame::usize}>());

  // Saved scenarios, making one the base with its undo, and comparing them.
  handlers.add("delete_scenario", app_command<&App::delete_scenario, "id">());
  handlers.add("rename_scenario", app_command<&App::rename_scenario, "id", "name">());
  handlers.add("duplicate_scenario", app_command<&App::duplicate_scenario, "id">());
  handlers.add("move_scenario", app_command<&App::move_scenario, "id", "by">());
  handlers.add("make_plan", app_command<&App::make_plan, "id">());
  handlers.add("undoable_plan", app_command<&App::undoable_plan>());
  handlers.add("undo_make_plan", app_command<&App::undo_make_plan>());
  handlers.add(
      "compare_scenarios",
      frame::locked_body_command<&compare_scenarios, "ids", frame::Key{"runs", frame::usize}>());

  // Single items across the saved plans.
  handlers.add("item_plans", app_command<&App::item_plans, "key", "list", "id">());
  handlers.add("item_states", app_command<&App::item_states, "plan", "key", "list">());
  handlers.add("set_item_plans",
               app_command<&App::set_item_plans, "key", "list", "id", "include">());
  handlers.add("use_in_base", app_command<&App::use_in_base, "plan", "key", "list", "id">());
}

}  // namespace vantry_desktop_lib
