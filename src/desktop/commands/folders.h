#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "desktop/commands/dispatch.h"

namespace vantry_desktop_lib {

// Shows a folder or an address in the desktop's file manager (xdg-open, started without a shell
// with the target as its one argument and not waited for). "Couldn't open your browser: {}"
// with the system's error text when it can't be started.
[[nodiscard]] std::expected<void, std::string> open_in_explorer(std::string_view target);

// The commands of the library folder's Inbox, opening the library in the file manager, the stored
// scanner choice and the desktop's scanning program.
void add_folder_commands(CommandHandlers& handlers);

}  // namespace vantry_desktop_lib
