/*
 * Binds the debt, student loan, goal and allocation commands to the code that answers them. Most
 * go to methods of the App, while the mortgage calculation is a free function that works from its
 * arguments alone.
 */
#include "desktop/commands/debts_goals.h"

#include "desktop/commands/frame.h"
#include "fin_app/plan/allocation.h"
#include "fin_app/plan/debts.h"
#include "fin_app/plan/goals.h"
#include "fin_app/plan/student_loans.h"

namespace vantry_desktop_lib {

void add_debts_goals_commands(CommandHandlers& handlers) {
  using fin_app::App;
  using frame::app_command;

  handlers.add("debt_plan", app_command<&App::debt_plan, "extraCents">());
  // The quoted names are the payload keys, listed in the order of the method's parameters;
  // swapping two would hand a value to the wrong parameter.
  handlers.add("set_debt_terms", app_command<&App::set_debt_terms, "name", "aprBp", "minCents">());
  // Registered as a plain command because it takes no App.
  handlers.add("mortgage_offset", frame::plain_command<&fin_app::mortgage_offset, "balanceCents",
                                                       "rateBp", "yearsLeft", "offsetCents">());
  handlers.add("student_loans_view", app_command<&App::student_loans_view>());
  handlers.add("student_loan_candidates", app_command<&App::student_loan_candidates>());
  // The dispatcher's own handler: the App is held for the one call.
  handlers.add("goals", app_command<&App::goals>());
  handlers.add("set_goal", app_command<&App::set_goal, "goal">());
  handlers.add("remove_goal", app_command<&App::remove_goal, "name">());
  handlers.add("suggest_allocation", app_command<&App::suggest_allocation, "yearlySavingsCents">());
}

}  // namespace vantry_desktop_lib
