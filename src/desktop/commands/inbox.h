#pragma once

#include "desktop/commands/dispatch.h"

namespace vantry_desktop_lib {

// The commands that file what the user adds, scans with the camera or puts into the Inbox.
void add_inbox_commands(CommandHandlers& handlers);

}  // namespace vantry_desktop_lib
