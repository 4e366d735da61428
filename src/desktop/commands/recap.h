#pragma once

#include "desktop/commands/dispatch.h"

namespace vantry_desktop_lib {

// The weekly recap with its seen mark, and the dashboard's insight notes.
void add_recap_commands(CommandHandlers& handlers);

}  // namespace vantry_desktop_lib
