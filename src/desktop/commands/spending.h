#pragma once

#include "desktop/commands/dispatch.h"

namespace vantry_desktop_lib {

// The commands of recurring payments and the spending pace.
void add_spending_commands(CommandHandlers& handlers);

}  // namespace vantry_desktop_lib
