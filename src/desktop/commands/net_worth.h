#pragma once

#include "desktop/commands/dispatch.h"

namespace vantry_desktop_lib {

// The net worth history and the months of net worth entered by hand or pasted in.
void add_net_worth_commands(CommandHandlers& handlers);

}  // namespace vantry_desktop_lib
