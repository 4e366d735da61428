#include "desktop/commands/assistant_commands.h"

#include "desktop/commands/app_handle.h"
#include "desktop/commands/frame.h"
#include "fin_app/assistant/mcp_suggest.h"

namespace vantry_desktop_lib {

std::expected<std::uint64_t, std::string> pending_suggestion_count(AppHandle& app) {
  auto pending =
      frame::with_app(app, [](fin_app::App& books) { return books.pending_suggestions(); });
  if (!pending) return std::unexpected(std::move(pending.error()));
  return static_cast<std::uint64_t>(pending->size());
}

void add_assistant_commands(CommandHandlers& handlers) {
  handlers.add("pending_suggestions", frame::handle_command<&pending_suggestion_count>());
}

}  // namespace vantry_desktop_lib
