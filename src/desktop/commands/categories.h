#pragma once

#include "desktop/commands/dispatch.h"

namespace vantry_desktop_lib {

// The commands of the Categories page and of the needs-and-wants view.
void add_category_commands(CommandHandlers& handlers);

}  // namespace vantry_desktop_lib
