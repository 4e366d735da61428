#pragma once

#include "desktop/commands/dispatch.h"

namespace vantry_desktop_lib {

// Budget kinds and groups, the budget plan and the budget grid.
void add_budget_plan_commands(CommandHandlers& handlers);

}  // namespace vantry_desktop_lib
