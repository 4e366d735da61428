// The plan run, futures, stress, safe-spending and explorer commands and the quick plan through
// the program's own entry.

#include "desktop/commands/plan_runs.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "desktop/commands/entry_test_support.h"
#include "fin_app/app_test_support.h"
#include "fin_app/household/household.h"

namespace vantry_desktop_lib {
namespace {

using testing::expect_error;
using testing::expect_reply;

// Looks for a piece of raw reply text. End a number with its comma when searching: "runs":100
// alone would also match 1000.
bool has(const Answer& answer, std::string_view part) {
  return answer.json.find(part) != std::string::npos;
}

// Each test starts on its own prepared database with no household saved, so the plan commands run
// the example.
class PlanRunCommandsTest : public testing::ProgramEntryTest {
 protected:
  void SetUp() override {
    manage(fin_app::test_support::app_over(fin_app::test_support::prepared_db()));
  }

  // Writes the household straight into the settings without going through save_household, so a
  // test can choose exactly what the next read finds.
  void store_household(const fin_app::Household& household) {
    shared->with([&](fin_app::App& app) {
      fin_app::test_support::put_setting(app, "household", household.to_text());
    });
  }

  // Waits past the log's ten seconds: a full plan under the sanitizers can take longer.
  std::vector<testing::AnswerLog::Entry> wait_long(std::size_t count) {
    // One wait may return fewer entries than asked for. It is repeated up to 30 times, and the
    // caller must still check the size before indexing.
    auto got = answers.wait_for(count);
    for (int tries = 0; got.size() < count && tries < 30; ++tries) got = answers.wait_for(count);
    return got;
  }
};

TEST_F(PlanRunCommandsTest, RunPlanHoldsItsRunCountAndGivesTheSameFiguresAgain) {
  const Answer zero = run("run_plan", R"({"runs":0})");
  ASSERT_EQ(zero.kind, Answer::Kind::reply) << zero.json;
  EXPECT_TRUE(zero.json.starts_with(R"({"successRate":)")) << zero.json;
  // No runs at all would leave nothing to take a success rate from; 0 is raised to 10, and the
  // reply reports the count used.
  EXPECT_TRUE(has(zero, R"("runs":10,"seed":20260101,)")) << zero.json;
  // Five runs are ten runs of the fixed seed: the very same text, every time.
  EXPECT_EQ(run("run_plan", R"({"runs":5})").json, zero.json);
  EXPECT_EQ(run("run_plan", R"({"runs":5})").json, zero.json);

  expect_error(run("run_plan", "{}"),
               R"("invalid args `runs` for command `run_plan`: command run_plan missing )"
               R"(required key runs")");
  // Raising applies to counts that read as unsigned. A negative count or a fraction is refused by
  // the argument reader, so it doesn't reach the plan.
  expect_error(run("run_plan", R"({"runs":-5})"),
               R"("invalid args `runs` for command `run_plan`: invalid value: integer `-5`, )"
               R"(expected usize")");
  expect_error(run("run_plan", R"({"runs":2.5})"),
               R"("invalid args `runs` for command `run_plan`: invalid type: floating point )"
               R"(`2.5`, expected usize")");
}

TEST_F(PlanRunCommandsTest, FuturesDefaultsClampsAndTheExampleFlag) {
  // Sent without arguments: both are optional here, unlike the run count of run_plan, and the
  // reply names the defaults beside the values used.
  const Answer defaults = run("simulated_futures");
  ASSERT_EQ(defaults.kind, Answer::Kind::reply) << defaults.json;
  EXPECT_TRUE(defaults.json.starts_with(R"({"example":true,"defaultRuns":500,)"
                                        R"("defaultSeed":20260101,"runs":500,"seed":20260101,)"))
      << defaults.json.substr(0, 200);
  EXPECT_EQ(run("simulated_futures", R"({"runs":null,"seed":null})").json, defaults.json);
  // The limits differ from those of run_plan: 50 is raised to 100, and 10000 is cut to 2000. The
  // seed is taken as given.
  EXPECT_TRUE(has(run("simulated_futures", R"({"runs":50})"), R"(,"runs":100,"seed":20260101,)"));
  EXPECT_TRUE(
      has(run("simulated_futures", R"({"runs":10000,"seed":3})"), R"(,"runs":2000,"seed":3,)"));
  expect_error(run("simulated_futures", R"({"seed":-1})"),
               R"("invalid args `seed` for command `simulated_futures`: invalid value: )"
               R"(integer `-1`, expected u64")");

  // One future is picked out by its number within the same runs and seed, so those two must be
  // sent again to see the same future.
  const Answer third = run("simulated_future", R"({"runs":100,"seed":3,"trial":3})");
  ASSERT_EQ(third.kind, Answer::Kind::reply) << third.json;
  EXPECT_TRUE(third.json.starts_with(R"({"summary":{"trial":3,"percentile":)")) << third.json;
  EXPECT_TRUE(has(third, R"(],"story":[")")) << third.json;
  // Futures are numbered from 1, so 0 is refused, and so is 101 when there are 100 runs. Neither
  // is moved to the nearest future.
  expect_error(run("simulated_future", R"({"trial":0})"),
               R"("There is no simulated future number 0.")");
  expect_error(run("simulated_future", R"({"runs":100,"trial":101})"),
               R"("There is no simulated future number 101.")");
  // Text that looks like a number is not converted.
  expect_error(run("simulated_future", R"({"trial":"1"})"),
               R"("invalid args `trial` for command `simulated_future`: invalid type: string )"
               R"(\"1\", expected usize")");

  // The example saved as it stands is no longer the example to the reply: the flag tells whether a
  // household is saved, not what it holds.
  expect_reply(
      run("save_household", R"({"household":)" + fin_app::Household::example().to_text() + "}"),
      "null");
  EXPECT_TRUE(run("simulated_futures", R"({"runs":100})").json.starts_with(R"({"example":false,)"));
}

