/*
 * Binds five command names to App methods, so the work stays in App. The strings after a method
 * are the payload keys its arguments are read from, listed in parameter order; past_balances takes
 * none.
 */
#include "desktop/commands/net_worth.h"

#include "desktop/commands/frame.h"
#include "fin_app/books/ledger_json.h"
#include "fin_app/books/net_worth.h"

namespace vantry_desktop_lib {

void add_net_worth_commands(CommandHandlers& handlers) {
  using fin_app::App;
  using frame::app_command;

  handlers.add("net_worth_history", app_command<&App::net_worth_history, "months">());
  handlers.add("past_balances", app_command<&App::past_balances>());
  handlers.add("import_past_balances", app_command<&App::import_past_balances, "text">());
  handlers.add("remove_past_balance", app_command<&App::remove_past_balance, "month">());
  handlers.add("net_worth_series",
               app_command<&App::net_worth_series, "grain", "periods", "owner", "side">());
}

}  // namespace vantry_desktop_lib
