#pragma once

#include "desktop/commands/dispatch.h"

namespace vantry_desktop_lib {

// Erasing all data behind its confirmation and linked-bank guards.
void add_erase_commands(CommandHandlers& handlers);

}  // namespace vantry_desktop_lib
