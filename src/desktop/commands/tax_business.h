#pragma once

#include "desktop/commands/dispatch.h"

namespace vantry_desktop_lib {

// Schedule C, the estimated tax payments, and the books taken into the plan.
void add_tax_business_commands(CommandHandlers& handlers);

}  // namespace vantry_desktop_lib
