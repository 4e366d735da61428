/*
 * Serves the assistants page, the count of waiting suggestions and Ask's change requests. The page
 * commands share one path: a lambda reads or changes the App inside frame::with_app, its outcome
 * goes to page_of, and that builds the reply or passes the error on. A change therefore answers
 * with the page as it stands afterwards, and the caller needs no second request.
 * add_assistant_commands registers the functions, choosing for each the form it runs in.
 */
#include "desktop/commands/assistant_commands.h"

#include "desktop/assistants_json.h"
#include "desktop/commands/app_handle.h"
#include "desktop/commands/frame.h"
#include "fin_app/assistant/ask_changes_json.h"
#include "fin_app/assistant/mcp_suggest.h"
#include "fin_app/assistant/wording.h"

namespace vantry_desktop_lib {

// An empty list counts as 0, but a failed read is returned as its error, so it can't be mistaken
// for nothing waiting.
std::expected<std::uint64_t, std::string> pending_suggestion_count(AppHandle& app) {
  auto pending =
      frame::with_app(app, [](fin_app::App& books) { return books.pending_suggestions(); });
  if (!pending) return std::unexpected(std::move(pending.error()));
  return static_cast<std::uint64_t>(pending->size());
}

namespace {

using fin_app::mcp_suggest::AssistantAccess;

// The argument is complete before this is entered, so with_app has already returned and released
// the App; keep the call outside the lambdas, or the page would be built under the lock.
std::expected<assistants::AssistantsPage, std::string> page_of(
    std::expected<AssistantAccess, std::string> access) {
  if (!access) return std::unexpected(std::move(access.error()));
  return assistants::assistants_page_reply(std::move(*access));
}

}  // namespace

std::expected<assistants::AssistantsPage, std::string> assistants_page(AppHandle& app) {
  return page_of(frame::with_app(app, [](fin_app::App& books) { return books.assistants_page(); }));
}

std::expected<assistants::AssistantsPage, std::string> set_assistant_access(AppHandle& app,
                                                                            bool on) {
  return page_of(
      frame::with_app(app, [on](fin_app::App& books) { return books.set_assistant_access(on); }));
}

std::expected<assistants::AssistantsPage, std::string> set_assistant_suggestions(AppHandle& app,
                                                                                 bool on) {
  // Change and read-back share one locked call, so no other command's change can fall between
  // them. The lambda calls the App's own assistants_page, as the function of that name here would
  // take the lock again. Its return type is spelled out because its two returns differ in type.
  return page_of(frame::with_app(
      app, [on](fin_app::App& books) -> std::expected<AssistantAccess, std::string> {
        if (auto set = fin_app::mcp_suggest::set_suggestions_on(books, on); !set) {
          return std::unexpected(std::move(set.error()));
        }
        return books.assistants_page();
      }));
}

std::expected<assistants::AssistantsPage, std::string> decide_suggestion(AppHandle& app,
                                                                         std::string_view id,
                                                                         bool approve) {
  return page_of(frame::with_app(
      app, [id, approve](fin_app::App& books) -> std::expected<AssistantAccess, std::string> {
        // The id is only a view; that is enough because the lambda runs before with_app returns.
        auto decided = approve ? books.approve_suggestion(id) : books.decline_suggestion(id);
        if (!decided) return std::unexpected(std::move(decided.error()));
        return books.assistants_page();
      }));
}

std::expected<assistants::AssistantsPage, std::string> clear_assistant_log(AppHandle& app) {
  return page_of(
      frame::with_app(app, [](fin_app::App& books) { return books.clear_assistant_log(); }));
}

std::expected<assistants::AssistantsPage, std::string> add_to_claude_desktop(AppHandle& app) {
  // The settings file comes first and a failure there ends the command. If reading the page fails
  // afterwards, the command answers an error although the program has been added.
  if (auto added = assistants::add_to_claude_desktop(assistants::this_computer()); !added) {
    return std::unexpected(std::move(added.error()));
  }
  return assistants_page(app);
}

std::expected<std::optional<fin_app::AskBatch>, std::string> ask_changes(AppHandle& app,
                                                                         std::string question) {
  // The change test is made under the lock, as the whole request is.
  return frame::with_app(
      app,
      [&](fin_app::App& books) -> std::expected<std::optional<fin_app::AskBatch>, std::string> {
        // A plain question is a successful null and not an error, so the page can tell it from a
        // request that failed.
        if (!fin_app::is_change_request(question)) return std::nullopt;
        return books.ask_changes(question);
      });
}

void add_assistant_commands(CommandHandlers& handlers) {
  // In this form a missing App ends the program, while in a locked body it becomes the error
  // answer of that one call.
  handlers.add("pending_suggestions", frame::handle_command<&pending_suggestion_count>());
  handlers.add("assistants_page", frame::handle_command<&assistants_page>());
  handlers.add("clear_assistant_log", frame::handle_command<&clear_assistant_log>());
  handlers.add("decide_suggestion", frame::handle_command<&decide_suggestion, "id", "approve">());
  handlers.add("add_to_claude_desktop", frame::handle_command<&add_to_claude_desktop>());
  handlers.add("set_assistant_access", frame::handle_command<&set_assistant_access, "on">());
  handlers.add("set_assistant_suggestions",
               frame::handle_command<&set_assistant_suggestions, "on">());
  handlers.add("ask_changes", frame::locked_body_command<&ask_changes, "question">());
  // Bound straight to the App's member function, since its result needs no page built around it.
  handlers.add("decide_ask_batch",
               frame::app_command<&fin_app::App::decide_ask_batch, "batch", "approve">());
}

}  // namespace vantry_desktop_lib
