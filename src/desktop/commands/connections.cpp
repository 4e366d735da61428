/*
 * Registers the connections page, answered by a method of the App, and the desktop notice,
 * answered by a free function that needs only the application handle and passes the notifier's
 * result back as its own.
 */
#include "desktop/commands/connections.h"

#include "desktop/commands/app_handle.h"
#include "desktop/commands/frame.h"
#include "fin_app/home/connections.h"

namespace vantry_desktop_lib {

std::string_view heads_up_text(std::uint32_t count) {
  // Both sentences are string literals, so the returned view stays valid after the call.
  return count == 1 ? "Your plan has a new heads-up. Open Vantry to see it."
                    : "Your plan has new heads-ups. Open Vantry to see them.";
}

std::expected<void, std::string> os_notify(AppHandle& app, std::uint32_t count) {
  return app.notifications().show("Vantry", heads_up_text(count));
}

void add_connections_commands(CommandHandlers& handlers) {
  using fin_app::App;
  using frame::app_command;
  using frame::handle_command;

  handlers.add("connections", app_command<&App::connections>());
  // The application handle only: a notice goes out even while the App is busy.
  handlers.add("os_notify", handle_command<&os_notify, "count">());
}

}  // namespace vantry_desktop_lib
