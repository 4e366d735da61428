#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "desktop/commands/dispatch.h"

namespace vantry_desktop_lib {

// The commands of the library folder's Inbox, opening the library in the file manager, the stored
// scanner choice and the desktop's scanning program.
void add_folder_commands(CommandHandlers& handlers);

}  // namespace vantry_desktop_lib
