#pragma once

#include "desktop/commands/dispatch.h"

namespace vantry_desktop_lib {

// The commands that import named statement files, CSV files with picked columns and whole
// folders, and the preview the column-picking screen shows.
void add_file_import_commands(CommandHandlers& handlers);

}  // namespace vantry_desktop_lib
