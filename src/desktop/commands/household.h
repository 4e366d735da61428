#pragma once

#include "desktop/commands/dispatch.h"

namespace vantry_desktop_lib {

// The household commands whose operations are there: the owners' budgets, the mine-yours-ours
// view, settling a conflict that household sync left, and what the partner sees of an account
// or a line.
void add_household_commands(CommandHandlers& handlers);

}  // namespace vantry_desktop_lib
