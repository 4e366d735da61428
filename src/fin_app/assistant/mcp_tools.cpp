/*
 * Turns a tool name and its JSON arguments into a call on App or the tax engine, and the result
 * into a ToolOutcome. call_tool looks the name up in kTools; the handler found there reads its
 * arguments, stops at the first one that fails, and wraps the record or error text it gets back.
 * tool_list describes the same tools to the client, so the two tables have to agree on names and
 * arguments. The limits in those schemas are not applied by the handlers: each handler repeats the
 * checks it needs or leaves them to the callee. The handlers keep no state between calls.
 */
#include "fin_app/assistant/mcp_tools.h"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <string>

#include "fin_app/app.h"
#include "fin_app/assistant/mcp_tool.h"
#include "fin_app/assistant/whatif.h"
#include "fin_app/assistant/whatif_change_json.h"
#include "fin_app/filing/vault_json.h"
#include "fin_app/household/household_json.h"
#include "fin_app/household/setting_diff_json.h"
#include "fin_app/plan/goals.h"
#include "fin_app/plan/plan_check_json.h"
#include "fin_app/plan/progress.h"
#include "fin_app/plan/scenario_runs.h"
#include "fin_app/tax/tax_business_json.h"
#include "fin_core/text.h"
#include "fin_plan/plan_json.h"
#include "fin_plan/tax/tax_json.h"
#include "fin_plan/tax/tax_tools.h"

