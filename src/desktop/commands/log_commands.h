#pragma once

#include "desktop/commands/dispatch.h"

namespace vantry_desktop_lib {

// The page's own log lines, the log folder and the last lines of the log.
void add_log_commands(CommandHandlers& handlers);

}  // namespace vantry_desktop_lib
