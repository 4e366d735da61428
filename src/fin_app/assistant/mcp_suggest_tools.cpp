/*
 * Turns an assistant's tool call into a stored proposal that a person later approves or declines.
 * A call is matched by name to a reader that builds the change from the JSON arguments; the change
 * then passes the switch, the limit on waiting proposals and the App's own checks before it is
 * stored, and the reply is made from what was stored. That order decides which message the
 * assistant sees when several things are wrong. The tools' descriptions and schemas are built
 * apart from the readers, so names, required arguments and defaults have to be kept in step by
 * hand. No state is held here between calls.
 */
#include "fin_app/assistant/mcp_suggest_tools.h"

#include <array>
#include <limits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/assistant/mcp_suggest_json.h"
#include "fin_app/assistant/mcp_tool.h"

namespace fin_app::mcp_suggest {

namespace {

using fin_json::Value;
using K = ProposedChangeKinds;
using Reply = std::expected<Value, std::string>;

// Sent in the reply to each filed proposal. The tests spell out the same words, so a change here
// needs the same change there.
constexpr std::string_view kNext =
    "Tell the person the suggestion is waiting in Vantry for their OK. Nothing has changed yet. "
    "The suggestions tool shows whether they approved it.";
// Shared by the schemas of the six propose tools; one test compares it word for word within the
// goal's schema.
constexpr std::string_view kReasonDescription =
    "One sentence for the person on why you suggest this.";

// Every argument read ends the call at once with its message: the first that fails names
// itself, and it does so before the switch is looked at.
#define SUGGEST_READ(var, expr)                                \
  auto var##_read = (expr);                                    \
  if (!var##_read) return std::unexpected(var##_read.error()); \
  auto var = std::move(*var##_read)

// An optional argument of another type counts as missing.
bool boolean_or(const Value& arguments, std::string_view key, bool fallback) {
  const Value* value = arguments.find(key);
  // The && binds tighter than the ?:, so as_bool is reached only for a real boolean. With a
  // fallback of true, "on":"no" gives true, because the text "no" is not a boolean.
  return value != nullptr && value->is_bool() ? value->as_bool() : fallback;
}

// A missing text, a text of another type and an empty text all give the same result, so a "reason"
// of 5 becomes an empty reason and does not refuse the call.
std::string text_or_empty(const Value& arguments, std::string_view key) {
  const Value* value = arguments.find(key);
  return value != nullptr && value->is_string() ? std::string(value->as_string()) : std::string();
}

// Drops the message of the failed read: a missing "savedCents" or one of 2.5 counts as 0. Fit only
// for arguments where zero and not given mean the same.
std::int64_t signed_or_zero(const Value& arguments, std::string_view key) {
  return mcp::signed_argument(arguments, key).value_or(0);
}

std::expected<ProposedChange, std::string> category_change(const Value& args) {
  // The macro declares two locals, here txn_id_read and txn_id, and is several statements long. It
  // therefore cannot be the body of an if without braces, and each name can be used once per
  // function. A call that lacks both arguments is told about "txnId" first.
  SUGGEST_READ(txn_id, mcp::signed_argument(args, "txnId"));
  SUGGEST_READ(category, mcp::text_argument(args, "category"));
  // Only an explicit true asks for the merchant to be remembered; left out or of another type, the
  // suggestion stays with this one transaction.
  return K::Category{.txn_id = txn_id,
                     .category = std::move(category),
                     .remember = boolean_or(args, "remember", false)};
}

std::expected<ProposedChange, std::string> note_change(const Value& args) {
  SUGGEST_READ(txn_id, mcp::signed_argument(args, "txnId"));
  SUGGEST_READ(note, mcp::text_argument(args, "note"));
  // Absent tags and empty tags both arrive as an empty text, so nothing after this point can tell
  // the two apart.
  return K::Note{.txn_id = txn_id, .note = std::move(note), .tags = text_or_empty(args, "tags")};
}

std::expected<ProposedChange, std::string> goal_change(const Value& args) {
  SUGGEST_READ(name, mcp::text_argument(args, "name"));
  SUGGEST_READ(target, mcp::signed_argument(args, "targetCents"));
  // Stands between two required reads but cannot end the call, so the order in which missing
  // arguments are reported is name, targetCents, byDate.
  const std::int64_t saved = signed_or_zero(args, "savedCents");
  SUGGEST_READ(by_date, mcp::text_argument(args, "byDate"));
  // The assistant gives no id and no links, so both are left empty and drop out of the stored
  // text. By the tool's description it is the name that ties the suggestion to an existing goal.
  return K::Goal{.goal = Goal{.id = {},
                              .name = std::move(name),
                              .target_cents = target,
                              .saved_cents = saved,
                              .by_date = std::move(by_date),
                              .links = {}}};
}

std::expected<ProposedChange, std::string> budget_change(const Value& args) {
  SUGGEST_READ(category, mcp::text_argument(args, "category"));
  // Zero is a real request here, to remove the budget, so a missing amount must be refused. Read
  // with signed_or_zero, a forgotten amount would turn into a suggestion to remove.
  SUGGEST_READ(monthly, mcp::signed_argument(args, "monthlyCents"));
  // "total" (the overall budget to the assistant) becomes the stored overall budget "*" in
  // App::add_suggestion, which both files and summarises it that way.
  return K::Budget{.category = std::move(category), .monthly_cents = monthly};
}

// Both texts are required. The question is carried along as written and is not tested here against
// what the what_if tool understands.
std::expected<ProposedChange, std::string> scenario_change(const Value& args) {
  SUGGEST_READ(name, mcp::text_argument(args, "name"));
  SUGGEST_READ(question, mcp::text_argument(args, "question"));
  return K::Scenario{.name = std::move(name), .question = std::move(question)};
}

std::expected<ProposedChange, std::string> cancel_mark_change(const Value& args) {
  SUGGEST_READ(payee, mcp::text_argument(args, "payee"));
  // Naming just a payee means putting it on the list; only a boolean false takes it off.
  return K::CancelMark{.payee = std::move(payee), .on = boolean_or(args, "on", true)};
}

using ReadChange = std::expected<ProposedChange, std::string> (*)(const Value&);

// Ties a tool's name to the function that reads its arguments. Plain function pointers let the
// table below be constexpr.
struct ProposeTool {
  std::string_view name;
  ReadChange read;
};

// The names must match those in definitions(): a tool listed there but absent here would be
// offered to the assistant and then answered as unknown. The rule and split changes have no entry,
// so they cannot be suggested through these tools.
constexpr std::array<ProposeTool, 6> kProposeTools = {{
    {"propose_category", &category_change},
    {"propose_note", &note_change},
    {"propose_goal", &goal_change},
    {"propose_budget", &budget_change},
    {"propose_scenario", &scenario_change},
    {"propose_cancel_mark", &cancel_mark_change},
}};

// Id and summary are taken from the stored proposal and not from the arguments, as the App may
// have changed them: a budget for "total" comes back summarised as the overall monthly budget.
Reply filed_reply(const Proposal& proposal) {
  Value reply = Value::object();
  reply.set("next", kNext);
  reply.set("status", "waiting for the person");
  reply.set("suggestionId", proposal.id);
  reply.set("summary", proposal.summary);
  return reply;
}

Reply propose(App& app, const ProposeTool& tool, const Value& args) {
  SUGGEST_READ(change, tool.read(args));
  // The schema asks for a reason, but a call without one still goes on.
  const std::string reason = text_or_empty(args, "reason");
  // The change is moved into the gate and must not be used afterwards; the reply needs only the
  // proposal that comes back. A refusal by the switch, the limit or the App leaves here as its
  // message.
  SUGGEST_READ(proposal, require_suggestions_on(app, std::move(change), reason));
  return filed_reply(proposal);
}

// Gives a bare array, newest first and cut at kListedProposals, with decided proposals included.
// With nothing stored it is an empty array and not an error.
Reply recent_suggestions(App& app) {
  // Not behind the switch: the assistant may look at its suggestions while filing is off.
  APP_ASSIGN_OR_RETURN(auto listed, proposals(app.db()));
  Value list = Value::array();
  for (const Proposal& proposal : take_first_proposals(std::move(listed), kListedProposals)) {
    list.push_back(proposal.to_value());
  }
  return list;
}

// The two sets of annotations differ in their first and third flag, which show up as readOnlyHint
// and idempotentHint: true for the list, false for the tools that file. The other two hints are
// false for both.
mcp::ToolDefinition define(std::string_view name, std::string_view description, Value props,
                           std::initializer_list<std::string_view> required, bool read_only) {
  return mcp::ToolDefinition{
      .name = std::string(name),
      .description = std::string(description),
      .input_schema = mcp::input_schema(std::move(props), required),
      .annotations = read_only ? mcp::annotations_value(true, false, true, false)
                               : mcp::annotations_value(false, false, false, false)};
}

// The required names are the arguments whose readers refuse when they are missing, plus the
// reason; "remember", "tags", "savedCents" and "on" stay out because their readers have defaults.
// The order is the listing order, and the tests pick tools by their position in it.
std::vector<mcp::ToolDefinition> definitions() {
  const auto integer = [] { return mcp::integer_property(std::nullopt, std::nullopt); };
  const auto reason = [] { return mcp::text_property(kReasonDescription); };
  return {
      define("propose_category",
             "Suggest a category for a transaction (ids come from the transactions tool). With "
             "remember, Vantry also files that merchant this way from now on. Nothing changes "
             "until the person approves it in Vantry.",
             mcp::properties({{"txnId", integer()},
                              {"category", mcp::text_property()},
                              {"remember", mcp::boolean_property()},
                              {"reason", reason()}}),
             {"txnId", "category", "reason"}, false),
      define("propose_note",
             "Suggest a note for a transaction, replacing its current one, and optionally "
             "comma-separated tags, replacing its current tags (without tags it keeps them). "
             "Nothing changes until the person approves it in Vantry.",
             mcp::properties({{"txnId", integer()},
                              {"note", mcp::text_property()},
                              {"tags", mcp::text_property()},
                              {"reason", reason()}}),
             {"txnId", "note", "reason"}, false),
      define("propose_goal",
             "Suggest a savings goal (a goal with the same name is updated). Amounts in cents, "
             "date YYYY-MM-DD. Nothing changes until the person approves it in Vantry.",
             mcp::properties({{"name", mcp::text_property()},
                              {"targetCents", mcp::integer_property(1, std::nullopt)},
                              {"savedCents", mcp::integer_property(0, std::nullopt)},
                              {"byDate", mcp::text_property()},
                              {"reason", reason()}}),
             {"name", "targetCents", "byDate", "reason"}, false),
      define("propose_budget",
             "Suggest a monthly budget for a spending category in cents (0 removes it; category "
             "\"total\" is the overall budget). Nothing changes until the person approves it in "
             "Vantry.",
             mcp::properties({{"category", mcp::text_property()},
                              {"monthlyCents", mcp::integer_property(0, std::nullopt)},
                              {"reason", reason()}}),
             {"category", "monthlyCents", "reason"}, false),
      define("propose_scenario",
             "Suggest saving a what-if (in the words the what_if tool understands) as a named "
             "scenario. Nothing changes until the person approves it in Vantry.",
             mcp::properties({{"name", mcp::text_property()},
                              {"question", mcp::text_property()},
                              {"reason", reason()}}),
             {"name", "question", "reason"}, false),
      define("propose_cancel_mark",
             "Suggest putting a regular payment (payee as the recurring tool shows it) on the "
             "person's list of payments to cancel, or taking it off. Vantry never contacts the "
             "merchant. Nothing changes until the person approves it in Vantry.",
             mcp::properties({{"payee", mcp::text_property()},
                              {"on", mcp::boolean_property()},
                              {"reason", reason()}}),
             {"payee", "reason"}, false),
      define("suggestions",
             "Your recent suggestions and whether the person approved, declined or is still "
             "deciding.",
             Value::object(), {}, true),
  };
}

}  // namespace

Value tool_list() {
  Value list = Value::array();
  for (const mcp::ToolDefinition& definition : definitions()) {
    list.push_back(definition.to_value());
  }
  return list;
}

std::optional<Reply> file_proposal(App& app, std::string_view name, const Value& arguments) {
  // Tested apart from the table because it reads no arguments; whatever the assistant sends with
  // it is ignored.
  if (name == "suggestions") return recent_suggestions(app);
  for (const ProposeTool& tool : kProposeTools) {
    if (tool.name == name) return propose(app, tool, arguments);
  }
  // None is kept distinct from a refusal, so the caller can tell a name that is not handled here
  // from a tool that said no.
  return std::nullopt;
}

std::expected<Proposal, std::string> require_suggestions_on(App& app, ProposedChange change,
                                                            std::string_view reason) {
  // Read from the database on each call, so a switch changed by another process counts from the
  // next call on.
  APP_ASSIGN_OR_RETURN(const bool on, suggestions_on(app.db()));
  if (!on) return std::unexpected(std::string(kSuggestionsOffMessage));
  APP_ASSIGN_OR_RETURN(const auto pending, app.pending_suggestions());
  // With 24 waiting the 25th is still filed; with 25 the next is refused. Proposals filed by other
  // routes, such as a batch, count too, and each decision frees a place.
  if (pending.size() >= kMostPendingProposals) {
    return std::unexpected(fmt::format(
        "{} suggestions are already waiting for the person in Vantry. Ask them to review those "
        "first.",
        kMostPendingProposals));
  }
  return app.add_suggestion(std::move(change), reason, std::nullopt);
}

}  // namespace fin_app::mcp_suggest
