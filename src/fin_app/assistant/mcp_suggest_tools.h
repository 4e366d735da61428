#pragma once

// The suggestion tools of the MCP server: six that file a proposal for the person to approve in
// the window, and one that lists the recent proposals. Filing goes through the switch and the
// limit on waiting proposals before the App's own checks; nothing is changed in the books here.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "fin_app/assistant/mcp_suggest.h"
#include "fin_json/value.h"

namespace fin_app {
class App;
}

namespace fin_app::mcp_suggest {

// How many proposals may wait at once, and how many the suggestions tool lists.
inline constexpr std::size_t kMostPendingProposals = 25;
inline constexpr std::size_t kListedProposals = 20;

inline constexpr std::string_view kSuggestionsOffMessage =
    "Suggesting changes is off in Vantry. The person can turn on \"Let assistants suggest "
    "changes\" in Vantry's Settings, Assistants.";

// The seven definitions in listing order, each with its own annotations.
[[nodiscard]] fin_json::Value tool_list();

// Runs the suggestion tool of that exact name: none when the name is not one of them, else the
// reply value or the message of the refusal.
[[nodiscard]] std::optional<std::expected<fin_json::Value, std::string>> file_proposal(
    App& app, std::string_view name, const fin_json::Value& arguments);

// The gate in front of filing: the switch, then the limit on waiting proposals (tested on a read
// made just before the store, so two processes filing at once may both pass it), then
// App::add_suggestion without a batch. Gives the stored proposal or the message; a refusal
// stores nothing.
[[nodiscard]] std::expected<Proposal, std::string> require_suggestions_on(App& app,
                                                                          ProposedChange change,
                                                                          std::string_view reason);

}  // namespace fin_app::mcp_suggest
