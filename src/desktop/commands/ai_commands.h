#pragma once

#include <optional>
#include <string>

#include "desktop/commands/dispatch.h"
#include "fin_app/assistant/ai.h"

namespace vantry_desktop_lib {

class AppHandle;

namespace plover_ai {

// What the settings page shows of the cloud assistant: the service's mode ("on", "off", its own
// mode text, or "unreachable" when the health check failed) and the App's current notice.
struct CloudStatus {
  std::string mode;
  std::optional<fin_app::AiNotice> notice;
};

// Reads the notice under the App lock, then asks the registered PloverCloud for the service's
// health without it. Never fails; a missing PloverCloud is a fault of the set-up.
[[nodiscard]] CloudStatus ai_cloud_status(AppHandle& app);

}  // namespace plover_ai

// The assistant's commands.
void add_ai_commands(CommandHandlers& handlers);

}  // namespace vantry_desktop_lib
