#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "desktop/commands/dispatch.h"
#include "fin_app/assistant/ask_changes.h"

namespace vantry_desktop_lib {

class AppHandle;

// How many stored proposals still wait for a decision: the count, not the list.
[[nodiscard]] std::expected<std::uint64_t, std::string> pending_suggestion_count(AppHandle& app);

// Ask's change request: null, without asking the App, for a question that asks for no change;
// else the batch filed, or null when nothing was.
[[nodiscard]] std::expected<std::optional<fin_app::AskBatch>, std::string> ask_changes(
    AppHandle& app, std::string question);

// The assistants' proposals.
void add_assistant_commands(CommandHandlers& handlers);

}  // namespace vantry_desktop_lib
