/*
 * Binds the household command names to bodies that each work on the shared App. Most bodies make a
 * single App call through frame::with_app, and the App's error text goes back unchanged in
 * std::expected. Two bodies do without with_app: the folder picker never takes the App, and the
 * sync command takes the lock itself because its pass has to release and retake it.
 * add_household_commands ties each body to a command name, to its JSON keys and to one of three
 * wrappers, which decide how the body is run.
 */
#include "desktop/commands/household.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desktop/background.h"
#include "desktop/commands/frame.h"
#include "desktop/dialogs.h"
#include "desktop/household_sync.h"
#include "fin_app/budgets/owner_budgets_json.h"
#include "fin_app/sync/household_sync.h"
#include "fin_app/sync/household_sync_json.h"
#include "fin_app/sync/sync_conflicts.h"
#include "fin_app/sync/sync_reports.h"
#include "fin_app/sync/sync_reports_json.h"
#include "fin_core/text.h"

namespace vantry_desktop_lib {
namespace {

// The user's home folder (HOME, else USERPROFILE); none when neither is set.
std::optional<std::filesystem::path> home_folder() {
  const char* home = std::getenv("HOME");
  // An empty HOME counts as unset, so USERPROFILE is tried next; the same test on it then gives
  // nullopt.
  if (home == nullptr || *home == '\0') home = std::getenv("USERPROFILE");
  if (home == nullptr || *home == '\0') return std::nullopt;
  return std::filesystem::path(home);
}

// Each body finds the App through the handle, locks it for its one call and gives back what
// the call gave; the frame has read the arguments before and answers after the unlock.

std::expected<void, std::string> set_owner_budget(AppHandle& app, std::string owner,
                                                  std::string category,
                                                  std::optional<std::int64_t> monthly_cents) {
  // monthly_cents stays optional all the way: no value removes the budget, while 0 is a budget of
  // zero that is kept.
  return frame::with_app(
      app, [&](fin_app::App& a) { return a.set_owner_budget(owner, category, monthly_cents); });
}

std::expected<fin_app::MineYoursOurs, std::string> mine_yours_ours(AppHandle& app, std::string from,
                                                                   std::string to) {
  // The dates pass as text, and the App judges them: a from later than to comes back as an error,
  // not as an empty view.
  return frame::with_app(app, [&](fin_app::App& a) { return a.mine_yours_ours(from, to); });
}

std::expected<std::vector<fin_db::sync_apply::SyncConflict>, std::string> household_conflicts(
    AppHandle& app) {
  return frame::with_app(app, [&](fin_app::App& a) { return a.household_conflicts(); });
}

std::expected<void, std::string> settle_household_conflict(AppHandle& app, std::int64_t id,
                                                           bool use_lost) {
  // With use_lost true the lost value is written into the record and the conflict leaves the list,
  // so the same id a second time gives an error.
  return frame::with_app(
      app, [&](fin_app::App& a) { return a.settle_household_conflict(id, use_lost); });
}

std::expected<void, std::string> set_txn_private(AppHandle& app, std::int64_t id, bool is_private) {
  return frame::with_app(app, [&](fin_app::App& a) { return a.set_txn_private(id, is_private); });
}

std::expected<void, std::string> set_account_visibility(AppHandle& app, std::int64_t account_id,
                                                        std::string visibility) {
  // The App may refuse: an account that came from the partner keeps the visibility the partner
  // chose.
  return frame::with_app(
      app, [&](fin_app::App& a) { return a.set_account_visibility(account_id, visibility); });
}

// Membership: start, invite and join take today's local date under the lock.

std::expected<fin_app::HouseholdInvite, std::string> start_household(AppHandle& app,
                                                                     std::string folder) {
  // The second lambda parameter is what makes with_app supply the date; a lambda with the App
  // alone gets none.
  return frame::with_app(
      app, [&](fin_app::App& a, fin_core::Day today) { return a.start_household(folder, today); });
}

std::expected<fin_app::HouseholdInvite, std::string> new_household_invite(AppHandle& app) {
  return frame::with_app(
      app, [&](fin_app::App& a, fin_core::Day today) { return a.new_household_invite(today); });
}

std::expected<fin_app::HouseholdJoined, std::string> join_household(AppHandle& app,
                                                                    std::string folder,
                                                                    std::string code) {
  return frame::with_app(app, [&](fin_app::App& a, fin_core::Day today) {
    return a.join_household(folder, code, today);
  });
}

std::expected<std::vector<fin_app::PendingPartner>, std::string> household_pending(AppHandle& app) {
  return frame::with_app(app, [&](fin_app::App& a) { return a.household_pending(); });
}

std::expected<void, std::string> accept_household_partner(AppHandle& app, std::string device) {
  return frame::with_app(app, [&](fin_app::App& a) { return a.accept_household_partner(device); });
}

std::expected<fin_app::HouseholdStatus, std::string> household_status(AppHandle& app) {
  return frame::with_app(app, [&](fin_app::App& a) { return a.household_status(); });
}

std::expected<void, std::string> remove_household_partner(AppHandle& app, std::string device) {
  return frame::with_app(app, [&](fin_app::App& a) { return a.remove_household_partner(device); });
}

std::expected<void, std::string> leave_household(AppHandle& app) {
  return frame::with_app(app, [&](fin_app::App& a) { return a.leave_household(); });
}

// The picker waits on the command's task; nothing is locked or stored.
std::expected<std::optional<std::string>, std::string> choose_household_folder(AppHandle& app) {
  auto picked = app.dialogs().pick_folder(
      {"Choose a folder your partner's computer can see too", home_folder()});
  // The outer result is a dialog that failed, and it has to be checked first, since the next line
  // reads the value inside.
  if (!picked) return std::unexpected(std::move(picked).error());
  // Cancelling is a success without a value, so the page gets null and no error.
  if (!*picked) return std::optional<std::string>();
  // The reply is JSON and needs valid UTF-8, while a Linux path may hold any bytes.
  return std::optional<std::string>(fin_core::text::to_valid_utf8((*picked)->string()));
}

// The clock is read once the lock is held, so the pass is stamped when it starts. Between its
// files the pass lets the App go for a moment, so that the window answers while it runs.
std::expected<std::optional<fin_app::SyncRunReport>, std::string> household_sync_now(
    AppHandle& app) {
  fin_app::SharedApp& shared = frame::managed_app(app);
  // The guard sits in an optional so that the pass can empty it between files and fill it again.
  // This function still owns it, so a lock held at the return is released here.
  std::optional<fin_app::SharedApp::Guard> guard(shared.lock());
  const auto now = unix_millis(std::chrono::system_clock::now());
  // Outside a household the result is an empty optional, which the page sees as null; a pass that
  // ran gives its report.
  return household_sync::sync_letting_go(shared, guard, static_cast<std::uint64_t>(now));
}

}  // namespace

// The strings after a body are its JSON keys, in the order of its parameters after the AppHandle.
// Changing a signature means changing its keys here too: swapping "from" and "to" would still
// compile, as both are strings, and turn the range around.
void add_household_commands(CommandHandlers& handlers) {
  using frame::handle_command;

  handlers.add("set_owner_budget",
               handle_command<&set_owner_budget, "owner", "category", "monthlyCents">());
  handlers.add("mine_yours_ours", handle_command<&mine_yours_ours, "from", "to">());
  handlers.add("household_conflicts", handle_command<&household_conflicts>());
  handlers.add("settle_household_conflict",
               handle_command<&settle_household_conflict, "id", "useLost">());
  // The key differs from the parameter is_private because private is a C++ keyword and can't name
  // a parameter.
  handlers.add("set_txn_private", handle_command<&set_txn_private, "id", "private">());
  handlers.add("set_account_visibility",
               handle_command<&set_account_visibility, "accountId", "visibility">());
  handlers.add("start_household", handle_command<&start_household, "folder">());
  handlers.add("new_household_invite", handle_command<&new_household_invite>());
  handlers.add("join_household", handle_command<&join_household, "folder", "code">());
  handlers.add("household_pending", handle_command<&household_pending>());
  handlers.add("accept_household_partner", handle_command<&accept_household_partner, "device">());
  handlers.add("household_status", handle_command<&household_status>());
  handlers.add("remove_household_partner", handle_command<&remove_household_partner, "device">());
  handlers.add("leave_household", handle_command<&leave_household>());
  // The picker stays open as long as the user likes, so it runs as a task of its own.
  handlers.add("choose_household_folder", frame::task_command<&choose_household_folder>());
  // A pass reads and merges files and can take long, so it runs on the blocking pool, where the
  // window's other commands can get in between.
  handlers.add("household_sync_now", frame::locked_body_command<&household_sync_now>());
}

}  // namespace vantry_desktop_lib
