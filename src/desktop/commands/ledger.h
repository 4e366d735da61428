#pragma once

#include "desktop/commands/dispatch.h"

namespace vantry_desktop_lib {

// The commands of the ledger: categorising, history and undo, saved views, watch lists and
// cancel marks, the personal and business sides with their totals, owners, the trash, splits
// smart rules, the transaction lists with hand entry, and merchant look-alikes.
void add_ledger_commands(CommandHandlers& handlers);

}  // namespace vantry_desktop_lib
