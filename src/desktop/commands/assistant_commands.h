#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "desktop/commands/dispatch.h"

namespace vantry_desktop_lib {

class AppHandle;

// How many stored proposals still wait for a decision: the count, not the list.
[[nodiscard]] std::expected<std::uint64_t, std::string> pending_suggestion_count(AppHandle& app);

// The assistants' proposals.
void add_assistant_commands(CommandHandlers& handlers);

}  // namespace vantry_desktop_lib
