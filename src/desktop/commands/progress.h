#pragma once

#include "desktop/commands/dispatch.h"

namespace vantry_desktop_lib {

// Savings progress and its journal, plan versus actual, and the portfolio's yearly returns.
void add_progress_commands(CommandHandlers& handlers);

}  // namespace vantry_desktop_lib
