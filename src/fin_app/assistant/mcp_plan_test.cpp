/*
 * Drives the plan tools through the MCP server's line handler, as a client's request would, and
 * compares the reply's text or parsed value. The fixture switches the server setting on before
 * each test, wraps a tool name and raw JSON arguments in a tools/call request, and hands back the
 * error flag with the first content text. One test walks a table of mostly refused arguments; the
 * others put a household, payments or closed months into the app as needed and read the results
 * back through the tools.
 */
#include "fin_app/assistant/mcp_plan.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fin_app/app_test_support.h"
#include "fin_app/assistant/mcp.h"
#include "fin_app/books/month_close.h"
#include "fin_app/household/household.h"
#include "fin_json/reader.h"
#include "fin_json/writer.h"
#include "fin_plan/plan_input.h"

namespace fin_app::mcp_plan {
namespace {

using fin_json::Value;

// Writes the quotes and escapes too, so the result can be spliced into the request as a complete
// JSON string.
std::string quoted(std::string_view text) {
  std::string out;
  fin_json::json_write_str(out, text);
  return out;
}

class McpPlanTools : public test_support::AppTest {
 protected:
  void SetUp() override { put_setting("mcp_enabled", "on"); }

  // The arguments go in as raw JSON, so a case can send a wrong type or a number such as 2026.0
  // exactly as written. Gives the isError flag and the first content text.
  std::pair<bool, std::string> call(std::string_view name, std::string_view arguments) {
    const std::string line = std::string(R"({"id":1,"method":"tools/call","params":{"name":)") +
                             quoted(name) + R"(,"arguments":)" + std::string(arguments) + "}}";
    const auto reply = mcp::handle_line(app, line);
    EXPECT_TRUE(reply);
    // EXPECT does not end the test, so a missing reply is parsed as an empty object and ends in
    // the "no result" pair below.
    auto parsed = fin_json::json_read_value(reply.value_or("{}"));
    EXPECT_TRUE(parsed);
    const Value* result = parsed ? parsed->find("result") : nullptr;
    // Counted as failed, with the whole reply as its text, so that a mismatch shows what came
    // back.
    if (result == nullptr) return {true, "no result: " + reply.value_or("")};
    return {result->find("isError")->as_bool(),
            std::string(result->find("content")->as_array()[0].find("text")->as_string())};
  }
  // For calls that must succeed. A tool's text is itself JSON, so it is parsed a second time,
  // after the reply around it.
  Value value_of(std::string_view name, std::string_view arguments) {
    const auto [failed, text] = call(name, arguments);
    EXPECT_FALSE(failed) << name << " " << arguments << ": " << text;
    auto value = fin_json::json_read_value(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : Value();
  }
};

// The message owns its text because some are copied from the plan's error at run time; the two
// views point at string literals.
struct FailCase {
  std::string_view name;
  std::string_view arguments;
  std::string message;
};

TEST_F(McpPlanTools, RefusesBadArgumentsBeforeThePlanIsRead) {
  // A household without a filing status makes no plan: a tool that got past its checks fails
  // with the plan's own text.
  Household unfiled = Household::example();
  unfiled.filing = "";
  put_setting("household", unfiled.to_text());
  const auto no_plan = app.plan_input(test_support::kToday);
  // The cases below read this error, which exists only when the plan fails.
  ASSERT_FALSE(no_plan);
  const std::string share(kStockShareMessage);
  const std::string shares = "Give 1 to 6 stock shares.";
  const std::string age = "Missing number argument \"untilAge\".";
  const std::string filing =
      "filing must be single, married_joint, married_separate or head_of_household.";
  // Both ends of the share range, 0 and 1, get as far as the plan, while -0.1 and 1.5 do not. One
  // bad share refuses its whole list, and seven shares are one too many. 75.0 is no whole number
  // to untilAge, though 1.0 is a valid share; 2147483648 is one above the largest signed 32-bit
  // integer.
  const std::vector<FailCase> cases = {
      {"history_replay", R"({"stockShare":-0.1})", share},
      {"history_replay", R"({"stockShare":1.5})", share},
      {"history_replay", R"({"stockShare":"0.6"})", share},
      {"history_replay", "{}", share},
      {"history_replay", R"({"stockShare":0})", no_plan.error()},
      {"history_replay", R"({"stockShare":1})", no_plan.error()},
      {"history_replay", R"({"stockShare":1.0})", no_plan.error()},
      {"history_replay", R"({"stockShare":0.6})", no_plan.error()},
      {"compare_mixes", R"({"stockShares":[]})", shares},
      {"compare_mixes", R"({"stockShares":[0.1,0.2,0.3,0.4,0.5,0.6,0.7]})", shares},
      {"compare_mixes", R"({"stockShares":"0.5"})", "Missing list argument \"stockShares\"."},
      {"compare_mixes", R"({"stockShares":[0.4,2]})", share},
      {"compare_mixes", R"({"stockShares":[0.4,1]})", no_plan.error()},
      {"roth_conversions", R"({"untilAge":75.0})", age},
      {"roth_conversions", R"({"untilAge":"75"})", age},
      {"roth_conversions", R"({"untilAge":2147483648})", age},
      {"roth_conversions", R"({"untilAge":120})", no_plan.error()},
      {"social_security_ages", "{}", no_plan.error()},
      {"budgets", R"({"side":"cash"})", "Unknown side cash."},
      {"month_close_check", R"({"month":"October"})", "Use a month like 2026-10."},
      {"month_close_check", "{}", "Missing text argument \"month\"."},
      {"estimated_payments", R"({"year":2026.0})", "Missing number argument \"year\"."},
      {"gain_harvesting", R"({"filing":"joint"})", filing},  // before the missing income
      {"gain_harvesting", R"({"filing":"single"})", "Missing number argument \"incomeCents\"."},
      {"gain_harvesting", R"({"filing":"single","incomeCents":5000000})",
       "Missing number argument \"householdSize\"."},
      {"gain_harvesting", R"({"filing":"single","incomeCents":-5,"householdSize":1})",
       "Income and gains cannot be negative."},
      {"gain_harvesting", R"({"filing":"single","incomeCents":5000000,"householdSize":11})",
       "Household size should be between 1 and 10."},
      {"gain_harvesting", R"({"filing":"single","incomeCents":5000000,"householdSize":12})",
       "Household size should be between 1 and 10."},
      {"History_replay", "{}", "Unknown tool \"History_replay\"."},
  };
  for (const FailCase& c : cases) {
    // Comparing the pair checks flag and text together, and a failing case does not stop the rest.
    EXPECT_EQ(call(c.name, c.arguments), std::make_pair(true, c.message))
        << c.name << " " << c.arguments;
  }
}

TEST_F(McpPlanTools, ReplaysThePlanAtAStockShare) {
  put_setting("household", Household::example().to_text());
  const Value replay = value_of("history_replay", R"({"stockShare":0.6})");
  EXPECT_EQ(replay.find("stockShare")->to_double(), 0.6);
  // The second share is sent as the integer 1 and must come back second, equal to 1.0: the reply
  // keeps the order of the request.
  const Value mixes = value_of("compare_mixes", R"({"stockShares":[0.2,1]})");
  ASSERT_EQ(mixes.as_array().size(), 2u);
  EXPECT_EQ(mixes.as_array()[1].find("stockShare")->to_double(), 1.0);
}

// Nothing here turns business on, so asking for that side reads the same as giving none. Empty
// text and a number are accepted too, unlike the unknown word "cash" in the table above.
TEST_F(McpPlanTools, ReadsBudgetsOfTheOrdinarySideUnlessBusinessIsOn) {
  const Value ordinary = value_of("budgets", "{}");
  for (std::string_view args :
       {R"({"side":"all"})", R"({"side":""})", R"({"side":7})", R"({"side":"business"})"}) {
    EXPECT_EQ(value_of("budgets", args), ordinary) << args;
  }
}

TEST_F(McpPlanTools, SumsTheYearsEstimatedPaymentsBySide) {
  // The later day is added first, so the check on the first listed payment proves sorting by day
  // rather than by entry.
  ASSERT_TRUE(app.add_estimated_payment(2026, "2026-01-15", 50000, "federal", std::nullopt));
  ASSERT_TRUE(app.add_estimated_payment(2026, "2026-01-14", 20000, "state", std::nullopt));
  const Value paid = value_of("estimated_payments", R"({"year":2026})");
  EXPECT_EQ(paid.find("federalPaidCents")->to_double(), 50000);
  EXPECT_EQ(paid.find("statePaidCents")->to_double(), 20000);
  ASSERT_EQ(paid.find("payments")->as_array().size(), 2u);
  EXPECT_EQ(*paid.find("payments")->as_array()[0].find("day"), Value("2026-01-14"));

  // A year without payments gives zero sums and an empty list, not an error. The members stand in
  // byte order here, although the record names the payments first.
  EXPECT_EQ(fin_json::json_value_to_string(value_of("estimated_payments", R"({"year":2025})")),
            R"({"federalPaidCents":0,"payments":[],"statePaidCents":0})");
}

TEST_F(McpPlanTools, ListsClosedMonthsInCalendarOrderAndHarvestsWithoutGains) {
  EXPECT_EQ(value_of("closed_months", "{}"), Value::array());
  // The later month is closed first, so that calendar order differs from closing order.
  ASSERT_TRUE(app.close_month("2026-02"));
  ASSERT_TRUE(app.close_month("2025-12"));
  EXPECT_EQ(fin_json::json_value_to_string(value_of("closed_months", "{}")),
            R"(["2025-12","2026-02"])");

  const std::string_view no_gains =
      R"({"filing":"married_joint","incomeCents":6000000,"householdSize":2})";
  const std::string_view fraction =
      R"({"filing":"married_joint","incomeCents":6000000,"householdSize":2,"gainsCents":1.5})";
  // The optional gains given as 1.5 are treated as if left out, whereas a required number such as
  // the year 2026.0 is refused.
  EXPECT_EQ(value_of("gain_harvesting", no_gains), value_of("gain_harvesting", fraction));
}

}  // namespace
}  // namespace fin_app::mcp_plan
