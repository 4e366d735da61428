#pragma once

#include "desktop/commands/dispatch.h"

namespace vantry_desktop_lib {

// The commands that bring statement files into the books.
void add_import_commands(CommandHandlers& handlers);

}  // namespace vantry_desktop_lib
