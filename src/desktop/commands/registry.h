#pragma once

#include "desktop/commands/dispatch.h"

namespace vantry_desktop_lib {

// Every command handler of the program, registered under its name of the command table. The
// window program and the headless runner both dispatch through this one set.
[[nodiscard]] CommandHandlers program_command_handlers();

}  // namespace vantry_desktop_lib
