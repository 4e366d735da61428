#pragma once

#include "desktop/commands/dispatch.h"

namespace vantry_desktop_lib {

// The feedback form and the Monday notice settings, which talk to the maker's service.
void add_service_commands(CommandHandlers& handlers);

}  // namespace vantry_desktop_lib
