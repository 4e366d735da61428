/*
 * Runs the suggestion tools through the MCP dispatcher against a test database and checks the
 * reply, the message and what was stored. The fixture turns on the server but leaves the
 * suggestion switch unset, so a test that files must turn it on first. Filed proposals are found
 * by the id in the reply and read back from their settings row, which covers the written form as
 * well. The last tests leave the fixture: one opens two Apps on the same file, the other looks
 * only at the order of new ids.
 */
#include "fin_app/assistant/mcp_suggest_tools.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_app/assistant/mcp.h"
#include "fin_app/assistant/mcp_suggest.h"
#include "fin_app/budgets/budgets.h"
#include "fin_core/test_folder.h"
#include "fin_db/connection.h"
#include "fin_db/migrations.h"
#include "fin_db/settings.h"
#include "fin_json/reader.h"
#include "fin_json/writer.h"

namespace fin_app {
namespace {

using fin_json::Value;
using mcp_suggest::Proposal;
using mcp_suggest::ProposalStatus;
using mcp_suggest::ProposedChange;
using K = mcp_suggest::ProposedChangeKinds;

// Fails the test on a mistyped literal, then lets the call go on with an empty Value.
Value args(std::string_view text) {
  auto read = fin_json::json_read_value(text);
  EXPECT_TRUE(read.has_value()) << text;
  return read ? std::move(*read) : Value();
}

// Counts rows by key prefix whatever their status, and without parsing them. If the read itself
// fails, the 0 that comes back cannot pass unnoticed as an empty store, since the failure is
// already recorded.
std::size_t stored_proposals(const App& app) {
  auto rows = fin_db::settings::list_prefix(app.db(), mcp_suggest::kProposalKeyPrefix);
  EXPECT_TRUE(rows.has_value());
  return rows ? rows->size() : 0;
}

// Gives each test an App with one account and one transaction, plus the way from a tool call to
// the proposal it stored.
class SuggestionToolsTest : public test_support::AppTest {
 protected:
  void SetUp() override {
    // Only the server's own setting is turned on. "mcp_suggest" stays missing, which the first
    // test relies on.
    put_setting("mcp_enabled", "on");
    const std::int64_t account = add_account("Checking");
    // A real transaction is needed because the App refuses a suggestion for an id it does not
    // know.
    txn = add_line(account, "2026-03-02", -10000, "ACME STORE");
  }

  // Through the dispatcher, as an assistant calls it.
  mcp::ToolOutcome call(std::string_view name, std::string_view arguments) {
    return mcp::call_tool(app, name, args(arguments));
  }

  // The filed proposal of a successful propose call.
  Proposal filed(const mcp::ToolOutcome& outcome) {
    EXPECT_TRUE(outcome.ok) << outcome.message;
    const Value* id = outcome.value.find("suggestionId");
    // A refused call has no id. The failure was recorded above, so an empty Proposal goes back and
    // the test can finish.
    if (id == nullptr) return {};
    // The key is spelled out and not built from kProposalKeyPrefix, so a changed prefix shows up
    // here.
    auto text = fin_db::settings::get(app.db(), "mcp_proposal:" + std::string(id->as_string()));
    EXPECT_TRUE(text.has_value() && text->has_value());
    // The read gives an optional inside an expected. The two value_or calls peel off a failed read
    // and a missing row in turn, and both end as an empty text instead of a bad dereference.
    auto read = Proposal::read_json(text.value_or(std::nullopt).value_or(""));
    EXPECT_TRUE(read.has_value());
    return read.value_or(Proposal{});
  }

