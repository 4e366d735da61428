#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "desktop/commands/dispatch.h"

namespace vantry_desktop_lib {

// The watched folders, the receipt folder, and the choosers and system folders they start from.
void add_watch_commands(CommandHandlers& handlers);

// The user's Downloads folder as the system names it (XDG), when there is one.
[[nodiscard]] std::optional<std::filesystem::path> system_downloads_folder();
// The folder's path as text when it is an existing folder, else none.
[[nodiscard]] std::optional<std::string> existing_folder_text(
    const std::optional<std::filesystem::path>& folder);

}  // namespace vantry_desktop_lib
