#pragma once

#include "desktop/commands/dispatch.h"

namespace vantry_desktop_lib {

// The account list, the balance sheet and the edits of single accounts, with the hand entry of
// accounts, debts and holdings.
void add_accounts_commands(CommandHandlers& handlers);

}  // namespace vantry_desktop_lib
