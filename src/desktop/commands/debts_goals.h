#pragma once

#include "desktop/commands/dispatch.h"

namespace vantry_desktop_lib {

// The debts and their payoff, the student loans, the savings goals, where yearly savings go and
// the mortgage offset calculator (which takes no state and no lock).
void add_debts_goals_commands(CommandHandlers& handlers);

}  // namespace vantry_desktop_lib
