/*
 * Registers the commands for budget kinds, planned months, planned income and the budget grid,
 * each bound straight to a method of App with no code in between. The strings after each method
 * are the argument keys the page sends, in camelCase, as in monthlyCents.
 */
#include "desktop/commands/budget_plan.h"

#include "desktop/commands/frame.h"
#include "fin_app/budgets/budget_kinds_json.h"
#include "fin_app/budgets/budget_plan_json.h"

namespace vantry_desktop_lib {

void add_budget_plan_commands(CommandHandlers& handlers) {
  using fin_app::App;
  using frame::app_command;

  handlers.add("budget_groups", app_command<&App::budget_groups, "day", "side">());
  handlers.add("set_budget_kind", app_command<&App::set_budget_kind, "category", "kind">());
  handlers.add("budget_grid", app_command<&App::budget_grid, "from", "grain", "count", "side">());
  handlers.add("set_budget_months",
               app_command<&App::set_budget_months, "category", "months", "cents", "side">());
  handlers.add("set_planned_income",
               app_command<&App::set_planned_income, "category", "monthlyCents", "side">());
}

}  // namespace vantry_desktop_lib
