/*
 * Registers the account commands by name, each bound to the `App` method that does the work.
 */
#include "desktop/commands/accounts.h"

#include "desktop/commands/frame.h"
#include "fin_app/books/accounts.h"
#include "fin_app/books/balance_sheet.h"

namespace vantry_desktop_lib {

void add_accounts_commands(CommandHandlers& handlers) {
  using fin_app::App;
  using frame::app_command;

  handlers.add("accounts", app_command<&App::accounts>());
  handlers.add("balance_sheet", app_command<&App::balance_sheet>());
  // The quoted names are the payload's fields, in the order of the method's parameters. They also
  // appear in the error for a bad argument, so renaming one changes what the page must send.
  handlers.add("set_opening_balance",
               app_command<&App::set_opening_balance, "accountId", "cents">());
  handlers.add("set_amounts_reversed",
               app_command<&App::set_amounts_reversed, "accountId", "reversed">());
  handlers.add("set_account_group", app_command<&App::set_account_group, "accountId", "group">());
  handlers.add("add_manual_account",
               app_command<&App::add_manual_account, "name", "kind", "balanceCents">());
  handlers.add("add_debt", app_command<&App::add_debt, "debt">());
  handlers.add("add_holding", app_command<&App::add_holding, "name", "kind", "valueCents">());
}

}  // namespace vantry_desktop_lib
