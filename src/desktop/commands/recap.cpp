/*
 * Adds the weekly recap and insight commands to the given handlers, each answered by one App
 * method; only the seen mark takes an argument.
 */
#include "desktop/commands/recap.h"

#include "desktop/commands/frame.h"
#include "fin_app/home/insights.h"
#include "fin_app/home/recap.h"

namespace vantry_desktop_lib {

void add_recap_commands(CommandHandlers& handlers) {
  using fin_app::App;
  using frame::app_command;

  handlers.add("weekly_recap", app_command<&App::weekly_recap>());
  handlers.add("mark_recap_seen", app_command<&App::mark_recap_seen, "weekOf">());
  handlers.add("insights", app_command<&App::insights>());
}

}  // namespace vantry_desktop_lib