namespace fin_app::mcp_tools {

namespace text = fin_core::text;
using fin_json::Value;

namespace {

constexpr std::string_view kLimitRange = "Choose a limit between 1 and 200.";
constexpr std::string_view kBadScenario = "onScenario must be a scenario id.";
constexpr std::string_view kBadIds = "ids must be scenario ids.";
constexpr std::string_view kBadTaxRequest =
    "Give wagesCents (a whole number), filing (single, married_joint, married_separate or "
    "head_of_household) and a two-letter state.";
// Feeds the enum in the tax_estimate schema. Acceptance is decided when tax_estimate decodes a
// TaxRequest, and kBadTaxRequest spells the same four names, so a change to the list touches all
// three places.
constexpr std::array<std::string_view, 4> kFilings = {"single", "married_joint", "married_separate",
                                                      "head_of_household"};
// Returned by limit_argument without a range check, so it must itself lie between 1 and kMaxLimit.
constexpr std::uint64_t kDefaultLimit = 50;
// The same 200 is written out in kLimitRange and in the limit property of the transactions schema;
// change them together.
constexpr std::uint64_t kMaxLimit = 200;

// Unwraps a std::expected into a local named var, or leaves the enclosing handler with the error
// text as the tool's failure. It expands to several statements and declares two names, so it needs
// a block of its own scope and cannot be the unbraced body of an if. Because each use may return,
// the order of the uses in a handler decides which of several bad arguments is reported.
#define MCP_READ(var, expr)                                         \
  auto var##_read = (expr);                                         \
  if (!var##_read) return ToolOutcome::failure(var##_read.error()); \
  auto var = std::move(*var##_read)

// For calls whose result goes straight to the client: an error's text becomes the failure
// unchanged, so whatever wording the callee chose is what the client reads.
template <class Record>
ToolOutcome reply_of(const std::expected<Record, std::string>& result) {
  if (!result) return ToolOutcome::failure(result.error());
  return reply_value(*result);
}

// The kind is tested before as_unsigned is read. Numbers such as -1 or 1.5 and the text "3" fail
// on kind; 4294967296 has the right kind but is one past the 32-bit maximum, and without that test
// the later casts would wrap it to 0.
bool is_u32(const Value& value) {
  return value.kind() == Value::Kind::unsigned_integer &&
         value.as_unsigned() <= std::numeric_limits<std::uint32_t>::max();
}

// An absent or null limit means the default of 50. Anything else must be an unsigned JSON integer
// from 1 to 200, so 0, 201, 2.0 and "10" are refused rather than clamped or converted.
std::expected<std::uint64_t, std::string> limit_argument(const Value& args) {
  const Value* value = args.find("limit");
  if (value == nullptr || value->is_null()) return kDefaultLimit;
  if (value->kind() != Value::Kind::unsigned_integer || value->as_unsigned() < 1 ||
      value->as_unsigned() > kMaxLimit) {
    return std::unexpected(std::string(kLimitRange));
  }
  return value->as_unsigned();
}

// A 32-bit signed JSON integer, else "Missing number argument \"{key}\".".
std::expected<std::int32_t, std::string> int32_argument(const Value& args, std::string_view key) {
  auto wide = mcp::signed_argument(args, key);
  // The failed read is tested first, since *wide may be read only when there is a value. Out of
  // range gets the same text as missing: 2147483648 is one more than the 32-bit maximum and is
  // reported as a missing number.
  if (!wide || *wide < std::numeric_limits<std::int32_t>::min() ||
      *wide > std::numeric_limits<std::int32_t>::max()) {
    return std::unexpected(fmt::format("Missing number argument \"{}\".", key));
  }
  return static_cast<std::int32_t>(*wide);
}

// Narrows in two stages: the app selects rows by date and by the uncategorized flag, then
// filter_txn_views applies the words and the category. The limit is read first, so a bad limit is
// reported even when from and to are missing too.
ToolOutcome transactions(App& app, const Value& args) {
  MCP_READ(limit, limit_argument(args));
  const bool only_uncategorized = mcp::flag_argument(args, "onlyUncategorized");
  std::vector<std::string> words;
  // A search that is not a string is passed over like an absent one, leaving words empty, which
  // switches the word filter off.
  if (const Value* search = args.find("search"); search && search->is_string()) {
    words = search_words(search->as_string());
  }
  std::optional<std::string> category;
  if (const Value* wanted = args.find("category"); wanted && wanted->is_string()) {
    std::string lowered = text::to_lower(text::trim(wanted->as_string()));
    // Blank text leaves the category unset, so "   " means no category filter. Kept as an empty
    // string, it would ask for rows whose category is empty.
    if (!lowered.empty()) category = std::move(lowered);
  }
  MCP_READ(from, mcp::text_argument(args, "from"));
  MCP_READ(to, mcp::text_argument(args, "to"));
  MCP_READ(rows, app.transaction_views(from, to, only_uncategorized, true));

  // The filter gets a view into the local category string, which outlives the call.
  std::vector<TxnView> kept = filter_txn_views(
      std::move(rows), words, category ? std::optional<std::string_view>(*category) : std::nullopt);
  TransactionsReply reply;
  // Has to be taken before the resize. With 120 matches and a limit of 50, matched stays 120,
  // shown becomes 50 and the note is set; counted afterwards, both would be 50 and the note would
  // never appear.
  reply.matched = kept.size();
  if (kept.size() > limit) kept.resize(limit);
  reply.shown = kept.size();
  if (reply.matched > reply.shown) reply.note = kMoreMatchedNote;
  reply.transactions = std::move(kept);
  return reply_value(reply);
}

ToolOutcome ask(App& app, const Value& args) {
  MCP_READ(question, mcp::text_argument(args, "question"));
  return reply_of(app.ask(question));
}

// Works in two steps: app.whatif prepares the change against today's date and an optional
// scenario, then whatif_results takes over the prepared value and does the plan runs. onScenario
// is checked before the question, and null counts as not given.
ToolOutcome what_if(App& app, const Value& args) {
  std::optional<std::uint32_t> on;
  if (const Value* scenario = args.find("onScenario"); scenario && !scenario->is_null()) {
    if (!is_u32(*scenario)) return ToolOutcome::failure(std::string(kBadScenario));
    on = static_cast<std::uint32_t>(scenario->as_unsigned());
  }
  MCP_READ(question, mcp::text_argument(args, "question"));
  MCP_READ(prepared, app.whatif(question, app.today(), on));
  return reply_of(whatif_results(std::move(prepared), kToolPlanRuns));
}

ToolOutcome scenarios(App& app, const Value&) {
  return reply_of(app.list_scenarios());
}

// Only the form of the list is checked here. Its length is not, so an empty list or one of four
// ids is handed to the app as it is.
ToolOutcome compare_scenarios(App& app, const Value& args) {
  const Value* list = args.find("ids");
  if (list == nullptr || !list->is_array()) {
    return ToolOutcome::failure("Missing list argument \"ids\".");
  }
  const auto ids = try_collect_u32s(list->as_array());
  if (!ids) return ToolOutcome::failure(std::string(kBadIds));
  MCP_READ(inputs, app.compare_scenarios(*ids, app.today()));
  // Takes the inputs by move and uses the same run count as what_if.
  MCP_READ(columns, run_plan_each(std::move(inputs), kToolPlanRuns));
  return reply_value(ScenarioComparison{.columns = std::move(columns)});
}

ToolOutcome goals(App& app, const Value&) {
  return reply_of(app.goals());
}

// Copies the three known arguments into a fresh object and decodes that, so other members the
// client sent never reach the decoder. It needs nothing from App.
ToolOutcome tax_estimate(App&, const Value& args) {
  Value request = Value::object();
  const Value* wages = args.find("wagesCents");
  const Value* filing = args.find("filing");
  const Value* state = args.find("state");
  // A missing argument is set to null instead of left out; either way the decoder refuses it and
  // the client gets the one combined message.
  request.set("wagesCents", wages ? *wages : Value());
  request.set("filing", filing ? *filing : Value());
  // Upper-cased so that "ca" and "CA" give the same estimate. A state that is not a string becomes
  // null and fails the decoding below.
  request.set("state",
              state && state->is_string() ? Value(text::to_upper(state->as_string())) : Value());
  auto read = fin_json::json_from_value<fin_plan::tax::TaxRequest>(request);
  if (!read) return ToolOutcome::failure(std::string(kBadTaxRequest));
  // Errors found by the estimate itself keep their own text, unlike decoding errors: "California"
  // is a valid string, passes the decoder and comes back as "unknown state CALIFORNIA".
  return reply_of(fin_plan::tax::estimate_tax(*read));
}

ToolOutcome schedule_c(App& app, const Value& args) {
  MCP_READ(year, int32_argument(args, "year"));
  return reply_of(app.schedule_c(year));
}

ToolOutcome quarterly_estimate(App& app, const Value&) {
  return reply_of(app.quarterly_estimate());
}

ToolOutcome withholding_check(App& app, const Value&) {
  // The year is taken from the app's clock, not from the client, so the answer follows
  // app.today().
  return reply_of(app.withholding_estimate(static_cast<int>(app.today().year())));
}

ToolOutcome documents(App& app, const Value& args) {
  const Value* query = args.find("query");
  // An absent query and one of another type both become empty text; neither is a failure.
  const std::string words = query && query->is_string() ? std::string(query->as_string()) : "";
  return reply_of(app.vault_list(words));
}

ToolOutcome household(App& app, const Value&) {
  return reply_of(app.household());
}

ToolOutcome progress(App& app, const Value&) {
  return reply_of(app.progress());
}

#undef MCP_READ

// In listing order.
constexpr std::array<mcp::ToolEntry, 13> kTools = {{
    {"transactions", &transactions},
    {"ask", &ask},
    {"what_if", &what_if},
    {"scenarios", &scenarios},
    {"compare_scenarios", &compare_scenarios},
    {"goals", &goals},
    {"tax_estimate", &tax_estimate},
    {"schedule_c", &schedule_c},
    {"quarterly_estimate", &quarterly_estimate},
    {"withholding_check", &withholding_check},
    {"documents", &documents},
    {"household", &household},
    {"progress", &progress},
}};

Value define(std::string_view name, std::string_view description, Value props,
             std::initializer_list<std::string_view> required) {
  return mcp::define_tool(name, description, std::move(props), required).to_value();
}

// These bounds tell the client to send one to three ids; compare_scenarios does not read them.
Value ids_property() {
  Value items = Value::object();
  items.set("type", "integer");
  Value property = Value::object();
  property.set("items", std::move(items));
  property.set("maxItems", 3);
  property.set("minItems", 1);
  property.set("type", "array");
  return property;
}

// Both lengths are inclusive, so sized_text(2, 2) asks for exactly two characters.
Value sized_text(std::int64_t min_length, std::int64_t max_length) {
  Value property = mcp::text_property();
  property.set("maxLength", max_length);
  property.set("minLength", min_length);
  return property;
}

Value described(Value property, std::string_view description) {
  property.set("description", description);
  return property;
}

}  // namespace

// Blank text yields no words, which filter_txn_views takes as no word filter. "  Grocery
// PRODUCE " yields "grocery" and "produce".
std::vector<std::string> search_words(std::string_view search) {
  std::vector<std::string> words;
  for (std::string_view word : text::collect_words(search)) words.push_back(text::to_lower(word));
  return words;
}

// Words match as parts of words, so "grocer" finds "Grocery", and they may be spread over
// different fields of one row. The category must match in full. Both filters compare with
// lower-cased row text, so a word or category passed in with a capital letter would never match.
std::vector<TxnView> filter_txn_views(std::vector<TxnView> rows, std::span<const std::string> words,
                                      std::optional<std::string_view> category) {
  std::vector<TxnView> kept;
  for (TxnView& row : rows) {
    if (!words.empty()) {
      // The spaces between the fields stop a match from running over a border: payee "Farm" and
      // memo "stand" do not match "farmstand".
      std::string haystack = row.payee + " " + row.memo + " " + row.note;
      for (const std::string& tag : row.tags) haystack += " " + tag;
      haystack = text::to_lower(haystack);
      bool all = true;
      for (const std::string& word : words) {
        if (haystack.find(word) == std::string::npos) {
          all = false;
          break;
        }
      }
      if (!all) continue;
    }
    if (category) {
      // The row's own category is tried first, then each split part until one matches. A row with
      // neither is dropped whenever a category is wanted.
      bool hit = row.category && text::to_lower(*row.category) == *category;
      for (const SplitPart& part : row.splits) {
        if (hit) break;
        hit = text::to_lower(part.category) == *category;
      }
      if (!hit) continue;
    }
    // Moving is possible because the function owns rows, and it comes last because the tests above
    // still read the row.
    kept.push_back(std::move(row));
  }
  return kept;
}

// One bad value discards the whole list. An empty input gives an empty list, not nullopt, and
// repeated ids are kept.
std::optional<std::vector<std::uint32_t>> try_collect_u32s(std::span<const Value> values) {
  std::vector<std::uint32_t> ids;
  ids.reserve(values.size());
  for (const Value& value : values) {
    if (!is_u32(value)) return std::nullopt;
    ids.push_back(static_cast<std::uint32_t>(value.as_unsigned()));
  }
  return ids;
}

Value input_schema(Value properties, std::initializer_list<std::string_view> required) {
  return mcp::input_schema(std::move(properties), required);
}

// Entries stand in the order of kTools and use its names. A tool added to one table alone would be
// either callable but not listed, or listed but not found by call_tool.
Value tool_list() {
  using mcp::integer_property;
  using mcp::properties;
  using mcp::text_property;
  // The shared empty property set of the tools that take no arguments; being const, it is copied
  // into each definition.
  const Value none = Value::object();
  Value list = Value::array();
  list.push_back(define(
      "transactions",
      "Transactions between two dates, newest first, optionally filtered by words in the "
      "payee, memo, note or tags, by category, or to those with no category yet. Lines marked "
      "refunded, partialRefund or in a transfer are already netted out of income and spending.",
      properties({{"from", text_property("YYYY-MM-DD")},
                  {"to", text_property("YYYY-MM-DD")},
                  {"search", text_property()},
                  {"category", text_property()},
                  {"onlyUncategorized", mcp::boolean_property()},
                  {"limit", integer_property(1, 200)}}),
      {"from", "to"}));
  list.push_back(define(
      "ask",
      "Answer a plain-English question about spending, income, saving, net worth or balances "
      "(for example \"how much did we spend on groceries last month?\") from the ledger, with "
      "the numbers and biggest transactions behind it.",
      properties({{"question", text_property()}}), {"question"}));
  list.push_back(define(
      "what_if",
      "Try a change to the retirement plan in plain English (\"what if I retire at 62\", "
      "\"spend $80k a year\", \"move to Florida\", \"a bonus of $50k in 2028\") and get the plan "
      "before and after. Nothing is saved; the person can keep it in Vantry's What if page.",
      properties({{"question", text_property()},
                  {"onScenario", described(integer_property(std::nullopt, std::nullopt),
                                           "Optional saved scenario id to build on")}}),
      {"question"}));
  list.push_back(define(
      "scenarios", "The saved what-if scenarios, with their ids and what each changes.", none, {}));
  list.push_back(
      define("compare_scenarios",
             "The current plan side by side with up to three saved scenarios. Nothing is saved.",
             properties({{"ids", ids_property()}}), {"ids"}));
  list.push_back(define("goals",
                        "Savings goals with target, saved so far, date and the monthly amount "
                        "still needed (cents).",
                        none, {}));
  // The minimum of 0 for wagesCents is advice to the client. tax_estimate makes no sign check of
  // its own.
  list.push_back(define("tax_estimate",
                        "Federal, state and payroll tax on a year of wages (2026 rules), with "
                        "effective and marginal rates. state is a two-letter code.",
                        properties({{"wagesCents", integer_property(0, std::nullopt)},
                                    {"filing", mcp::enum_property(kFilings)},
                                    {"state", sized_text(2, 2)}}),
                        {"wagesCents", "filing", "state"}));
  // The advertised years 2000 to 2100 are narrower than what the handler takes: int32_argument
  // lets any 32-bit year through, so 1999 is still answered.
  list.push_back(define("schedule_c",
                        "The business side's income and expenses for a year on IRS Schedule C "
                        "lines, with net profit (cents). Empty unless the person uses Vantry's "
                        "business side.",
                        properties({{"year", integer_property(2000, 2100)}}), {"year"}));
  list.push_back(define("quarterly_estimate",
                        "This year's estimated quarterly tax payments for the business profit, "
                        "and what has been paid.",
                        none, {}));
  list.push_back(define("withholding_check",
                        "Whether tax withheld from paychecks is on track for this year's "
                        "estimated tax.",
                        none, {}));
  list.push_back(define("documents",
                        "Documents in Vantry's vault (tax forms, statements, receipts) with their "
                        "kind, year and the fields read from them. Optional words to search for. "
                        "File contents are not returned.",
                        properties({{"query", text_property()}}), {}));
  list.push_back(define("household",
                        "The saved household the plan uses: people and birth years, income "
                        "streams, balances, spending and the assumptions with their options and "
                        "likelihoods.",
                        none, {}));
  list.push_back(define("progress",
                        "How actual net worth is tracking against the plan since tracking "
                        "started, if the person turned it on.",
                        none, {}));
  return list;
}

std::optional<ToolOutcome> call_tool(App& app, std::string_view name, const Value& arguments) {
  // No value means the name is not listed here, which is different from a failed outcome, where
  // the tool was found and refused or could not finish.
  return mcp::run_listed_tool(kTools, app, name, arguments);
}

}  // namespace fin_app::mcp_tools
