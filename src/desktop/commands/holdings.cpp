/*
 * Binds command names to App methods by adding one app_command wrapper per method to the handler
 * table. The strings after a method are the payload keys for its parameters, in order.
 */
#include "desktop/commands/holdings.h"

#include "desktop/commands/frame.h"
#include "fin_app/household/holdings.h"
#include "fin_app/plan/plan_file.h"
#include "fin_app/plan/stock_options.h"
#include "fin_plan/checkup_json.h"

namespace vantry_desktop_lib {

void add_holdings_commands(CommandHandlers& handlers) {
  using fin_app::App;
  using frame::app_command;

  handlers.add("holdings", app_command<&App::holdings>());
  handlers.add("save_holdings", app_command<&App::save_holdings, "holdings">());
  handlers.add("parse_holdings", app_command<&App::parse_holdings, "text">());
  handlers.add("investment_checkup", app_command<&App::investment_checkup, "risk">());

  handlers.add("option_grants", app_command<&App::option_grants>());
  handlers.add("options_summary", app_command<&App::options_summary>());
  // A missing or null index adds a new grant, and an index past the last one is refused. Renaming
  // a key here changes what callers must send.
  handlers.add("save_option_grant", app_command<&App::save_option_grant, "index", "grant">());
  handlers.add("delete_option_grant", app_command<&App::delete_option_grant, "index">());
  handlers.add("add_options_to_plan", app_command<&App::add_options_to_plan>());

  handlers.add("export_plan_file", app_command<&App::export_plan_file>());
  handlers.add("import_plan_file", app_command<&App::import_plan_file, "text">());
}

}  // namespace vantry_desktop_lib
