#include "desktop/commands/assistant_commands.h"

#include "desktop/commands/app_handle.h"
#include "desktop/commands/frame.h"
#include "fin_app/assistant/ask_changes_json.h"
#include "fin_app/assistant/mcp_suggest.h"
#include "fin_app/assistant/wording.h"

namespace vantry_desktop_lib {

std::expected<std::uint64_t, std::string> pending_suggestion_count(AppHandle& app) {
  auto pending =
      frame::with_app(app, [](fin_app::App& books) { return books.pending_suggestions(); });
  if (!pending) return std::unexpected(std::move(pending.error()));
  return static_cast<std::uint64_t>(pending->size());
}

std::expected<std::optional<fin_app::AskBatch>, std::string> ask_changes(AppHandle& app,
                                                                         std::string question) {
  // The change test is made under the lock, as the whole request is.
  return frame::with_app(
      app,
      [&](fin_app::App& books) -> std::expected<std::optional<fin_app::AskBatch>, std::string> {
        if (!fin_app::is_change_request(question)) return std::nullopt;
        return books.ask_changes(question);
      });
}

void add_assistant_commands(CommandHandlers& handlers) {
  handlers.add("pending_suggestions", frame::handle_command<&pending_suggestion_count>());
  handlers.add("ask_changes", frame::locked_body_command<&ask_changes, "question">());
  handlers.add("decide_ask_batch",
               frame::app_command<&fin_app::App::decide_ask_batch, "batch", "approve">());
}

}  // namespace vantry_desktop_lib
