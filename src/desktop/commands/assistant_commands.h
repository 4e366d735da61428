#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "desktop/assistants.h"
#include "desktop/commands/dispatch.h"
#include "fin_app/assistant/ask_changes.h"

namespace vantry_desktop_lib {

class AppHandle;

// How many stored proposals still wait for a decision: the count, not the list.
[[nodiscard]] std::expected<std::uint64_t, std::string> pending_suggestion_count(AppHandle& app);

// The assistants page: each reads or changes under the App lock, then adds the Claude Desktop
// setup part after unlocking.
[[nodiscard]] std::expected<assistants::AssistantsPage, std::string> assistants_page(
    AppHandle& app);
[[nodiscard]] std::expected<assistants::AssistantsPage, std::string> set_assistant_access(
    AppHandle& app, bool on);
[[nodiscard]] std::expected<assistants::AssistantsPage, std::string> set_assistant_suggestions(
    AppHandle& app, bool on);
// Approves (carrying the change out) or declines one suggestion; its refusal builds no page.
[[nodiscard]] std::expected<assistants::AssistantsPage, std::string> decide_suggestion(
    AppHandle& app, std::string_view id, bool approve);
[[nodiscard]] std::expected<assistants::AssistantsPage, std::string> clear_assistant_log(
    AppHandle& app);
// Adds this program to Claude Desktop's settings file (no App lock meanwhile), then the page.
[[nodiscard]] std::expected<assistants::AssistantsPage, std::string> add_to_claude_desktop(
    AppHandle& app);

// Ask's change request: null, without asking the App, for a question that asks for no change;
// else the batch filed, or null when nothing was.
[[nodiscard]] std::expected<std::optional<fin_app::AskBatch>, std::string> ask_changes(
    AppHandle& app, std::string question);

// The assistants' proposals, their log and access switch, and Claude Desktop.
void add_assistant_commands(CommandHandlers& handlers);

}  // namespace vantry_desktop_lib