  // The id of the line added in SetUp, for tests that need an existing transaction.
  std::int64_t txn = 0;
};

// Every row runs with the switch missing. Rows with a bad argument still get the argument's
// message, which shows that arguments are read first; only the last, complete call gets as far as
// the switch.
TEST_F(SuggestionToolsTest, ArgumentsAreReadBeforeTheSwitchAndOffStoresNothing) {
  // The doubled braces are fmt's way to write a single one; only the {} is replaced, by the
  // transaction's id.
  const std::string note = fmt::format(R"({{"txnId":{},"note":"lunch","reason":"r"}})", txn);
  struct Case {
    std::string tool;
    std::string arguments;
    std::string message;
  };
  // A number must be written as an integer: 12.0 and 1e2 have whole values and still count as
  // missing, as does 9223372036854775808, one past the signed 64-bit range. Arguments that are an
  // array have no members, so the first required one is reported.
  const std::vector<Case> cases = {
      {"propose_note", R"({"note":"n"})", "Missing number argument \"txnId\"."},
      {"propose_note", R"({"txnId":12.0,"note":"n"})", "Missing number argument \"txnId\"."},
      {"propose_note", R"({"txnId":"12","note":"n"})", "Missing number argument \"txnId\"."},
      {"propose_note", R"({"txnId":9223372036854775808,"note":"n"})",
       "Missing number argument \"txnId\"."},
      {"propose_note", R"({"txnId":1})", "Missing text argument \"note\"."},
      {"propose_category", R"({"txnId":1,"category":5})", "Missing text argument \"category\"."},
      {"propose_goal", R"({"name":"Trip","byDate":"2030-01-01"})",
       "Missing number argument \"targetCents\"."},
      {"propose_goal", R"({"name":"Trip","targetCents":5})", "Missing text argument \"byDate\"."},
      {"propose_budget", R"({"monthlyCents":5})", "Missing text argument \"category\"."},
      {"propose_budget", R"({"category":"Food","monthlyCents":1e2})",
       "Missing number argument \"monthlyCents\"."},
      {"propose_scenario", R"({"name":"Early"})", "Missing text argument \"question\"."},
      {"propose_cancel_mark", "[]", "Missing text argument \"payee\"."},
      // Every argument read: now the switch, missing at first.
      {"propose_note", note, std::string(mcp_suggest::kSuggestionsOffMessage)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool + " " + c.arguments);
    const mcp::ToolOutcome outcome = call(c.tool, c.arguments);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.message, c.message);
  }
  // A stored "off" must act like the missing setting of the calls above.
  put_setting("mcp_suggest", "off");
  EXPECT_EQ(call("propose_note", note).message, mcp_suggest::kSuggestionsOffMessage);
  // Covers all the calls so far, those with bad arguments and those stopped by the switch.
  EXPECT_EQ(stored_proposals(app), 0U);

