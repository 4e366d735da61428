#pragma once

#include "desktop/commands/app_handle.h"
#include "desktop/commands/command_message.h"

namespace vantry_desktop_lib {

// The build facts the page shows in its About box: {"build", "commit", "mode", "name",
// "version"} in that order, the version from the application handle. It cannot fail.
void app_info(AppHandle& app, CommandMessage message);

}  // namespace vantry_desktop_lib
