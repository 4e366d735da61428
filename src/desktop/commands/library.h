#pragma once

#include "desktop/commands/dispatch.h"

namespace vantry_desktop_lib {

// The commands of the library folder and the filing log.
void add_library_commands(CommandHandlers& handlers);

}  // namespace vantry_desktop_lib
