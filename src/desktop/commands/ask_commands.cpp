/*
 * Connects five page commands to the App. Each body passes a lambda to frame::with_app, which runs
 * it on the registered App under its lock, and returns what the App answered unchanged, error text
 * included. add_ask_commands ties each body to its command name and to the JSON keys its
 * parameters are read from.
 */
#include "desktop/commands/ask_commands.h"

#include <expected>
#include <string>
#include <vector>

#include "desktop/commands/frame.h"
#include "fin_app/assistant/ask.h"
#include "fin_app/assistant/chat.h"
#include "fin_app/assistant/chat_json.h"
#include "fin_app/plan/plan_check_json.h"

namespace vantry_desktop_lib {
namespace {

std::expected<fin_app::AskReply, std::string> ask(AppHandle& app, std::string question) {
  return frame::with_app(app, [&](fin_app::App& a) { return a.ask(question); });
}

std::expected<std::vector<fin_app::CategorySuggestion>, std::string> suggest_categories(
    AppHandle& app) {
  return frame::with_app(app, [](fin_app::App& a) { return a.suggest_categories(); });
}

// Without std::expected in its result there is no refusal to pass on; a missing App still
// surfaces, as the failure text of the blocking task.
fin_app::Explanation explain_result(AppHandle& app, fin_app::ExplainFacts facts) {
  return frame::with_app(app, [&](fin_app::App& a) { return a.explain_result(facts); });
}

std::expected<std::vector<fin_app::AssumptionSuggestion>, std::string> suggest_assumptions(
    AppHandle& app) {
  return frame::with_app(app, [](fin_app::App& a) { return a.suggest_assumptions(); });
}

std::expected<fin_app::ValueEstimate, std::string> estimate_value(AppHandle& app, std::string kind,
                                                                  std::string description) {
  return frame::with_app(app, [&](fin_app::App& a) { return a.estimate_value(kind, description); });
}

}  // namespace

void add_ask_commands(CommandHandlers& handlers) {
  handlers.add("ask", frame::locked_body_command<&ask, "question">());
  handlers.add("suggest_categories", frame::locked_body_command<&suggest_categories>());
  handlers.add("explain_result", frame::locked_body_command<&explain_result, "facts">());
  handlers.add("suggest_assumptions", frame::locked_body_command<&suggest_assumptions>());
  // Keys fill the parameters after the handle by position. Both are strings here, so swapped keys
  // would still compile and exchange the two values.
  handlers.add("estimate_value",
               frame::locked_body_command<&estimate_value, "kind", "description">());
}

}  // namespace vantry_desktop_lib
