#pragma once

#include "desktop/commands/dispatch.h"

namespace vantry_desktop_lib {

// The calculators of the planning pages: each works on the figures the page sends alone, with
// no state, no lock and nothing stored.
void add_calculator_commands(CommandHandlers& handlers);

}  // namespace vantry_desktop_lib