  // The list answers while filing is off.
  const mcp::ToolOutcome list = call("suggestions", "{}");
  ASSERT_TRUE(list.ok) << list.message;
  EXPECT_EQ(fin_json::json_value_to_string(list.value), "[]");
}

TEST_F(SuggestionToolsTest, EachToolFilesItsChangeWithItsDefaults) {
  ASSERT_TRUE(mcp_suggest::set_suggestions_on(app, true).has_value());
  // Checks the stored text itself, since other tests here turn the switch on by writing that
  // setting directly.
  EXPECT_EQ(fin_db::settings::get(app.db(), "mcp_suggest").value_or(std::nullopt), "on");
  struct Case {
    std::string tool;
    std::string arguments;
    ProposedChange change;
    std::string reason;
  };
  // Optional arguments of a wrong type fall back instead of failing: a reason of 5 and tags of 7
  // become empty, savedCents of 2.5 becomes 0, and "on":"no" stays true. The App's share shows
  // too: " tidy " is trimmed and "total" is stored as "*".
  const std::vector<Case> cases = {
      {"propose_category",
       fmt::format(R"({{"txnId":{},"category":"Home","reason":" tidy "}})", txn),
       K::Category{.txn_id = txn, .category = "Home", .remember = false}, "tidy"},
      {"propose_category",
       fmt::format(R"({{"txnId":{},"category":"Home","remember":true,"reason":5}})", txn),
       K::Category{.txn_id = txn, .category = "Home", .remember = true}, ""},
      {"propose_note", fmt::format(R"({{"txnId":{},"note":"lunch","tags":7}})", txn),
       K::Note{.txn_id = txn, .note = "lunch", .tags = ""}, ""},
      {"propose_goal",
       R"({"name":"Trip","targetCents":500,"savedCents":2.5,"byDate":"2030-01-01","reason":"r"})",
       K::Goal{.goal = Goal{.id = "",
                            .name = "Trip",
                            .target_cents = 500,
                            .saved_cents = 0,
                            .by_date = "2030-01-01",
                            .links = {}}},
       "r"},
      {"propose_budget", R"({"category":"total","monthlyCents":40000,"reason":"r"})",
       K::Budget{.category = "*", .monthly_cents = 40000}, "r"},
      {"propose_cancel_mark", R"({"payee":"Gym","on":"no","reason":"r"})",
       K::CancelMark{.payee = "Gym", .on = true}, "r"},
      {"propose_cancel_mark", R"({"payee":"Gym","on":false,"reason":"r"})",
       K::CancelMark{.payee = "Gym", .on = false}, "r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool + " " + c.arguments);
    const mcp::ToolOutcome outcome = call(c.tool, c.arguments);
    const Proposal proposal = filed(outcome);
    // The proposal compared here was read from the database and not from the reply, so the check
    // covers storing and reading as well.
    EXPECT_EQ(proposal.change, c.change);
    EXPECT_EQ(proposal.reason, c.reason);
    EXPECT_EQ(proposal.status, ProposalStatus::pending);
    EXPECT_EQ(proposal.batch, std::nullopt);
    Value want = Value::object();
    // Written out in full because the constant is private to the tools' source; this is what holds
    // its wording in place.
    want.set("next",
             "Tell the person the suggestion is waiting in Vantry for their OK. Nothing has "
             "changed yet. The suggestions tool shows whether they approved it.");
    want.set("status", "waiting for the person");
    want.set("suggestionId", proposal.id);
    want.set("summary", proposal.summary);
    EXPECT_EQ(fin_json::json_value_to_string(outcome.value), fin_json::json_value_to_string(want));
  }

  // The builder's own refusal is the reply and stores nothing.
  const std::size_t before = stored_proposals(app);
  // The arguments are complete and the switch is on, so this refusal can only come from the App,
  // which knows no transaction 999.
  const mcp::ToolOutcome unknown = call("propose_note", R"({"txnId":999,"note":"n"})");
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.message, "There is no transaction 999. Use the transactions tool to find ids.");
  EXPECT_EQ(stored_proposals(app), before);
}

// Follows one budget from the assistant's word "total" through filing and approval to the budgets
// themselves.
TEST_F(SuggestionToolsTest, TheOverallBudgetCalledTotalIsApprovedAsTheStar) {
  ASSERT_TRUE(mcp_suggest::set_suggestions_on(app, true).has_value());
  const Proposal proposal =
      filed(call("propose_budget", R"({"category":"total","monthlyCents":40000,"reason":"r"})"));
  // The amount is in cents, so 40000 reads as $400.00, and the summary says "Overall" in place of
  // the category.
  EXPECT_EQ(proposal.summary, "Overall monthly budget of $400.00");
  ASSERT_TRUE(app.approve_suggestion(proposal.id).has_value());
  auto budgets = app.load_budgets(std::nullopt);
  ASSERT_TRUE(budgets.has_value()) << budgets.error();
  // The whole map is compared, so an entry left under "total" beside the star would fail as well.
  EXPECT_EQ(budgets->monthly, (std::map<std::string, fin_core::Cents>{{"*", 40000}}));
}

TEST_F(SuggestionToolsTest, TwentyFiveWaitingRefuseTheNextUntilOneIsDecided) {
  ASSERT_TRUE(mcp_suggest::set_suggestions_on(app, true).has_value());
  std::vector<std::string> ids;
  // One of them filed by Ask: it counts too.
  auto asked =
      app.add_suggestion(K::CancelMark{.payee = "Ask", .on = true}, "Suggested by Ask", "batch-1");
  ASSERT_TRUE(asked.has_value()) << asked.error();
  ids.push_back(asked->id);
  // Starts at 1 because the one filed by Ask already counts: P1 to P24 bring the waiting ones to
  // exactly 25.
  for (int i = 1; i < 25; ++i) {
    ids.push_back(
        filed(call("propose_cancel_mark", fmt::format(R"({{"payee":"P{}","reason":"r"}})", i))).id);
  }
  const mcp::ToolOutcome refused = call("propose_cancel_mark", R"({"payee":"Late","reason":"r"})");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.message,
            "25 suggestions are already waiting for the person in Vantry. Ask them to review "
            "those first.");
  // Still the 25 filed before: the refused call left no row behind.
  EXPECT_EQ(stored_proposals(app), 25U);

