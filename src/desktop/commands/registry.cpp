/*
 * Builds the set of command handlers that calls are dispatched through. It starts from an empty
 * set, adds app_info by hand, then hands the same set by reference to one add function per command
 * group, and each group puts its own names and handlers into it. No App or window is needed here:
 * handlers such as the scanner ones look up what they need through the AppHandle when they run. A
 * new group becomes reachable through this set once its header is included and its add function is
 * called here.
 */
#include "desktop/commands/registry.h"

#include "desktop/commands/accounts.h"
#include "desktop/commands/ask_commands.h"
#include "desktop/commands/ai_commands.h"
#include "desktop/commands/app_info.h"
#include "desktop/commands/assistant_commands.h"
#include "desktop/commands/budgets.h"
#include "desktop/commands/budget_plan.h"
#include "desktop/commands/setup.h"
#include "desktop/commands/ledger.h"
#include "desktop/commands/categories.h"
#include "desktop/commands/periods.h"
#include "desktop/commands/library.h"
#include "desktop/commands/net_worth.h"
#include "desktop/commands/service_commands.h"
#include "desktop/commands/spending.h"
#include "desktop/commands/recap.h"
#include "desktop/commands/update_commands.h"
#include "desktop/commands/log_commands.h"
#include "desktop/commands/logo_commands.h"
#include "desktop/commands/household.h"
#include "desktop/commands/imports.h"
#include "desktop/commands/exports.h"
#include "desktop/commands/reports.h"
#include "desktop/commands/erase.h"
#include "desktop/commands/file_imports.h"
#include "desktop/commands/connections.h"
#include "desktop/commands/holdings.h"
#include "desktop/commands/calculators.h"
#include "desktop/commands/tax_business.h"
#include "desktop/commands/progress.h"
#include "desktop/commands/debts_goals.h"
#include "desktop/commands/plans.h"
#include "desktop/commands/vault.h"
#include "desktop/commands/backup_commands.h"
#include "desktop/commands/bank_commands.h"
#include "desktop/commands/folders.h"
#include "desktop/commands/inbox.h"
#include "desktop/commands/plan_check.h"
#include "desktop/commands/estate.h"
#include "desktop/commands/plan_runs.h"
#include "desktop/commands/plan_previews.h"
#include "desktop/commands/scanners.h"
#include "desktop/commands/watch.h"
#include "desktop/commands/model_commands.h"
#include "desktop/commands/whatif_commands.h"

namespace vantry_desktop_lib {
namespace {

// The signature of a handler that takes no named arguments. Its address goes into the
// CommandHandler for app_info, so it lives at namespace scope, where it stays valid after the
// registering function has returned.
constexpr HandlerSignature kNoArguments{HandlerForm::synchronous, {}};

}  // namespace

CommandHandlers program_command_handlers() {
  CommandHandlers handlers;
  // Registered without the frame templates the other groups use, so the function pointer and the
  // signature are spelled out here and must be kept in step with app_info by hand.
  handlers.add("app_info", CommandHandler{&app_info, false, &kNoArguments});
  // From here on each call fills the same local set. For example, add_scanner_commands further
  // down is what makes list_scanners and scan_with_scanner answerable.
  add_ledger_commands(handlers);
  add_category_commands(handlers);
  add_spending_commands(handlers);
  add_accounts_commands(handlers);
  add_ai_commands(handlers);
  add_ask_commands(handlers);
  add_period_commands(handlers);
  add_library_commands(handlers);
  add_update_commands(handlers);
  add_service_commands(handlers);
  add_net_worth_commands(handlers);
  add_budget_commands(handlers);
  add_log_commands(handlers);
  add_logo_commands(handlers);
  add_household_commands(handlers);
  add_budget_plan_commands(handlers);
  add_recap_commands(handlers);
  add_import_commands(handlers);
  add_export_commands(handlers);
  add_report_commands(handlers);
  add_setup_commands(handlers);
  add_erase_commands(handlers);
  add_file_import_commands(handlers);
  add_connections_commands(handlers);
  add_holdings_commands(handlers);
  add_calculator_commands(handlers);
  add_tax_business_commands(handlers);
  add_progress_commands(handlers);
  add_debts_goals_commands(handlers);
  add_plan_commands(handlers);
  add_vault_commands(handlers);
  add_backup_commands(handlers);
  add_inbox_commands(handlers);
  add_folder_commands(handlers);
  add_plan_check_commands(handlers);
  add_estate_commands(handlers);
  add_plan_run_commands(handlers);
  add_plan_preview_commands(handlers);
  add_scanner_commands(handlers);
  add_watch_commands(handlers);
  add_bank_commands(handlers);
  add_whatif_commands(handlers);
  add_model_commands(handlers);
  add_assistant_commands(handlers);
  // Returned by value, so the caller owns the finished set and a second call builds a separate
  // one.
  return handlers;
}

}  // namespace vantry_desktop_lib
