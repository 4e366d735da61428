/*
 * Drives the tool server the way a client would: a JSON line goes into handle_line and the reply
 * line is compared, mostly byte for byte. The mcp_enabled setting decides whether a call gets past
 * the gate, so a test that wants a tool to run stores "on" first. Calls that pass are then checked
 * for argument errors, for the tool's own result and for the entry left in the assistant log.
 * Where a message belongs to the store or the planner, the test asks the app for it and expects
 * the same text in the reply. The last test needs no app and pins the tool list, whose order its
 * index lookups rely on.
 */
#include "fin_app/assistant/mcp_core.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fin_app/app_test_support.h"
#include "fin_app/assistant/mcp.h"
#include "fin_app/assistant/mcp_suggest.h"
#include "fin_app/assistant/mcp_tool.h"
#include "fin_app/household/household.h"
#include "fin_json/reader.h"
#include "fin_json/writer.h"

namespace fin_app::mcp {
namespace {

// Gives the text as a JSON string literal, quotes included. Messages such as Missing number
// argument "months". hold quotes themselves, so they must be escaped before they can sit inside an
// expected reply.
std::string quoted(std::string_view text) {
  std::string out;
  fin_json::json_write_str(out, text);
  return out;
}

// The name is escaped but the arguments go in verbatim. That lets a case choose how a number is
// written, 12 or 12.0 or 1e1, which is what the integer rules turn on.
std::string tool_line(std::string_view name, std::string_view arguments) {
  return std::string(R"({"id":1,"method":"tools/call","params":{"name":)") + quoted(name) +
         R"(,"arguments":)" + std::string(arguments) + "}}";
}

// The reply to tool_line: the tool's text, and whether it is a failure.
std::string tool_reply(std::string_view text, bool failed) {
  // Keys stand in alphabetical order at each level because the reply is compared as text, not as
  // parsed JSON. The id is the 1 that tool_line sends.
  return std::string(R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":)") + quoted(text) +
         R"(,"type":"text"}],"isError":)" + (failed ? "true" : "false") + "}}";
}

// A refused or failed call is still a normal result with isError true, not a JSON-RPC error
// object, so it differs from a success only in its text and that flag.
std::string failure(std::string_view message) {
  return tool_reply(message, true);
}

// The access switch starts unset in this fixture, which the gate treats as off. A test has to
// store "on" itself before it can expect a tool to answer.
class McpCoreTools : public test_support::AppTest {
 protected:
  // Returns none when the server has nothing to send back, as for a notification. Lines built by
  // tool_line carry an id, so here a reply is expected.
  std::optional<std::string> call(std::string_view name, std::string_view arguments = "{}") {
    return handle_line(app, tool_line(name, arguments));
  }
  // Entries come newest first. A log that can't be read fails the test but yields an empty list,
  // so the checks after it still run.
  std::vector<mcp_suggest::LogEntry> log() {
    auto entries = app.assistant_log();
    EXPECT_TRUE(entries) << entries.error();
    return entries.value_or(std::vector<mcp_suggest::LogEntry>{});
  }
  // The success value of a call, read back from its reply text.
  fin_json::Value value_of(std::string_view name, std::string_view arguments = "{}") {
    // Two parses are needed: the reply line is JSON, and the tool's value travels inside it as a
    // string of JSON. An accounts reply, for example, holds "text":"[]", and only the second parse
    // turns that into an array.
    const auto reply = call(name, arguments);
    EXPECT_TRUE(reply);
    auto parsed = fin_json::json_read_value(reply.value_or(""));
    EXPECT_TRUE(parsed);
    const fin_json::Value* result = parsed ? parsed->find("result") : nullptr;
    // Without a result there is nothing to unpack; the failure has been recorded above or shows in
    // the caller's checks, and an empty value goes back in place of a null dereference.
    if (result == nullptr) return {};
    EXPECT_EQ(*result->find("isError"), fin_json::Value(false)) << *reply;
    // The value sits in the first content item, the only one these replies carry.
    auto value =
        fin_json::json_read_value(result->find("content")->as_array()[0].find("text")->as_string());
    EXPECT_TRUE(value);
    return value ? *value : fin_json::Value();
  }
};

// One call and the exact line expected back. Rows share one app and run in order, so a stored
// access value stays in force for the rows below it.
struct CallCase {
  std::optional<std::string_view> access;  // stored before the call; none leaves it as it is
  std::string_view name;
  std::string_view arguments;
  std::string reply;
};

// Two kinds of refusal are told apart. A number of the right kind but out of range gets the range
// message: 61 months is "Choose between 1 and 60 months." A value of the wrong kind counts as
// missing: "12", 12.0 and -1 are not unsigned integers, and 18446744073709551616 is one more than
// 64 bits can hold. Signed cents have their own edge: -9223372036854775808 still fits and reaches
// the method, while 9223372036854775808 is one too many and is reported missing.
TEST_F(McpCoreTools, AnswersEachCallThroughTheGateAndTheArgumentRules) {
  const std::string off = failure(kAccessOffMessage);
  const std::string months60 = failure("Choose between 1 and 60 months.");
  const std::string no_months = failure("Missing number argument \"months\".");
  const std::string no_extra = failure("Missing number argument \"extraCents\".");
  const std::string bad_risk = failure("Risk must be conservative, moderate or aggressive.");
  // Row order matters. The fifth row stores "on" and the rows after it leave the switch alone, so
  // a row added above it would meet the closed gate instead of the rule it means to test.
  const std::vector<CallCase> cases = {
      // The gate: only the exact text "on" lets a tool run, known or not.
      {std::nullopt, "accounts", "{}", off},
      {std::nullopt, "no_such_tool", "{}", off},
      {"off", "accounts", "{}", off},
      {"On", "accounts", "{}", off},
      {"on", "accounts", "{}", tool_reply("[]", false)},
      {std::nullopt, "no_such_tool", "{}", failure("Unknown tool \"no_such_tool\".")},
      {std::nullopt, "Accounts", "{}", failure("Unknown tool \"Accounts\".")},
      // months: an integer by its written kind; 2^32 and beyond never reach the forecast.
      {std::nullopt, "forecast", R"({"months":0})", months60},
      {std::nullopt, "forecast", R"({"months":61})", months60},
      {std::nullopt, "forecast", R"({"months":4294967295})", months60},
      {std::nullopt, "forecast", R"({"months":4294967296})", months60},
      {std::nullopt, "forecast", R"({"months":18446744073709551616})", no_months},
      {std::nullopt, "forecast", R"({"months":"12"})", no_months},
      {std::nullopt, "forecast", R"({"months":12.0})", no_months},
      {std::nullopt, "forecast", R"({"months":1e1})", no_months},
      {std::nullopt, "forecast", R"({"months":-1})", no_months},
      {std::nullopt, "forecast", "{}", no_months},
      {std::nullopt, "forecast", "[12]", no_months},
      {std::nullopt, "net_worth_history", R"({"months":121})",
       failure("Choose between 1 and 120 months.")},
      {std::nullopt, "net_worth_history", R"({"months":4294967296})",
       failure("Choose between 1 and 120 months.")},
      // Signed cents: negative ones reach the method, which refuses them in its own words.
      {std::nullopt, "debt_plan", R"({"extraCents":-100})",
       failure("The extra payment can't be negative.")},
      {std::nullopt, "debt_plan", R"({"extraCents":-9223372036854775808})",
       failure("The extra payment can't be negative.")},
      {std::nullopt, "debt_plan", R"({"extraCents":2.5})", no_extra},
      {std::nullopt, "debt_plan", R"({"extraCents":9223372036854775808})", no_extra},
      {std::nullopt, "debt_plan", R"({"extraCents":"100"})", no_extra},
      {std::nullopt, "suggest_allocation", R"({"yearlySavingsCents":-1})",
       failure("Savings can't be negative.")},
      {std::nullopt, "suggest_allocation", "{}",
       failure("Missing number argument \"yearlySavingsCents\".")},
      // Texts are read in the tool's order, so the first missing one is named.
      {std::nullopt, "cash_flow", "{}", failure("Missing text argument \"from\".")},
      {std::nullopt, "cash_flow", R"({"from":"2026-01-01","to":"2026-03-31"})",
       failure("Missing text argument \"grain\".")},
      {std::nullopt, "cash_flow", R"({"from":"2026-01-01","to":5,"grain":"month"})",
       failure("Missing text argument \"to\".")},
      {std::nullopt, "recurring", R"({"from":"2026-01-01"})",
       failure("Missing text argument \"to\".")},
      {std::nullopt, "budget_status", R"({"grain":"month"})",
       failure("Missing text argument \"day\".")},
      // The risk level: exact texts only.
      {std::nullopt, "investment_checkup", "{}", failure("Missing text argument \"risk\".")},
      {std::nullopt, "investment_checkup", R"({"risk":"Moderate"})", bad_risk},
      {std::nullopt, "investment_checkup", R"({"risk":2})", bad_risk},
      {std::nullopt, "safe_spend", "{}", failure("Missing number argument \"target\".")},
      {std::nullopt, "retire_when", R"({"target":"0.9"})",
       failure("Missing number argument \"target\".")},
  };
  for (const CallCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::string(c.arguments));
    // Written only when the row names a value; storing something for the others would undo the
    // "on" they depend on.
    if (c.access) put_setting("mcp_enabled", *c.access);
    EXPECT_EQ(call(c.name, c.arguments), c.reply);
  }
}

// Shows which arguments the categories tool reads strictly and which it lets pass. A side that is
// missing, empty or not a text means both sides, while an unknown text is handed on and refused.
// The income flag counts only as a JSON true: the text "true" leaves the tool on spending.
TEST_F(McpCoreTools, TheSideAndTheIncomeFlagReachTheCategoryTotals) {
  ASSERT_TRUE(app.set_business_enabled(true));
  // One income line and two spending lines, all in March 2026, so the month around 2026-03-15
  // takes in all three. Amounts are signed cents, and the reply shows spending as positive: -5'000
  // comes back as 5000.
  const auto checking = add_account("Checking");
  add_category("Salary", "income");
  add_line(checking, "2026-03-02", 250'000, "Payroll", "Salary");
  add_line(checking, "2026-03-03", -5'000, "Market", "Groceries");
  const auto office = add_line(checking, "2026-03-04", -2'000, "Paper Co", "Office");
  // Only the office line moves to the business side. That is what makes the personal reply lose
  // its 2000 cents while the reply for both sides keeps them.
  ASSERT_TRUE(app.set_txn_side(office, "business", false));
  put_setting("mcp_enabled", "on");

  const std::string both =
      R"([{"category":"Groceries","cents":5000},{"category":"Office","cents":2000}])";
  const std::string personal = R"([{"category":"Groceries","cents":5000}])";
  const struct {
    std::string_view arguments;
    std::string reply;
  } cases[] = {
      {R"({"day":"2026-03-15","grain":"month"})", tool_reply(both, false)},
      {R"({"day":"2026-03-15","grain":"month","side":"all"})", tool_reply(both, false)},
      {R"({"day":"2026-03-15","grain":"month","side":""})", tool_reply(both, false)},
      {R"({"day":"2026-03-15","grain":"month","side":7})", tool_reply(both, false)},
      {R"({"day":"2026-03-15","grain":"month","side":"personal"})", tool_reply(personal, false)},
      // Any other text is the method's to judge.
      {R"({"day":"2026-03-15","grain":"month","side":"neither"})",
       failure("Unknown side neither.")},
      {R"({"day":"2026-03-15","grain":"month","income":true})",
       tool_reply(R"([{"category":"Salary","cents":250000}])", false)},
      {R"({"day":"2026-03-15","grain":"month","income":"true","side":"personal"})",
       tool_reply(personal, false)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.arguments));
    EXPECT_EQ(call("categories", c.arguments), c.reply);
  }
}

// Follows the log through its rules: what gets an entry, in which order, how long a stored tool
// name may be and how many entries stay.
TEST_F(McpCoreTools, EveryCallPastTheGateIsLoggedNewestFirst) {
  // Stopped at the gate: nothing is logged.
  EXPECT_EQ(call("accounts"), failure(kAccessOffMessage));
  EXPECT_TRUE(log().empty());

  put_setting("mcp_enabled", "on");
  EXPECT_EQ(call("accounts"), tool_reply("[]", false));
  // The arguments are refused before any forecast is made, yet the call passed the gate and so
  // leaves an entry with ok false. The unknown name below does the same.
  EXPECT_EQ(call("forecast", R"({"months":"x"})"), failure("Missing number argument \"months\"."));
  EXPECT_EQ(call("nope"), failure("Unknown tool \"nope\"."));
  // A call without an id is a notification: no tool runs, nothing is logged.
  EXPECT_EQ(handle_line(app, R"({"method":"tools/call","params":{"name":"accounts"}})"),
            std::nullopt);
  auto entries = log();
  // Stops the test here if the count is off, since the lines below index into the list.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].tool, "nope");
  EXPECT_FALSE(entries[0].ok);
  EXPECT_EQ(entries[1].tool, "forecast");
  EXPECT_FALSE(entries[1].ok);
  EXPECT_EQ(entries[2].tool, "accounts");
  EXPECT_TRUE(entries[2].ok);
  EXPECT_GT(entries[0].at, 1'700'000'000u);

  // 70 characters of two and three bytes: the first 64 whole characters are kept.
  std::string long_name;
  std::string kept;
  // Each pair is 2 + 3 = 5 bytes in UTF-8, so the name is 70 characters and 175 bytes. Cutting at
  // 64 bytes would split a character: 12 pairs fill 60 bytes, é takes two more and € would need
  // bytes 63 to 65. Keeping 64 characters leaves 32 whole pairs, or 160 bytes.
  for (int i = 0; i < 35; ++i) long_name += "é€";
  for (int i = 0; i < 32; ++i) kept += "é€";
  // Only the log shortens the name; the reply to the caller repeats it in full.
  EXPECT_EQ(call(long_name), failure("Unknown tool \"" + long_name + "\"."));
  EXPECT_EQ(log().front().tool, kept);

  // 51 calls keep the newest 50.
  for (int i = 0; i <= 50; ++i) (void)call("call-" + std::to_string(i));
  // The four earlier entries and call-0 have been pushed out: 4 + 51 = 55 entries, of which the
  // newest 50 run from call-50 back to call-1.
  entries = log();
  ASSERT_EQ(entries.size(), 50u);
  EXPECT_EQ(entries.front().tool, "call-50");
  EXPECT_EQ(entries.back().tool, "call-1");
}

// A switch that can't be read is neither on nor off. The call must fail with the store's own
// message, not the access-off one, and leave no log entry.
TEST_F(McpCoreTools, ASwitchThatCannotBeReadIsTheStoresMessageAndRunsNothing) {
  put_setting("mcp_enabled", "on");
  // Renaming the table makes the next read of the switch fail while the database itself stays
  // open.
  ASSERT_TRUE(app.db().execute_batch("ALTER TABLE setting RENAME TO setting_gone"));
  // The expected text is taken from the app, so the test holds whatever wording the store uses.
  const auto unreadable = app.assistant_access_on();
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(call("accounts"), failure(unreadable.error()));

  // The table gets its name back before the log is read, so the empty list reflects the refused
  // call and not a store that is still broken.
  ASSERT_TRUE(app.db().execute_batch("ALTER TABLE setting_gone RENAME TO setting"));
  EXPECT_TRUE(log().empty());
}

// An exception inside a tool must end as a failed call with its text in the reply. If it escaped
// handle_line, one bad call would take the server down with it.
TEST_F(McpCoreTools, AToolThatThrowsIsAFailedCallAndTheServerGoesOn) {
  put_setting("mcp_enabled", "on");
  // The retirement plan asks for today's date, so a clock that throws makes the tool itself throw
  // after the gate has let it in.
  app.set_clock([]() -> fin_core::Day { throw std::runtime_error("the clock stopped"); });
  EXPECT_EQ(call("retirement_plan"),
            failure("Vantry could not run \"retirement_plan\": the clock stopped"));
  ASSERT_FALSE(log().empty());
  EXPECT_EQ(log().front().tool, "retirement_plan");
  EXPECT_FALSE(log().front().ok);
  // The clock still throws at this point; accounts answers because it doesn't ask for the day.
  EXPECT_EQ(call("accounts"), tool_reply("[]", false));
}

// Checks the shape of the plan reply and not its figures, which come from simulated futures.
TEST_F(McpCoreTools, TheRetirementPlanOfASmallHousehold) {
  ASSERT_TRUE(app.write_household(Household::example()));
  put_setting("mcp_enabled", "on");
  const fin_json::Value plan = value_of("retirement_plan");
  ASSERT_TRUE(plan.is_object());
  std::vector<std::string> keys;
  for (const auto& [key, value] : plan.as_object()) keys.push_back(key.str());
  // Keys come out alphabetically, although the record declares successRate first. depletedYear has
  // to be present here too, even for a plan whose money lasts.
  EXPECT_EQ(keys, (std::vector<std::string>{"alerts", "depletedYear", "legacy", "milestones",
                                            "selfEmployedLimits", "successRate"}));
  // The rate is a share of futures, so it must lie between 0 and 1; a percentage such as 85 would
  // fail here.
  const double rate = plan.find("successRate")->to_double();
  EXPECT_GE(rate, 0.0);
  EXPECT_LE(rate, 1.0);
  EXPECT_TRUE(plan.find("legacy")->find("netToHeirsCents")->is_integer());
}

// With two things wrong at once, the plan's error wins. That fixes the order inside safe_spend: it
// loads the plan first and reads the target afterwards.
TEST_F(McpCoreTools, APlanThatCannotBeReadIsReportedBeforeAMissingTarget) {
  Household unfiled = Household::example();
  unfiled.filing = "";
  // The household goes in as raw setting text, past write_household, so that a record without a
  // filing status can be stored at all for this test.
  put_setting("household", unfiled.to_text());
  put_setting("mcp_enabled", "on");
  const auto refused = app.plan_input(test_support::kToday);
  ASSERT_FALSE(refused);
  // No target is given either. In the table test, where the plan can be read, the same call is
  // answered with the missing target.
  EXPECT_EQ(call("safe_spend"), failure(refused.error()));
  EXPECT_EQ(call("retirement_plan"), failure(refused.error()));
}

// Pins names, order and a sample of schemas as exact text, since clients see these definitions as
// they stand.
TEST(McpToolList, TheReadDefinitionsInOrderWithTheReadOnlySet) {
  const fin_json::Value list = tool_annotations();
  ASSERT_TRUE(list.is_array());
  std::vector<std::string> names;
  for (const fin_json::Value& tool : list.as_array()) {
    // The name is added before the size is tested, so size is the tool's position counted from 1.
    // The first 41 are the 15 core, 13 ledger and 13 plan tools; a new read tool moves this limit
    // and the indexes used below.
    names.emplace_back(tool.find("name")->as_string());
    // The suggestion tools, last, carry their own set (mcp_suggest_tools_test.cpp).
    if (names.size() <= 41) {
      EXPECT_EQ(*tool.find("annotations"), read_only_annotations());
    }
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{
                "accounts", "balance_sheet", "cash_flow", "categories", "budget_status", "forecast",
                "recurring", "debt_plan", "insights", "net_worth_history", "suggest_allocation",
                "retirement_plan", "safe_spend", "retire_when", "investment_checkup",
                // the ledger, scenario and tax tools
                "transactions", "ask", "what_if", "scenarios", "compare_scenarios", "goals",
                "tax_estimate", "schedule_c", "quarterly_estimate", "withholding_check",
                "documents", "household", "progress",
                // the plan tools
                "roth_conversions", "social_security_ages", "history_replay", "compare_mixes",
                "budgets", "plan_check", "closed_months", "month_close_check", "cancel_list",
                "watch_lists", "holdings", "estimated_payments", "gain_harvesting",
                // the suggestion tools
                "propose_category", "propose_note", "propose_goal", "propose_budget",
                "propose_scenario", "propose_cancel_mark", "suggestions"}));
  // Index 19 is compare_scenarios: 15 core tools, then transactions, ask, what_if and scenarios
  // come before it.
  EXPECT_EQ(
      fin_json::json_value_to_string(*list.as_array()[19].find("inputSchema")),
      R"({"properties":{"ids":{"items":{"type":"integer"},"maxItems":3,"minItems":1,"type":"array"}},"required":["ids"],"type":"object"})");
  // Index 31 is compare_mixes, the fourth plan tool after 28 others. Its limits of 1 to 6 items
  // match the check made when the tool is called.
  EXPECT_EQ(
      fin_json::json_value_to_string(*list.as_array()[31].find("inputSchema")),
      R"({"properties":{"stockShares":{"items":{"description":"Share in stocks, 0 to 1","maximum":1,"minimum":0,"type":"number"},"maxItems":6,"minItems":1,"type":"array"}},"required":["stockShares"],"type":"object"})");
  // The forecast definition is compared whole, annotations included. Its limits of 1 and 60 are
  // those of the range message.
  EXPECT_EQ(
      fin_json::json_value_to_string(list.as_array()[5]),
      R"({"annotations":{"destructiveHint":false,"idempotentHint":true,"openWorldHint":false,"readOnlyHint":true},"description":"Monthly projection from the household's own history.","inputSchema":{"properties":{"months":{"maximum":60,"minimum":1,"type":"integer"}},"required":["months"],"type":"object"},"name":"forecast"})");
  // A tool without arguments still carries empty properties and an empty required list instead of
  // leaving them out.
  EXPECT_EQ(fin_json::json_value_to_string(*list.as_array()[0].find("inputSchema")),
            R"({"properties":{},"required":[],"type":"object"})");
  // For cash_flow, required keeps the order in which the texts are read, from, to, grain, while
  // the properties come out alphabetically. side is offered but not required.
  EXPECT_EQ(
      fin_json::json_value_to_string(*list.as_array()[2].find("inputSchema")),
      R"({"properties":{"from":{"description":"YYYY-MM-DD","type":"string"},"grain":{"enum":["week","month","quarter","year"],"type":"string"},"side":{"description":"With the business side turned on: one side only. Leave out for everything.","enum":["all","personal","business"],"type":"string"},"to":{"description":"YYYY-MM-DD","type":"string"}},"required":["from","to","grain"],"type":"object"})");
  EXPECT_EQ(
      fin_json::json_value_to_string(*list.as_array()[12].find("inputSchema")),
      R"({"properties":{"target":{"maximum":0.99,"minimum":0.5,"type":"number"}},"required":["target"],"type":"object"})");
  // The core table alone carries no annotations.
  EXPECT_EQ(tool_list().as_array()[0].find("annotations"), nullptr);
}

}  // namespace
}  // namespace fin_app::mcp
