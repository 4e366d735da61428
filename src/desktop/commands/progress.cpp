/*
 * Ties the page's command names to the App methods that answer them, adding each pair to the
 * handlers it is given. The strings after a method are the keys its arguments are read from in the
 * call's JSON.
 */
#include "desktop/commands/progress.h"

#include "desktop/commands/frame.h"
#include "fin_app/plan/plan_vs_actual.h"
#include "fin_app/plan/portfolio_years.h"
#include "fin_app/plan/progress.h"

namespace vantry_desktop_lib {

void add_progress_commands(CommandHandlers& handlers) {
  using fin_app::App;
  using frame::app_command;

  handlers.add("start_progress", app_command<&App::start_progress>());
  handlers.add("stop_progress", app_command<&App::stop_progress>());
  handlers.add("progress", app_command<&App::progress>());
  handlers.add("add_journal_entry",
               app_command<&App::add_journal_entry, "date", "savingsCents", "note">());
  handlers.add("remove_journal_entry", app_command<&App::remove_journal_entry, "date">());

  handlers.add("plan_vs_actual", app_command<&App::plan_vs_actual>());
  handlers.add("save_plan_vs_actual", app_command<&App::save_plan_vs_actual, "settings">());

  handlers.add("yearly_returns", app_command<&App::yearly_returns>());
  // Here the year key carries a whole record, as an object or an array; in the two commands below
  // it is a plain year number.
  handlers.add("set_portfolio_year", app_command<&App::set_portfolio_year, "year">());
  handlers.add("remove_portfolio_year", app_command<&App::remove_portfolio_year, "year">());
  handlers.add("suggested_added", app_command<&App::suggested_added, "year">());
}

}  // namespace vantry_desktop_lib
