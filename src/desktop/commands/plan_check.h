#pragma once

#include "desktop/commands/dispatch.h"

namespace vantry_desktop_lib {

// The plan check against the books, plan refinement with its kept values, and the plan summary
// sentence (a snapshot command: its 300 simulated futures run without the App lock).
void add_plan_check_commands(CommandHandlers& handlers);

}  // namespace vantry_desktop_lib
