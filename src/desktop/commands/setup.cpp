/*
 * Ties the checklist, terms and dashboard layout commands straight to App methods, with no logic
 * of its own.
 */
#include "desktop/commands/setup.h"

#include "desktop/commands/frame.h"
#include "fin_app/home/dashboard.h"
#include "fin_app/home/setup.h"
#include "fin_app/home/terms.h"

namespace vantry_desktop_lib {

void add_setup_commands(CommandHandlers& handlers) {
  using fin_app::App;
  using frame::app_command;

  // A name in quotes after the method is the payload key that supplies its argument; commands
  // without one take none.
  handlers.add("setup_progress", app_command<&App::setup_progress>());
  handlers.add("terms_acceptance", app_command<&App::terms_acceptance>());
  handlers.add("accept_terms", app_command<&App::accept_terms, "version">());
  handlers.add("dashboard_layout", app_command<&App::dashboard_layout>());
  handlers.add("save_dashboard_layout", app_command<&App::save_dashboard_layout, "layout">());
}

}  // namespace vantry_desktop_lib
