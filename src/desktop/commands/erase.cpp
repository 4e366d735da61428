/*
 * Registers the command that erases all data, passing the page's confirm argument to the App's own
 * operation.
 */
#include "desktop/commands/erase.h"

#include "desktop/commands/frame.h"
#include "fin_app/app.h"

namespace vantry_desktop_lib {

void add_erase_commands(CommandHandlers& handlers) {
  using fin_app::App;
  using frame::app_command;

  handlers.add("erase_all_data", app_command<&App::erase_all_data, "confirm">());
}

}  // namespace vantry_desktop_lib
