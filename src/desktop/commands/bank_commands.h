#pragma once

#include "desktop/commands/dispatch.h"

namespace vantry_desktop_lib {

// Bank connections: the linked items.
void add_bank_commands(CommandHandlers& handlers);

}  // namespace vantry_desktop_lib
