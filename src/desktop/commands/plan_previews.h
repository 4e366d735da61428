#pragma once

#include "desktop/commands/dispatch.h"

namespace vantry_desktop_lib {

// The retire-when search, the glide-path and tax-law previews, and the plan run of a household
// the page has not saved. Snapshot commands: the household (and whether one is saved) is copied
// under the App lock, the simulations run on the blocking pool without it; nothing is stored.
void add_plan_preview_commands(CommandHandlers& handlers);

}  // namespace vantry_desktop_lib
