#pragma once

#include "desktop/commands/dispatch.h"

namespace vantry_desktop_lib {

// The commands that write the lines of a date range into the Exports folder.
void add_export_commands(CommandHandlers& handlers);

}  // namespace vantry_desktop_lib
