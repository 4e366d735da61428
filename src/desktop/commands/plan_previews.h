#pragma once

#include "desktop/commands/dispatch.h"

namespace vantry_desktop_lib {

// The retire-when search and the glide-path and tax-law previews. Snapshot commands: the household
// (and whether one is saved) is copied under the App lock, the simulations run on the blocking
// pool without it; nothing is stored. The unsaved household's plan run is beside run_plan.
void add_plan_preview_commands(CommandHandlers& handlers);

}  // namespace vantry_desktop_lib
