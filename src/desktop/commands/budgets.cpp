/*
 * Registers the commands that set monthly budgets, report on them and fill them in. The two that
 * only report are bound straight to App. The three that change something go through local
 * functions, which lock the shared App, call the method of the same name and drop the Budgets it
 * returns, so the page gets null or an error text.
 */
#include "desktop/commands/budgets.h"

#include "desktop/commands/frame.h"
#include "fin_app/budgets/budgets_json.h"

namespace vantry_desktop_lib {
namespace {

using fin_app::Budgets;
using Changed = std::expected<Budgets, std::string>;

// The changes answer null, never the stored record.
std::expected<void, std::string> nothing_but_errors(Changed changed) {
  // Only the error is moved out. On success the Budgets value is dropped here.
  if (!changed) return std::unexpected(std::move(changed).error());
  return {};
}

// The view borrows from text, so the string must outlive the call that uses it. The callers pass
// their own by-value parameter, which lives until they return.
std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

std::expected<void, std::string> set_budget(fin_app::SharedApp& shared, std::string category,
                                            std::int64_t monthly_cents,
                                            std::optional<std::string> side) {
  // The guard is held until the function returns, so the whole change is made under one lock.
  auto app = shared.lock();
  return nothing_but_errors(app->set_budget(category, monthly_cents, view_of(side)));
}

std::expected<void, std::string> set_budget_rollover(fin_app::SharedApp& shared,
                                                     std::string category, bool on,
                                                     std::optional<std::string> side) {
  auto app = shared.lock();
  return nothing_but_errors(app->set_budget_rollover(category, on, view_of(side)));
}

std::expected<void, std::string> apply_budget_fill(fin_app::SharedApp& shared,
                                                   std::vector<fin_app::BudgetPick> picks,
                                                   bool total, std::optional<std::string> side) {
  auto app = shared.lock();
  return nothing_but_errors(app->apply_budget_fill(picks, total, view_of(side)));
}

}  // namespace

void add_budget_commands(CommandHandlers& handlers) {
  using fin_app::App;
  using frame::app_command;
  using frame::state_command;

  handlers.add("set_budget", state_command<&set_budget, "category", "monthlyCents", "side">());
  handlers.add("set_budget_rollover",
               state_command<&set_budget_rollover, "category", "on", "side">());
  handlers.add("budget_status", app_command<&App::budget_status, "day", "grain", "side">());
  handlers.add("budget_fill", app_command<&App::budget_fill, "day", "months", "side">());
  handlers.add("apply_budget_fill", state_command<&apply_budget_fill, "picks", "total", "side">());
}

}  // namespace vantry_desktop_lib
