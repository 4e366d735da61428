// The plan arguments as a command reads them: the frame's argument reader over the records'
// own forms, the filing status as a plain argument among them.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "desktop/commands/frame.h"
#include "desktop/commands/test_app_handle.h"
#include "fin_plan/filing_status.h"
#include "fin_plan/tools_json.h"

namespace vantry_desktop_lib {
namespace {

// Counts the calls that reach filing_of, so a test can tell a refused argument from a body that
// ran. Nothing resets it; compare it with a value taken just before the command.
int calls = 0;

// A command body that hands its argument back, so the reply shows how the filing status was read
// and how it is written again.
fin_plan::FilingStatus filing_of(fin_plan::FilingStatus filing) {
  ++calls;
  return filing;
}

class PlanArgsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ensure_log_started();
    handlers.add("harvest_plan", frame::plain_command<&filing_of, "filing">());
    handlers.add("rent_vs_buy", frame::plain_command<&fin_plan::rent_vs_buy, "req">());
  }

  // Sends one message and returns the newest answer. It doesn't wait, so it suits commands that
  // answer before invoke_handler returns; an empty log gives a default Answer instead of calling
  // back() on nothing.
  Answer run(std::string name, std::string_view payload) {
    EXPECT_TRUE(invoke_handler(handlers, app, answers.message(std::move(name), payload)));
    const auto entries = answers.entries();
    return entries.empty() ? Answer{} : entries.back().answer;
  }

  testing::AnswerLog answers;
  testing::TestAppHandle app;
  CommandHandlers handlers;
};

// A filing status reads from its bare text or from an object whose one key maps to null. Both
// forms are answered as the bare text.
TEST_F(PlanArgsTest, FilingIsItsTextOrAOneKeyObject) {
  const std::string refused = "\"invalid args `filing` for command `harvest_plan`: ";
  const struct {
    std::string payload;
    std::string json;
    bool ok;
  } cases[] = {
      {R"({"filing":"married_separate"})", R"("married_separate")", true},
      {R"({"filing":{"head_of_household":null}})", R"("head_of_household")", true},
      {R"({})", refused + "command harvest_plan missing required key filing\"", false},
      {R"({"filing":"Single"})",
       refused + "unknown variant `Single`, expected one of `single`, `married_joint`, "
                 "`married_separate`, `head_of_household`\"",
       false},
      {R"({"filing":{"single":1}})", refused + "invalid type: integer `1`, expected unit\"", false},
      {R"({"filing":{"single":null,"married_joint":null}})",
       refused + "invalid value: map, expected map with a single key\"", false},
      {R"({"filing":null})", refused + "invalid type: null, expected string or map\"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    const int before = calls;
    const Answer answer = run("harvest_plan", c.payload);
    EXPECT_EQ(answer.kind, c.ok ? Answer::Kind::reply : Answer::Kind::error);
    EXPECT_EQ(answer.json, c.json);
    // The count rises by one for an accepted payload and stays put for a refused one: the error
    // must come before the body runs.
    EXPECT_EQ(calls, before + (c.ok ? 1 : 0));
  }
}

TEST_F(PlanArgsTest, ARefusedRequestStopsTheCommandBeforeItsWork) {
  // An array is read by position. The fourth element, 30.5, falls on an i32, and reading stops
  // there, before the eight elements still to come are missed.
  const Answer refused = run("rent_vs_buy", R"({"req":[40000000,8000000,650,30.5]})");
  EXPECT_EQ(refused.kind, Answer::Kind::error);
  EXPECT_EQ(refused.json,
            "\"invalid args `req` for command `rent_vs_buy`: invalid type: floating point "
            "`30.5`, expected i32\"");

  // The computation's own refusal comes only after a request that reads.
  const Answer judged =
      run("rent_vs_buy", R"({"req":[40000000,8000000,4000,30,150,100,300,600,250000,300,500,10]})");
  // The third element, 4000 basis points, is 40% and above the 30% limit, so the request reads and
  // rent_vs_buy refuses it.
  EXPECT_EQ(judged.kind, Answer::Kind::error);
  EXPECT_EQ(judged.json, "\"Rates should be between -10% and 30%.\"");

  const Answer read =
      run("rent_vs_buy",
          R"({"req":{"priceCents":40000000,"downPaymentCents":8000000,"mortgageRateBp":650,)"
          R"("mortgageYears":30,"carryingBp":150,"upkeepBp":100,"appreciationBp":300,)"
          R"("sellingCostBp":600,"monthlyRentCents":250000,"rentGrowthBp":300,)"
          R"("investReturnBp":500,"years":10,"note":"ignored"}})");
  // The same record by key is accepted, and the extra key note is ignored.
  ASSERT_EQ(read.kind, Answer::Kind::reply) << read.json;
  EXPECT_TRUE(read.json.starts_with(R"({"years":10,"buyNetWorthCents":)")) << read.json;
}

}  // namespace
}  // namespace vantry_desktop_lib
