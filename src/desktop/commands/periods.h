#pragma once

#include "desktop/commands/dispatch.h"

namespace vantry_desktop_lib {

// The forecast and the month close: the check, closing and reopening.
void add_period_commands(CommandHandlers& handlers);

}  // namespace vantry_desktop_lib