// Only the start of each reply is compared, enough to tell the record by its first keys without
// fixing every figure of the simulation.
TEST_F(PlanRunCommandsTest, TheExplorersAnswerTheirRecords) {
  struct Case {
    std::string_view command;
    std::string_view payload;
    std::string_view starts;
  };
  // Several payloads lie at or past an edge. A target of 1.5 comes back as 0.99, an empty list of
  // shares gives an empty list, and the ages 30 and 120 are still answered.
  const Case cases[] = {
      {"stress_test", "{}", R"({"retireYear":2044,"baseReturn":0.04,"rows":[{"key":"steady",)"},
      {"safe_spend", R"({"target":1.5})", R"({"target":0.99,"spendingCents":)"},
      {"ss_explore", "{}", R"({"rows":[{"claimAge":62,"annualCents":[)"},
      {"roth_explore", R"({"untilAge":30})", R"([{"label":")"},
      {"backtest", R"({"stockShare":0.6})", R"({"stockShare":0.6,"years":)"},
      {"backtest_compare", R"({"shares":[]})", "[]"},
      {"backtest_compare", R"({"shares":[0.2,0.8]})", R"([{"stockShare":0.2,"successRate":)"},
      {"bootstrap", R"({"stockShare":1.5,"blockYears":0,"runs":0})", R"({"successRate":)"},
      {"tax_plan_search", R"({"untilAge":120})", R"({"rows":[{"withdrawalOrder":")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const Answer answer = run(std::string(c.command), c.payload);
    ASSERT_EQ(answer.kind, Answer::Kind::reply) << answer.json;
    EXPECT_TRUE(answer.json.starts_with(c.starts)) << answer.json.substr(0, 300);
  }
  // The block length and run count used, and the share as it was given.
  EXPECT_TRUE(run("bootstrap", R"({"stockShare":1.5,"blockYears":0,"runs":0})")
                  .json.ends_with(R"("runs":10,"blockYears":1,"stockShare":1.5})"));

  expect_error(run("bootstrap", R"({"stockShare":0.5,"blockYears":-1,"runs":10})"),
               R"("invalid args `blockYears` for command `bootstrap`: invalid value: integer )"
               R"(`-1`, expected usize")");
  // 2147483648 is one more than an int32_t can hold. It is refused rather than wrapped to a
  // negative age.
  expect_error(run("roth_explore", R"({"untilAge":2147483648})"),
               R"("invalid args `untilAge` for command `roth_explore`: invalid value: integer )"
               R"(`2147483648`, expected i32")");
  // A single share is not taken as a list of one.
  expect_error(run("backtest_compare", R"({"shares":0.5})"),
               R"("invalid args `shares` for command `backtest_compare`: invalid type: )"
               R"(floating point `0.5`, expected a sequence")");
}

