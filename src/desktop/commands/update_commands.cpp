#include "desktop/commands/update_commands.h"

#include "desktop/commands/frame.h"
#include "desktop/update_install.h"
#include "desktop/updates.h"

namespace vantry_desktop_lib {

namespace {

std::expected<updates::UpdateSettings, std::string> settings(AppHandle& app) {
  return updates::update_settings(app);
}

updates::CheckOutcome manual_check(AppHandle& app) {
  return updates::check_for_update_command(app);
}

std::expected<void, std::string> install(AppHandle& app) { return updates::install_update(app); }

}  // namespace

void add_update_commands(CommandHandlers& handlers) {
  using frame::handle_command;
  using frame::task_command;

  handlers.add("update_settings", handle_command<&settings>());
  handlers.add("set_update_auto_check", handle_command<&updates::set_update_auto_check, "on">());
  handlers.add("pending_update", handle_command<&updates::pending_update>());
  // Waits for the update server on the runtime, never holding the App.
  handlers.add("check_for_update", task_command<&manual_check>());
  // Downloads on the runtime, never holding the App.
  handlers.add("install_update", task_command<&install>());
}

}  // namespace vantry_desktop_lib
