#pragma once

#include "desktop/commands/dispatch.h"

namespace vantry_desktop_lib {

// The household plan record and the saved plans: the household of the plan in view, its picks,
// glide path and tax-law rows; the list of plans, the active plan, single items across the
// plans, and the plan cards with their success rates; saved scenarios, making one the base with
// its undo, and their comparison.
void add_plan_commands(CommandHandlers& handlers);

}  // namespace vantry_desktop_lib
