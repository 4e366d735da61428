#pragma once

#include "desktop/commands/dispatch.h"

namespace vantry_desktop_lib {

// The survivor outlook, the family timeline, the interview's figures from the books, and the
// estate wishes, report and documents.
void add_estate_commands(CommandHandlers& handlers);

}  // namespace vantry_desktop_lib
