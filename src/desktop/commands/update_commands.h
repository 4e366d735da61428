#pragma once

#include "desktop/commands/dispatch.h"

namespace vantry_desktop_lib {

// The update settings, the pending update and the manual update check.
void add_update_commands(CommandHandlers& handlers);

}  // namespace vantry_desktop_lib
