#pragma once

#include "desktop/commands/dispatch.h"

namespace vantry_desktop_lib {

// The page's reports saved into the Exports folder: as a PDF laid out here, or as the page's own
// CSV, HTML or JSON text. Neither touches the books, so neither takes the App lock.
void add_report_commands(CommandHandlers& handlers);

}  // namespace vantry_desktop_lib