  // Deciding twice: the second is refused; an id never stored is gone.
  ASSERT_TRUE(app.decline_suggestion(ids.front()).has_value());
  EXPECT_EQ(app.decline_suggestion(ids.front()).error(), "That suggestion was already decided.");
  EXPECT_EQ(app.decline_suggestion("00000000000000000000-00000-00000").error(),
            "That suggestion is gone.");
  // The decline left 24 waiting, so the payee refused a moment ago is now accepted; filed() checks
  // that.
  filed(call("propose_cancel_mark", R"({"payee":"Late","reason":"r"})"));

  // The list: at most twenty, newest first, whatever their status; unreadable rows left out.
  put_setting("mcp_proposal:99999999999999999999-00000-00000", "not json");
  const mcp::ToolOutcome list = call("suggestions", R"({"ignored":1})");
  ASSERT_TRUE(list.ok) << list.message;
  // The unreadable row has a key that sorts after every real id. Were it not left out, it would
  // take the first place in a list that runs newest first.
  const auto& shown = list.value.as_array();
  ASSERT_EQ(shown.size(), 20U);
  EXPECT_EQ(shown.front().find("change")->find("payee")->as_string(), "Late");
  // Late and then P24 down to P6 make 1 + 19 = 20, so P5 and older fall off the end.
  EXPECT_EQ(shown.back().find("change")->find("payee")->as_string(), "P6");
  // Each entry is the proposal's Value, printed in byte order, so "at" comes first and not "id".
  EXPECT_TRUE(fin_json::json_value_to_string(shown.front()).starts_with(R"({"at":)"));
}

TEST_F(SuggestionToolsTest, TheListOfToolsEndsWithTheSevenAndTheirOwnAnnotations) {
  const Value list = mcp::tool_annotations();
  const auto& tools = list.as_array();
  ASSERT_GE(tools.size(), 7U);
  const std::vector<std::string> names = {
      "propose_category", "propose_note",        "propose_goal", "propose_budget",
      "propose_scenario", "propose_cancel_mark", "suggestions"};
  // Counted from the end, so tools listed before these seven may come and go without touching the
  // test.
  const std::size_t first = tools.size() - 7;
  for (std::size_t i = 0; i < 7; ++i) {
    SCOPED_TRACE(names[i]);
    const Value& tool = tools[first + i];
    EXPECT_EQ(tool.find("name")->as_string(), names[i]);
    const bool list_tool = names[i] == "suggestions";
    // fmt prints a bool as true or false, which is also its JSON form, so one flag fills both
    // hints that set the list apart from the tools that file.
    EXPECT_EQ(fin_json::json_value_to_string(*tool.find("annotations")),
              fmt::format(R"({{"destructiveHint":false,"idempotentHint":{},)"
                          R"("openWorldHint":false,"readOnlyHint":{}}})",
                          list_tool, list_tool));
  }
  // Third of the seven, the goal tool. Its properties print in byte order, while "required" keeps
  // the order given in the definition and leaves out savedCents, the one optional argument.
  EXPECT_EQ(fin_json::json_value_to_string(*tools[first + 2].find("inputSchema")),
            R"({"properties":{"byDate":{"type":"string"},"name":{"type":"string"},)"
            R"("reason":{"description":"One sentence for the person on why you suggest this.",)"
            R"("type":"string"},"savedCents":{"minimum":0,"type":"integer"},)"
            R"("targetCents":{"minimum":1,"type":"integer"}},)"
            R"("required":["name","targetCents","byDate","reason"],"type":"object"})");
  // The list tool takes nothing, yet its schema still carries an empty "properties" and an empty
  // "required".
  EXPECT_EQ(fin_json::json_value_to_string(*tools[first + 6].find("inputSchema")),
            R"({"properties":{},"required":[],"type":"object"})");
}

