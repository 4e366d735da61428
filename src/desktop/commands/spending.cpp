/*
 * Binds two read-outs of the books to App methods, with their dates taken from the payload keys
 * named here.
 */
#include "desktop/commands/spending.h"

#include "desktop/commands/frame.h"
#include "fin_app/books/spending_json.h"

namespace vantry_desktop_lib {

void add_spending_commands(CommandHandlers& handlers) {
  using fin_app::App;
  using frame::app_command;

  handlers.add("recurring", app_command<&App::recurring, "from", "to">());
  handlers.add("spending_pace", app_command<&App::spending_pace, "today">());
}

}  // namespace vantry_desktop_lib
