#pragma once

#include "desktop/commands/dispatch.h"

namespace vantry_desktop_lib {

// Company logos: on or off, the logos fetched so far and the download of missing ones.
void add_logo_commands(CommandHandlers& handlers);

}  // namespace vantry_desktop_lib
