#pragma once

#include "desktop/commands/dispatch.h"

namespace vantry_desktop_lib {

// Monthly budgets, their rollover marks and status, and the budget fill.
void add_budget_commands(CommandHandlers& handlers);

}  // namespace vantry_desktop_lib
