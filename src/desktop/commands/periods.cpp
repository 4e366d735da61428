/*
 * Registers the forecast and month-close commands, each bound straight to an App method with the
 * payload key of its single argument beside it.
 */
#include "desktop/commands/periods.h"

#include "desktop/commands/frame.h"
#include "fin_app/books/forecast.h"
#include "fin_app/books/month_close.h"

namespace vantry_desktop_lib {

void add_period_commands(CommandHandlers& handlers) {
  using fin_app::App;
  using frame::app_command;

  handlers.add("forecast", app_command<&App::forecast, "months">());
  handlers.add("month_close_check", app_command<&App::month_close_check, "month">());
  handlers.add("close_month", app_command<&App::close_month, "month">());
  handlers.add("reopen_month", app_command<&App::reopen_month, "month">());
}

}  // namespace vantry_desktop_lib
