#include "desktop/commands/bank_commands.h"

#include "desktop/bank/items.h"
#include "desktop/commands/frame.h"

namespace vantry_desktop_lib {

void add_bank_commands(CommandHandlers& handlers) {
  // The stored list as it is; access tokens are never part of it.
  handlers.add("bank_items", frame::state_command<&bank::bank_items>());
}

}  // namespace vantry_desktop_lib
