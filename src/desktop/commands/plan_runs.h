#pragma once

#include "desktop/commands/dispatch.h"

namespace vantry_desktop_lib {

// The plan run, the simulated futures, the stress scenarios, the safe spending and the six
// explorers of the plan in view, and the plan run of a household the page has not saved:
// snapshot commands that copy the plan input out under the App
// lock and simulate on the blocking pool without it. Also the quick plan from a few figures,
// which reads nothing stored.
void add_plan_run_commands(CommandHandlers& handlers);

}  // namespace vantry_desktop_lib