TEST_F(PlanRunCommandsTest, TheReadsRefusalIsTheReplyAndThePicksReachTheEngine) {
  // The payloads all read well, so the one error expected from every command can come only from
  // the stored household.
  const std::vector<std::pair<std::string, std::string>> commands = {
      {"run_plan", R"({"runs":10})"},
      {"simulated_futures", "{}"},
      {"simulated_future", R"({"trial":1})"},
      {"stress_test", "{}"},
      {"safe_spend", R"({"target":0.9})"},
      {"roth_explore", R"({"untilAge":70})"},
      {"ss_explore", "{}"},
      {"backtest", R"({"stockShare":0.6})"},
      {"backtest_compare", R"({"shares":[0.6]})"},
      {"bootstrap", R"({"stockShare":0.6,"blockYears":5,"runs":10})"},
      {"tax_plan_search", R"({"untilAge":70})"},
  };
  fin_app::Household household = fin_app::Household::example();
  household.filing = "";
  store_household(household);
  for (const auto& [command, payload] : commands) {
    // The first read of each command must end it: the message is the same for all eleven,
    // whichever engine would have run.
    SCOPED_TRACE(command);
    expect_error(run(command, payload), R"("Choose a filing status.")");
  }

  // The household's picks reach the engine.
  household = fin_app::Household::example();
  // The optimistic choice shows up as a real return of 0.06 in the reply, so the picks were copied
  // with the input and weren't lost on the way to the engine.
  household.picks = {{"real_return", "Optimistic"}};
  store_household(household);
  EXPECT_TRUE(has(run("run_plan", R"({"runs":10})"), R"(,"realReturn":0.06,)"));

  household = fin_app::Household::example();
  // With every amount at zero there is no claiming age to compare, so the explorer refuses instead
  // of answering rows of zeros.
  for (auto& person : household.people) person.ss_annual_cents = 0;
  store_household(household);
  expect_error(run("ss_explore"), R"("Add a Social Security amount for someone first.")");
}

TEST_F(PlanRunCommandsTest, ASynchronousCommandIsAnsweredWhileAFullPlanComputes) {
  // The plan is only sent off here, and its answer is collected further down, so the next command
  // runs while it computes.
  ASSERT_TRUE(
      invoke_entry_logged(handlers, handle, answers.message("run_plan", R"({"runs":100000})")));
  const Answer saved = run("household_is_saved");
  const auto got = wait_long(2);
  // Stops the test before the entries are indexed, in case the plan didn't finish within the
  // waits.
  ASSERT_EQ(got.size(), 2u);
  // The household read locked the App and was answered before the plan was done.
  expect_reply(got[0].answer, "false");
  expect_reply(saved, "false");
  ASSERT_EQ(got[1].answer.kind, Answer::Kind::reply) << got[1].answer.json;
  // 100000 runs are cut to 5000, which still keeps the plan busy long enough to be overtaken.
  EXPECT_TRUE(has(got[1].answer, R"("runs":5000,"seed":20260101,)"));
}

TEST_F(PlanRunCommandsTest, QuickPlanReadsNothingStored) {
  // A household that can't be read doesn't matter to it.
  shared->with(
      [](fin_app::App& app) { fin_app::test_support::put_setting(app, "household", "["); });
  // The request leaves out its own closing brace. Each use adds two, one for the request and one
  // for the payload around it.
  const std::string request =
      R"({"currentYear":2026,"age":45,"retireAge":65,"filing":"single","state":"tx",)"
      R"("salaryCents":9000000,"contributionCents":1000000,"spendingCents":5000000,)"
      R"("cashCents":2000000,"taxableCents":10000000,"traditionalCents":20000000,)"
      R"("rothCents":5000000,"ssAnnualCents":2400000,"runs":0)";
  const Answer plan = run("quick_plan", R"({"req":)" + request + "}}");
  ASSERT_EQ(plan.kind, Answer::Kind::reply) << plan.json;
  EXPECT_TRUE(has(plan, R"("runs":10,"seed":20260101,)")) << plan.json.substr(0, 300);
  // The control for the line above: a command that does read the household fails on the same
  // database.
  EXPECT_NE(run("run_plan", R"({"runs":10})").kind, Answer::Kind::reply);

  std::string early = request;
  // The 14 characters replaced are the key with its quotes, the colon and 65. An age of 44 is one
  // year below the current age of 45.
  early.replace(early.find(R"("retireAge":65)"), 14, R"("retireAge":44)");
  expect_error(run("quick_plan", R"({"req":)" + early + "}}"),
               R"("Retirement age must be at or after your current age.")");
  // One element is too few for the record. The reader refuses it, and only the start is compared,
  // leaving the rest of the wording open.
  const Answer refused = run("quick_plan", R"({"req":[2026]})");
  EXPECT_EQ(refused.kind, Answer::Kind::error);
  EXPECT_TRUE(refused.json.starts_with(R"("invalid args `req` for command `quick_plan`: )"))
      << refused.json;
}

}  // namespace
}  // namespace vantry_desktop_lib
