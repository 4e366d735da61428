#pragma once

#include "desktop/commands/dispatch.h"

namespace vantry_desktop_lib {

// The getting-started checklist, the accepted terms and the dashboard layout.
void add_setup_commands(CommandHandlers& handlers);

}  // namespace vantry_desktop_lib
