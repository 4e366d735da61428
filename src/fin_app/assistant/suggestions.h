#pragma once

// Filing and approving the assistants' proposals, the log of their tool calls and the access
// switch are App members (app.h); what is here is shared with set-up and the tests.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "fin_app/assistant/whatif_change.h"
#include "fin_core/days.h"

namespace fin_app {
class App;
class WhatIfParser;
class ChangeApplier;
struct Household;
}  // namespace fin_app

namespace fin_app::assistant {

// How many tool calls the log keeps, and how many characters of a tool's name.
inline constexpr std::size_t kKeptLogEntries = 50;
inline constexpr std::size_t kLoggedToolChars = 64;
// How many proposals the assistants page shows.
inline constexpr std::size_t kPageProposals = 40;

// The plan changes a scenario proposal's question makes of the household, each with its
// sentence. No parser, or a question it does not understand, gives no changes; a change that
// does not apply gives its message.
struct QuestionChanges {
  std::vector<Change> changes;
  std::vector<std::string> descriptions;
};
[[nodiscard]] std::expected<QuestionChanges, std::string> question_changes(
    const WhatIfParser* parser, const ChangeApplier* applier, const Household& household,
    std::string_view question, fin_core::Day today);

// The connections page's read of the access switch.
void install_connection_source(App& app);

}  // namespace fin_app::assistant
