/*
 * Exercises the tools from the outside: each call is built as a JSON request line, goes through
 * mcp::handle_line, and is judged by the text in the reply. The fixture's helpers unpack that
 * reply in layers, from request to outcome to record to row ids. One table-driven test covers
 * refusals and their order; the others fill the test ledger and check records, filters and counts.
 */
#include "fin_app/assistant/mcp_tools.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fin_app/app_test_support.h"
#include "fin_app/assistant/mcp.h"
#include "fin_app/household/household.h"
#include "fin_json/reader.h"
#include "fin_json/writer.h"

namespace fin_app::mcp_tools {
namespace {

using fin_json::Value;

// Writes the text as a JSON string, quotes included, so a tool name can be put into the request
// line.
std::string quoted(std::string_view text) {
  std::string out;
  fin_json::json_write_str(out, text);
  return out;
}

class McpLedgerTools : public test_support::AppTest {
 protected:
  void SetUp() override { put_setting("mcp_enabled", "on"); }

  // The tool's outcome as the server sends it: whether it failed, and its text.
  std::pair<bool, std::string> call(std::string_view name, std::string_view arguments) {
    // The arguments go in as raw JSON, which lets a case send 2.0, "10" or -3 exactly as written.
    // The two closing braces end params and the request.
    const std::string line = std::string(R"({"id":1,"method":"tools/call","params":{"name":)") +
                             quoted(name) + R"(,"arguments":)" + std::string(arguments) + "}}";
    const auto reply = mcp::handle_line(app, line);
    // EXPECT lets the helper go on after a failure, so the fallback "{}" below gives the parser
    // something to read. It has no result member and comes back as a failed call with an
    // explanation.
    EXPECT_TRUE(reply);
    auto parsed = fin_json::json_read_value(reply.value_or("{}"));
    EXPECT_TRUE(parsed);
    const Value* result = parsed ? parsed->find("result") : nullptr;
    if (result == nullptr) return {true, "no result: " + reply.value_or("")};
    // Reads the first content entry, where the tool's text is expected.
    return {result->find("isError")->as_bool(),
            std::string(result->find("content")->as_array()[0].find("text")->as_string())};
  }
  // For calls that should succeed. The tool's record travels as JSON text inside the JSON reply,
  // so it is parsed a second time here.
  Value value_of(std::string_view name, std::string_view arguments) {
    const auto [failed, text] = call(name, arguments);
    EXPECT_FALSE(failed) << name << " " << arguments << ": " << text;
    auto value = fin_json::json_read_value(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : Value();
  }
  // Keeps the order of the reply, so comparing with a list of ids checks sorting as well as
  // filtering.
  std::vector<std::int64_t> ids_in(const Value& reply) {
    std::vector<std::int64_t> ids;
    for (const Value& row : reply.find("transactions")->as_array()) {
      ids.push_back(static_cast<std::int64_t>(row.find("id")->as_unsigned()));
    }
    return ids;
  }
};

// The message is an owning string because one case takes its text from an error made at run time.
struct FailCase {
  std::string_view name;
  std::string_view arguments;
  std::string message;
};

// Each case expects a failed outcome with the exact text. Cases with two faults, such as a bad
// limit without from, fix which check comes first.
TEST_F(McpLedgerTools, RefusesBadArgumentsInOrderWithTheirTexts) {
  const std::string limit = "Choose a limit between 1 and 200.";
  const std::string scenario = "onScenario must be a scenario id.";
  const std::string ids = "ids must be scenario ids.";
  const std::string tax =
      "Give wagesCents (a whole number), filing (single, married_joint, married_separate or "
      "head_of_household) and a two-letter state.";
  const std::string year = "Missing number argument \"year\".";
  // Asks the app directly for its text on the impossible month 13, so the table checks that the
  // tool passes the message on unchanged without repeating its wording.
  const auto bad_day = app.transaction_views("2026-13-01", "2026-03-31", false, true);
  ASSERT_FALSE(bad_day);
  const std::vector<FailCase> cases = {
      {"transactions", R"({"from":"2026-01-01","to":"2026-03-31","limit":0})", limit},
      {"transactions", R"({"from":"2026-01-01","to":"2026-03-31","limit":201})", limit},
      {"transactions", R"({"from":"2026-01-01","to":"2026-03-31","limit":2.0})", limit},
      {"transactions", R"({"from":"2026-01-01","to":"2026-03-31","limit":"10"})", limit},
      {"transactions", R"({"from":"2026-01-01","to":"2026-03-31","limit":true})", limit},
      {"transactions", R"({"limit":-3})", limit},  // before the missing from
      {"transactions", R"({"to":"2026-03-31"})", "Missing text argument \"from\"."},
      {"transactions", R"({"from":"2026-01-01"})", "Missing text argument \"to\"."},
      {"transactions", R"({"from":"2026-13-01","to":"2026-03-31"})", bad_day.error()},
      {"ask", R"({"question":7})", "Missing text argument \"question\"."},
      {"what_if", R"({"onScenario":-1})", scenario},  // before the missing question
      {"what_if", R"({"onScenario":1.5})", scenario},
      {"what_if", R"({"onScenario":"3"})", scenario},
      {"what_if", R"({"onScenario":4294967296})", scenario},
      {"what_if", R"({"onScenario":null})", "Missing text argument \"question\"."},
      {"what_if", R"({"onScenario":7,"question":"what if I retire at 62"})",
       "That scenario no longer exists."},
      {"compare_scenarios", R"({"ids":"1"})", "Missing list argument \"ids\"."},
      {"compare_scenarios", R"({"ids":[]})", "Choose at least one scenario to compare."},
      {"compare_scenarios", R"({"ids":[1,2,3,4]})", "You can compare up to 3 scenarios at once."},
      {"compare_scenarios", R"({"ids":[1.0]})", ids},
      {"compare_scenarios", R"({"ids":[1,-2]})", ids},
      {"compare_scenarios", R"({"ids":[9]})", "That scenario no longer exists."},
      {"tax_estimate", R"({"wagesCents":12.5,"filing":"single","state":"CA"})", tax},
      {"tax_estimate", R"({"wagesCents":100,"filing":"joint","state":"CA"})", tax},
      {"tax_estimate", R"({"wagesCents":100,"filing":"single"})", tax},
      {"tax_estimate", R"({"wagesCents":100,"filing":"single","state":"California"})",
       "unknown state CALIFORNIA"},
      {"schedule_c", R"({"year":"2026"})", year},
      {"schedule_c", R"({"year":2026.0})", year},
      {"schedule_c", R"({"year":2147483648})", year},
      // Case-different names fall through every table.
      {"Transactions", "{}", "Unknown tool \"Transactions\"."},
      {"TAX_ESTIMATE", "{}", "Unknown tool \"TAX_ESTIMATE\"."},
  };
  for (const FailCase& c : cases) {
    // Compares the failure flag and the text together: a call that succeeded could not pass by its
    // text alone.
    EXPECT_EQ(call(c.name, c.arguments), std::make_pair(true, c.message))
        << c.name << " " << c.arguments;
  }
}

TEST_F(McpLedgerTools, AnswersTheReadToolsWithTheirRecords) {
  // The state is upper-cased before the tax engine sees it; negative wages pass to the engine.
  EXPECT_EQ(value_of("tax_estimate", R"({"wagesCents":9000000,"filing":"single","state":"ca"})"),
            value_of("tax_estimate", R"({"wagesCents":9000000,"filing":"single","state":"CA"})"));
  // 9000000 cents are $90,000 in wages, enough for the total tax to be above zero.
  EXPECT_GT(value_of("tax_estimate", R"({"wagesCents":9000000,"filing":"single","state":"CA"})")
                .find("totalCents")
                ->to_double(),
            0);

  // Spaces count as a given question, so the call succeeds and the record says it was not
  // understood.
  const Value blank = value_of("ask", R"({"question":"   "})");
  EXPECT_EQ(*blank.find("understood"), Value(false));

  // A question that makes no change runs no plan: no before or after.
  put_setting("household", Household::example().to_text());
  // The household is stored first so that there is a plan to change; the question alone is what
  // cannot be used.
  const Value unclear = value_of("what_if", R"({"question":"zzz qqq"})");
  EXPECT_EQ(*unclear.find("understood"), Value(false));
  for (std::string_view key : {"before", "after"}) {
    // An absent member and a null one both count as no run.
    const Value* run = unclear.find(key);
    EXPECT_TRUE(run == nullptr || run->is_null()) << key;
  }
  EXPECT_TRUE(std::string(unclear.find("message")->as_string())
                  .starts_with("I couldn't turn that into a change yet. Try things like:"));

  EXPECT_EQ(value_of("scenarios", "{}"), Value::array());
  // A query of the wrong type is treated as empty text. With no documents stored, the answer is an
  // empty list and not an error.
  EXPECT_EQ(value_of("documents", R"({"query":5})"), Value::array());
  // 1999 lies below the minimum in the tool's schema, which shows that the handler does not
  // enforce it.
  EXPECT_EQ(value_of("schedule_c", R"({"year":1999})").find("year")->to_double(), 1999);
  const Value household = value_of("household", "{}");
  EXPECT_EQ(household.find("people")->as_array().size(), Household::example().people.size());
  EXPECT_EQ(*household.find("filing"), Value(Household::example().filing));
}

// One line has its two words in payee and note, another has both in its tags, and the third has
// just one of them and must be left out. The search text also varies case and spacing.
TEST_F(McpLedgerTools, SearchesEveryWordAcrossTheFieldsOfOneLine) {
  const auto account = add_account("Checking");
  const auto both = add_line(account, "2026-03-02", -4500, "Corner GROCERY Market");
  ASSERT_TRUE(app.set_note_tags(both, "weekly Produce run", ""));
  const auto tagged = add_line(account, "2026-03-03", -1200, "Farm stand");
  ASSERT_TRUE(app.set_note_tags(tagged, "", "produce,grocery"));
  add_line(account, "2026-03-04", -900, "Grocery outlet");  // one word only

  const Value found =
      value_of("transactions",
               R"({"from":"2026-03-01","to":"2026-03-31","search":"  Grocery    PRODUCE "})");
  // The line of March 3 comes before that of March 2: newest first, the reverse of the order in
  // which they were added.
  EXPECT_EQ(ids_in(found), (std::vector<std::int64_t>{tagged, both}));
  EXPECT_EQ(found.find("matched")->to_double(), 2);
  EXPECT_EQ(*found.find("note"), Value(""));
}

// One line matches by its own category and one by a split part spelled in capitals, while the
// wanted text has spaces around it; all three spellings must meet in lower case.
TEST_F(McpLedgerTools, FiltersByTheLineOrASplitPartCategory) {
  const auto account = add_account("Checking");
  add_category("Dining Out");
  add_category("Fuel");
  const auto own = add_line(account, "2026-03-02", -3000, "Bistro", "Dining Out");
  const auto split = add_line(account, "2026-03-03", -5000, "Truck stop");
  // The parts, -3000 and -2000, add up to the line's -5000.
  ASSERT_TRUE(app.set_splits(
      split, {{"Fuel", -3000, std::nullopt}, {"DINING OUT", -2000, std::nullopt}}, false));
  add_line(account, "2026-03-04", -700, "Kiosk");  // no category, no parts

  const Value filtered = value_of(
      "transactions", R"({"from":"2026-03-01","to":"2026-03-31","category":"  dining out  "})");
  EXPECT_EQ(ids_in(filtered), (std::vector<std::int64_t>{split, own}));
  // A blank category filters nothing, so the line without a category is counted too: 3 in all.
  const Value spaces =
      value_of("transactions", R"({"from":"2026-03-01","to":"2026-03-31","category":"   "})");
  EXPECT_EQ(spaces.find("matched")->to_double(), 3);
}

// Keeps matched and shown apart: matched counts before the cut, shown after it.
TEST_F(McpLedgerTools, CountsEveryMatchButShowsOnlyTheLimit) {
  const auto account = add_account("Checking");
  for (int i = 0; i < 120; ++i) {
    // The searches below cover March 2026, so the expected counts hold only while kToday falls in
    // that month. The amounts run from -100 to -219, so no two of these lines are alike.
    add_line(account, fin_core::format_day(test_support::kToday), -100 - i, "Coffee cart");
  }
  for (int i = 0; i < 10; ++i) add_line(account, "2026-03-01", -50, "Bakery");

  const Value capped = value_of(
      "transactions", R"({"from":"2026-03-01","to":"2026-03-31","search":"coffee","limit":50})");
  EXPECT_EQ(capped.find("matched")->to_double(), 120);
  EXPECT_EQ(capped.find("shown")->to_double(), 50);
  EXPECT_EQ(capped.find("transactions")->as_array().size(), 50u);
  // The note is expected because 120 matched and 50 were shown. The bakery search, with 10 of 10,
  // must leave it empty.
  EXPECT_EQ(*capped.find("note"), Value(std::string(kMoreMatchedNote)));

  const Value all =
      value_of("transactions", R"({"from":"2026-03-01","to":"2026-03-31","search":"bakery"})");
  EXPECT_EQ(all.find("matched")->to_double(), 10);
  EXPECT_EQ(all.find("shown")->to_double(), 10);
  EXPECT_EQ(*all.find("note"), Value(""));

  // No limit is 50.
  const Value plain = value_of("transactions", R"({"from":"2026-03-01","to":"2026-03-31"})");
  // 120 coffee lines and 10 bakery lines make 130.
  EXPECT_EQ(plain.find("matched")->to_double(), 130);
  EXPECT_EQ(plain.find("shown")->to_double(), 50);
}

}  // namespace
}  // namespace fin_app::mcp_tools
