#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "desktop/commands/dispatch.h"

namespace vantry_desktop_lib {

class AppHandle;

// "Your plan has a new heads-up. Open Vantry to see it." for exactly one, the plural sentence
// for any other count.
[[nodiscard]] std::string_view heads_up_text(std::uint32_t count);

// One desktop notice titled "Vantry" through the handle's notifications; the count only picks
// the sentence. The App is never touched.
[[nodiscard]] std::expected<void, std::string> os_notify(AppHandle& app, std::uint32_t count);

// The connections page and the desktop notice.
void add_connections_commands(CommandHandlers& handlers);

}  // namespace vantry_desktop_lib
