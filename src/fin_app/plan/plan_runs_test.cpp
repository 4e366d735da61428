/*
 * Checks that the picks travel with the input they belong to, and that the replies built from a
 * prepared input follow the given run count, seed and picks. Each test starts from the fixture's
 * App, stores a household or leaves the example in place, prepares the input for kToday, and
 * compares the result with what the App or the explorer gives directly.
 */
#include "fin_app/plan/plan_runs.h"

#include <gtest/gtest.h>

#include <string>

#include "fin_app/app_test_support.h"
#include "fin_app/household/household.h"
#include "fin_json/record.h"
#include "fin_plan/explorers.h"
#include "fin_plan/explorers_json.h"

namespace fin_app {
namespace {

using test_support::kToday;

// The label is stored without a check, so a test can tell by it which household was read.
Household picked(std::string label) {
  Household household = Household::example();
  household.picks = {{"real_return", std::move(label)}};
  return household;
}

class PlanRunInputsTest : public test_support::AppTest {};

TEST_F(PlanRunInputsTest, TheActivePlansPicksComeWithItsInput) {
  ASSERT_TRUE(app.write_household(picked("Cautious")));
  ASSERT_TRUE(app.new_plan("Bolder"));
  // The base household says "Cautious" and the new plan "Optimistic". Finding "Optimistic" below
  // proves that the active plan was read and not the base one.
  ASSERT_TRUE(app.save_household(picked("Optimistic")));

  const auto plan = plan_input_with_picks(app, kToday);
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan->picks, (fin_plan::params::Picks{{"real_return", "Optimistic"}}));
  EXPECT_EQ(plan->input, *app.plan_input(kToday));

  const auto futures = app.futures_input(kToday);
  ASSERT_TRUE(futures) << futures.error();
  EXPECT_EQ(futures->picks, plan->picks);
  EXPECT_EQ(futures->input, plan->input);
  EXPECT_FALSE(futures->example);
}

// With nothing saved the example household is used, flagged as such and without picks.
TEST_F(PlanRunInputsTest, TheExampleAndAHouseholdThatDoesNotCheck) {
  const auto example = app.futures_input(kToday);
  ASSERT_TRUE(example) << example.error();
  EXPECT_TRUE(example->example);
  EXPECT_TRUE(example->picks.empty());

  Household unfiled = Household::example();
  unfiled.filing = "";
  // The text goes straight into the setting instead of through write_household, so the empty
  // filing status is first met when the plan is prepared. All three ways of preparing it must then
  // give the same message.
  put_setting("household", unfiled.to_text());
  const auto refused = plan_input_with_picks(app, kToday);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), app.plan_input(kToday).error());
  EXPECT_EQ(app.futures_input(kToday).error(), refused.error());
}

TEST_F(PlanRunInputsTest, FuturesRepliesUseTheDefaultsOrTheGivenRunsAndSeed) {
  auto input = app.futures_input(kToday);
  ASSERT_TRUE(input) << input.error();

  const auto defaults = simulated_futures_reply(*input, std::nullopt, std::nullopt);
  ASSERT_TRUE(defaults) << defaults.error();
  EXPECT_TRUE(defaults->example);
  EXPECT_EQ(defaults->default_runs, 500u);
  EXPECT_EQ(defaults->default_seed, 20260101u);
  EXPECT_EQ(defaults->futures.runs, 500u);
  EXPECT_EQ(defaults->futures.seed, 20260101u);

  // 100 is the lowest count the engine keeps as given, which makes the run quick without being
  // adjusted.
  const auto given = simulated_futures_reply(*input, 100, 7);
  ASSERT_TRUE(given) << given.error();
  EXPECT_EQ(given->futures.runs, 100u);
  EXPECT_EQ(given->futures.seed, 7u);
  EXPECT_EQ(given->default_runs, 500u);

  // A member's story is told of the same set: its summary is that member's row of the set.
  for (const auto& member : {given->futures.futures.front(), given->futures.futures.back()}) {
    const auto story = simulated_future_story(*input, 100, 7, member.trial);
    ASSERT_TRUE(story) << story.error();
    // Equal only if the story is simulated from the same input, run count and seed as the set.
    EXPECT_EQ(story->summary, member);
  }
  // Trials count from 1, so with 100 runs these are the numbers just outside either end.
  for (const std::uint64_t trial : {0u, 101u}) {
    EXPECT_EQ(simulated_future_story(*input, 100, 7, trial).error(),
              "There is no simulated future number " + std::to_string(trial) + ".");
  }

  // An unknown option is not noticed while the input is held; it surfaces as an error when the
  // simulation resolves the picks.
  input->picks = {{"real_return", "Nope"}};
  EXPECT_EQ(simulated_futures_reply(*input, 100, 7).error(),
            "parameter 'real_return' has no option 'Nope'");
}

TEST_F(PlanRunInputsTest, SocialSecurityAgesAreTheExplorersValue) {
  auto plan = plan_input_with_picks(app, kToday);
  ASSERT_TRUE(plan) << plan.error();
  const auto value = social_security_ages_value(plan->input, plan->picks);
  ASSERT_TRUE(value) << value.error();
  // Nothing is saved in this test, so the plan's picks are empty and the direct call with {} must
  // agree.
  EXPECT_EQ(*value, fin_json::json_to_value(*fin_plan::quickplan::ss_explore(plan->input, {})));

  // Without claims the explorer has nothing to compare and reports an error, which must come
  // through unchanged.
  plan->input.claims.clear();
  EXPECT_EQ(social_security_ages_value(plan->input, plan->picks).error(),
            "Add a Social Security amount for someone first.");
}

}  // namespace
}  // namespace fin_app
