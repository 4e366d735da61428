#pragma once

#include "desktop/commands/dispatch.h"

namespace vantry_desktop_lib {

// Investment holdings and their checkup, the option grants and the plan file.
void add_holdings_commands(CommandHandlers& handlers);

}  // namespace vantry_desktop_lib