// Two Apps with a connection each to the same file stand for two processes; what one learns of the
// other comes through the database.
TEST(SuggestionToolsStore, TwoProcessesDecidingOneProposalThroughTheToolsOneWins) {
  const fin_core::testing::TestFolder folder;
  const std::string path = (folder / "books.db").string();
  // Each call opens the file anew and migrates it. For the second App the tables already exist,
  // and migrating again must still succeed.
  auto open = [&] {
    auto conn = fin_db::DbConnection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    EXPECT_TRUE(conn.has_value());
    EXPECT_TRUE(fin_db::migrations::migrate(*conn).has_value());
    return test_support::app_over(std::move(*conn));
  };
  App window = open();
  App server = open();
  test_support::put_setting(window, "mcp_enabled", "on");
  test_support::put_setting(window, "mcp_suggest", "on");
  // Filed by the server although the window wrote both settings, so the switch is read from the
  // file.
  const mcp::ToolOutcome outcome =
      mcp::call_tool(server, "propose_cancel_mark", args(R"({"payee":"Gym","reason":"unused"})"));
  ASSERT_TRUE(outcome.ok) << outcome.message;
  const std::string id(outcome.value.find("suggestionId")->as_string());

  // Both read it pending; the window approves, the other process's decline comes too late.
  auto seen = server.pending_suggestions();
  ASSERT_TRUE(seen.has_value());
  ASSERT_EQ(seen->size(), 1U);
  auto approved = window.approve_suggestion(id);
  ASSERT_TRUE(approved.has_value()) << approved.error();
  // The server saw the proposal as pending a moment ago, but the decision goes by the status
  // stored now, so the earlier read gives it no claim.
  auto late = server.decline_suggestion(id);
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error(), "That suggestion was already decided.");

  const mcp::ToolOutcome list = mcp::call_tool(server, "suggestions", args("{}"));
  ASSERT_TRUE(list.ok) << list.message;
  // Still one proposal, and approved: the late decline neither added a row nor overwrote the
  // decision.
  ASSERT_EQ(list.value.as_array().size(), 1U);
  EXPECT_EQ(list.value.as_array()[0].find("status")->as_string(), "approved");
}

TEST(SuggestionToolsIds, TwoIdsInOneMicrosecondDifferAndSortInOrder) {
  // Made back to back, many pairs share their microsecond; each pair still sorts in order.
  for (int i = 0; i < 200; ++i) {
    const std::string a = mcp_suggest::new_proposal_id();
    const std::string b = mcp_suggest::new_proposal_id();
    // Ids are compared as text, byte by byte, and the second must be strictly greater; equal ids
    // would fail too.
    ASSERT_LT(a, b);
    // Ids have parts of 20, 5 and 5 characters joined by dashes, so position 27 is where the last
    // part begins. That part has to differ by itself, even when the time before it is the same.
    ASSERT_NE(a.substr(27), b.substr(27));
  }
}

}  // namespace
}  // namespace fin_app
