#pragma once

#include "desktop/commands/dispatch.h"

namespace vantry_desktop_lib {

// Schedule C, the estimated tax payments and the quarterly estimate, the withholding check, and
// the books, paystubs and Social Security statements taken into the plan.
void add_tax_business_commands(CommandHandlers& handlers);

}  // namespace vantry_desktop_lib
