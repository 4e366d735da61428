#pragma once

#include "desktop/commands/dispatch.h"

namespace vantry_desktop_lib {

// Ask over the books, category suggestions, explanations of plan results, assumption
// suggestions and asset value estimates. Each body runs on the blocking pool and holds the App
// lock for its whole App call, the model's answer included.
void add_ask_commands(CommandHandlers& handlers);

}  // namespace vantry_desktop_lib
