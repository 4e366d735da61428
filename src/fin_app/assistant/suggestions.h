#pragma once

// Filing and approving the assistants' proposals, the log of their tool calls and the access
// switch are App members (app.h); what is here is shared with set-up and the tests.

#include <cstddef>

namespace fin_app {
class App;
}  // namespace fin_app

namespace fin_app::assistant {

// How many tool calls the log keeps, and how many characters of a tool's name.
inline constexpr std::size_t kKeptLogEntries = 50;
inline constexpr std::size_t kLoggedToolChars = 64;
// How many proposals the assistants page shows.
inline constexpr std::size_t kPageProposals = 40;

// The connections page's read of the access switch.
void install_connection_source(App& app);

}  // namespace fin_app::assistant
