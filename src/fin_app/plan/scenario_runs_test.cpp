/*
 * Tests the runs behind scenario comparisons and plan cards, using ten simulated runs per plan.
 * The helpers build a two-person household, turn it into a plan input and wrap that as a scenario
 * or a card. The tests then compare what the run functions return with direct calls to
 * fin_plan::run_plan, which works because equal input and run count give equal results. The
 * insurance test searches for the amount where a survivor's plan starts to last and probes the
 * code just around it and at the integer limits. The remaining tests pin the exact JSON text of
 * cards and comparisons.
 */
#include "fin_app/plan/scenario_runs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include "fin_app/plan/plan_input.h"
#include "fin_plan/plan_json.h"

namespace fin_app {
namespace {

using namespace std::chrono;

// The fixed day decides the ages: a birth date of 1966-01-01 makes Ann 60 on it, and 1968-01-01
// makes Bob 58.
constexpr fin_core::Day kDay{year{2026}, March, day{15}};
constexpr std::uint64_t kRuns = 10;

// Ann (60) and Bob (58) live on savings alone; Ann dies at 61 when the survivor case is on.
fin_plan::PlanInput plan(bool survivor, fin_core::Cents spending = 4'000'000) {
  Household h;
  PersonRow ann;
  ann.name = "Ann";
  ann.birth_date = "1966-01-01";
  ann.retire_age = 60;
  // Bob starts as a copy of Ann, so he keeps her retire_age of 60 and differs in name and birth
  // date alone.
  PersonRow bob = ann;
  bob.name = "Bob";
  bob.birth_date = "1968-01-01";
  h.people = {ann, bob};
  h.filing = "married_joint";
  h.state = "TX";
  h.medicare = false;
  // Amounts are in cents: the default spending of 4'000'000 is $40,000 a year against $100,000 of
  // cash.
  h.spending_cents = spending;
  h.cash_cents = 10'000'000;
  if (survivor) {
    SurvivorRow row;
    row.on = true;
    // An index into h.people, so the order {ann, bob} above makes Ann the one who dies.
    row.person = 0;
    row.death_age = 61;
    row.final_cents = 0;
    h.survivor = row;
  }
  auto in = Household::to_plan_input(h, kDay);
  EXPECT_TRUE(in) << (in ? "" : in.error());
  // A household that gives no input has already failed the expectation above; the empty input lets
  // the helper return without reading a missing value.
  return in ? *in : fin_plan::PlanInput{};
}

ScenarioInput scenario(std::string name, fin_plan::PlanInput input,
                       fin_plan::params::Picks picks = {}) {
  // Built before the return statement because that moves name away; "Now" becomes the line "Now
  // differs".
  std::vector<std::string> descriptions = {name + " differs"};
  return {std::move(name), std::move(descriptions), std::move(input), std::move(picks)};
}

TEST(ScenarioRunsTest, EachScenarioInOrder) {
  const fin_plan::PlanInput lean = plan(false, 1'000'000);
  const fin_plan::PlanInput rich = plan(false, 9'000'000);
  const auto columns = run_plan_each({scenario("Now", lean), scenario("Spend more", rich)}, kRuns);
  ASSERT_TRUE(columns) << columns.error();
  ASSERT_EQ(columns->size(), 2u);
  EXPECT_EQ((*columns)[0].name, "Now");
  EXPECT_EQ((*columns)[1].descriptions, std::vector<std::string>{"Spend more differs"});
  // A direct run with no picks and the same run count must match exactly, so the column carries
  // the plain result of its own input.
  EXPECT_EQ((*columns)[0].result, *fin_plan::run_plan(lean, {}, kRuns));
  EXPECT_EQ((*columns)[1].result, *fin_plan::run_plan(rich, {}, kRuns));
  // Without this check, a mix-up of the two columns could pass unnoticed if both inputs happened
  // to give one result.
  EXPECT_NE((*columns)[0].result, (*columns)[1].result);

  // The second scenario's pick names no option of its parameter: that text, and no column at
  // all. (A key that names no parameter is ignored by the run; validation refuses it earlier.)
  const auto refused =
      run_plan_each({scenario("A", lean), scenario("B", lean, {{"real_return", "Nope"}}),
                     scenario("C", lean, {{"horizon_age", "Never"}})},
                    kRuns);
  ASSERT_FALSE(refused);
  // The text is about B although C after it carries a pick of its own, so the scenarios are judged
  // in the order given.
  EXPECT_EQ(refused.error(), "parameter 'real_return' has no option 'Nope'");

  const auto none = run_plan_each({}, kRuns);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

PlanCard card(std::optional<std::uint32_t> id, std::string name, bool viewing = false) {
  // After the date come the success rate and the problem, both empty until a run or the caller
  // fills them.
  return {id, std::move(name), "2026-03-01", std::nullopt, std::nullopt, viewing};
}

TEST(ScenarioRunsTest, CardsGetTheirRatesOrTheirProblems) {
  const fin_plan::PlanInput input = plan(false);
  PlanCard stale = card(2, "Stale");
  // A problem set before the run must still be there afterwards, beside the rate the run adds.
  stale.problem = "Changed since it was saved.";
  std::vector<PlanCardEntry> entries;
  // This entry holds a message instead of a prepared plan, so its card gets that message as its
  // problem and no rate.
  entries.push_back(
      {card(std::nullopt, "Base", true), std::unexpected("Add at least one person.")});
  entries.push_back({stale, PreparedPlan{input, {}}});
  entries.push_back({card(3, "Odd"), PreparedPlan{input, {{"real_return", "Nope"}}}});
  entries.push_back({card(4, "Same"), PreparedPlan{input, {}}});

  const std::vector<PlanCard> cards = household::cards_with_success(entries, kRuns);
  ASSERT_EQ(cards.size(), 4u);
  EXPECT_EQ(cards[0], (PlanCard{std::nullopt, "Base", "2026-03-01", std::nullopt,
                                "Add at least one person.", true}));
  const double rate = fin_plan::run_plan(input, {}, kRuns)->success_rate;
  EXPECT_EQ(cards[1],
            (PlanCard{2, "Stale", "2026-03-01", rate, "Changed since it was saved.", false}));
  EXPECT_EQ(cards[2], (PlanCard{3, "Odd", "2026-03-01", std::nullopt,
                                "parameter 'real_return' has no option 'Nope'", false}));
  // The same input gives the same rate: the seed is fixed.
  EXPECT_EQ(cards[3].success_rate, rate);
  EXPECT_FALSE(cards[3].problem);
  // Both functions must agree on the same entries, card for card.
  EXPECT_EQ(run_plan_cards(entries, kRuns), cards);
}

TEST(ScenarioRunsTest, CardReplyForm) {
  EXPECT_EQ(fin_json::json_to_text(card(std::nullopt, "Base", true)),
            R"({"id":null,"name":"Base","updated":"2026-03-01","successRate":null,)"
            R"("problem":null,"viewing":true})");
  PlanCard rated = card(7, "Early");
  // 0.875 is seven eighths, which a double holds exactly, so the number in the text has no
  // rounding tail.
  rated.success_rate = 0.875;
  EXPECT_EQ(fin_json::json_to_text(rated),
            R"({"id":7,"name":"Early","updated":"2026-03-01","successRate":0.875,)"
            R"("problem":null,"viewing":false})");
}

TEST(ScenarioRunsTest, SurvivorWithMoreInsurance) {
  const fin_plan::PlanInput input = plan(true);
  // Stops the test here if plan() fell back to an empty input, since the code below writes through
  // the survivor value.
  ASSERT_TRUE(input.survivor);
  // These two lines establish what the search relies on: no insurance fails and $10,000,000 lasts.
  ASSERT_FALSE(household::survives_with_insurance(input, 0.0, 0));
  ASSERT_TRUE(household::survives_with_insurance(input, 0.0, 10'000'000));

  // The least whole number of dollars that makes it last, searched as the outlook does.
  std::uint64_t low = 0;
  std::uint64_t high = 10'000'000;
  // Through the loop low fails and high lasts. The first mid is 5'000'000, and whichever bound
  // agrees with its outcome moves there. At a distance of one, high is the least amount that
  // lasts.
  while (high - low > 1) {
    const std::uint64_t mid = low + (high - low) / 2;
    (household::survives_with_insurance(input, 0.0, mid) ? high : low) = mid;
  }
  // The same insurance stated in cents: the dollars were added times 100.
  fin_plan::PlanInput insured = input;
  insured.survivor->insurance_cents = static_cast<fin_core::Cents>(high) * 100;
  EXPECT_TRUE(household::survives_with_insurance(insured, 0.0, 0));
  // One cent below the least whole dollar amount must already fail, so the boundary lies exactly
  // on that dollar.
  insured.survivor->insurance_cents -= 1;
  EXPECT_FALSE(household::survives_with_insurance(insured, 0.0, 0));
  // 25'000'000 cents and the 250'000 dollars passed below are the same sum.
  insured.survivor->insurance_cents = 25'000'000;
  EXPECT_EQ(household::survives_with_insurance(insured, 0.0, 0),
            household::survives_with_insurance(input, 0.0, 250'000));

  // The largest amounts do not wrap into a failing plan.
  const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  // Multiplied by 100 this amount exceeds 64 bits, so the conversion to cents has to stop at a
  // limit.
  EXPECT_TRUE(household::survives_with_insurance(input, 0.0, most));
  // Leaves room for five more cents, so here it is the addition to the existing insurance that
  // meets the limit.
  insured.survivor->insurance_cents = std::numeric_limits<fin_core::Cents>::max() - 5;
  EXPECT_TRUE(household::survives_with_insurance(insured, 0.0, most));
  // The smallest dollar amount whose cents no longer fit in Cents: one dollar less would still
  // convert.
  EXPECT_TRUE(household::survives_with_insurance(
      input, 0.0, std::numeric_limits<fin_core::Cents>::max() / 100 + 1));

  // Without a survivor case the amount changes nothing.
  const fin_plan::PlanInput alone = plan(false);
  for (const double rate : {0.0, 0.05}) {
    const bool lasts = household::survives_with_insurance(alone, rate, 0);
    EXPECT_EQ(household::survives_with_insurance(alone, rate, most), lasts);
    EXPECT_EQ(household::survives_with_insurance(alone, rate, 250'000), lasts);
  }
}

TEST(ScenarioRunsTest, ComparisonForm) {
  const fin_plan::PlanInput input = plan(false);
  auto columns = run_plan_each({scenario("Now", input), scenario("Later", input)}, kRuns);
  ASSERT_TRUE(columns);
  const ScenarioComparison comparison{*columns};
  const std::string text = fin_json::json_to_text(comparison);
  // Both scenarios share one input, so a single result text stands in both columns of the expected
  // form.
  const std::string result = fin_json::json_to_text((*columns)[0].result);
  EXPECT_EQ(text, R"({"columns":[{"name":"Now","descriptions":["Now differs"],"result":)" + result +
                      R"(},{"name":"Later","descriptions":["Later differs"],"result":)" + result +
                      "}]}");
}

}  // namespace
}  // namespace fin_app
