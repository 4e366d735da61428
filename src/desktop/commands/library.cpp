/*
 * Binds four command names to App members that read or change the library folder and the filing
 * log; only setting the folder takes an argument.
 */
#include "desktop/commands/library.h"

#include "desktop/commands/frame.h"
#include "fin_app/filing/filing_json.h"

namespace vantry_desktop_lib {

void add_library_commands(CommandHandlers& handlers) {
  using fin_app::App;
  using frame::app_command;

  handlers.add("library_folder", app_command<&App::library_folder_text>());
  handlers.add("set_library_folder", app_command<&App::set_library_folder, "path">());
  handlers.add("filing_log", app_command<&App::filing_log>());
  handlers.add("clear_filing_log", app_command<&App::clear_filing_log>());
}

}  // namespace vantry_desktop_lib
