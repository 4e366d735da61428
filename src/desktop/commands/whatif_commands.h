#pragma once

#include "desktop/commands/dispatch.h"

namespace vantry_desktop_lib {

// The plain-English what-if (parsed and prepared under the App lock, its two plans run on the
// blocking pool after the lock is released), keeping a what-if's changes in the plan in view,
// and saving them as a scenario.
void add_whatif_commands(CommandHandlers& handlers);

}  // namespace vantry_desktop_lib
