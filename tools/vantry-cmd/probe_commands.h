#pragma once

#include "desktop/commands/dispatch.h"

// The test build of vantry-cmd answers these instead of the program's commands: one command of
// each asynchronous form, so the runner's waiting, its event lines and the frame's answers are
// seen end to end. They stand on names of the command table only because the handler table
// takes no other names; the program never registers them.
namespace vantry_cmd_probe {

[[nodiscard]] vantry_desktop_lib::CommandHandlers probe_command_handlers();

}  // namespace vantry_cmd_probe

using vantry_cmd_probe::probe_command_handlers;
