/*
 * Follows a what-if from a single change to a stored result. The first tests call apply_change and
 * describe_change directly on households held in memory. The later ones go through the app and its
 * database: whatif parses the question and prepares a before and an after, whatif_results runs
 * them, and keep_whatif or save_scenario stores the changes. Asking must leave the stored text as
 * it was, so those tests compare the settings before and after.
 */
#include "fin_app/assistant/whatif.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "fin_app/app_test_support.h"
#include "fin_app/household/household.h"
#include "fin_db/settings.h"

namespace fin_app {
namespace {

using K = ChangeKinds;
using test_support::AppTest;
using test_support::kToday;

// The largest cent amount, used to show that a raise stops at the limit instead of wrapping round.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Both people are copies of the example's first person and differ only in name. Changes refer to
// them by index: Sam is 0 and Alex is 1.
Household two_people() {
  Household household = Household::example();
  household.people.push_back(household.people.front());
  household.people[0].name = "Sam";
  household.people[1].name = "Alex";
  return household;
}

// Every row starts from the same household and is compared as a whole, so a change that also
// touched some other field would fail. Names are matched exactly, which is why "Cash" and "Fixed"
// are refused. A state is stored as typed, since capitals are only put in when the household is
// saved.
TEST(ApplyChange, EveryKindAndItsErrors) {
  const Household start = two_people();
  struct Case {
    std::string_view what;
    Change change;
    std::optional<std::string> error;
    // Left empty in rows that expect an error. Calling an empty std::function throws, so it is
    // only called for rows without one.
    std::function<void(Household&)> expect;  // the start made into the expected result
  };
  const std::vector<Case> cases = {
      {"pick",
       K::SetPick{"real_return", "Cautious"},
       {},
       [](Household& h) { h.picks["real_return"] = "Cautious"; }},
      {"retire", K::RetireAt{1, 60}, {}, [](Household& h) { h.people[1].retire_age = 60; }},
      {"retire, person 5", K::RetireAt{5, 60}, "No such person.", {}},
      {"spending", K::Spending{0}, {}, [](Household& h) { h.spending_cents = 0; }},
      {"move, as given", K::MoveTo{"fl"}, {}, [](Household& h) { h.state = "fl"; }},
      {"one time",
       K::OneTime{"Bonus", 1, 500, 2028},
       {},
       [](Household& h) {
         // A one-time amount is an income stream that starts and ends in the same year. The raise
         // test below relies on that shape to tell a bonus from a salary.
         StreamRow row;
         row.label = "Bonus";
         row.person = 1;
         row.annual_cents = 500;
         row.start_year = 2028;
         row.end_year = 2028;
         h.streams.push_back(row);
       }},
      {"one time, person 5", K::OneTime{"Bonus", 5, 500, 2028}, "No such person.", {}},
      {"raise, person 5", K::Raise{5, 500}, "No such person.", {}},
      {"planned cost",
       K::PlannedCost{"Inheritance", -20'000'000, 2032},
       {},
       [](Household& h) {
         // The negative sign is kept in the stored row: money coming in is a cost below zero, not
         // a stream.
         EventRow row;
         row.label = "Inheritance";
         row.year = 2032;
         row.cents = -20'000'000;
         h.events.push_back(row);
       }},
      {"cash", K::SetBalance{"cash", 7}, {}, [](Household& h) { h.cash_cents = 7; }},
      {"taxable", K::SetBalance{"taxable", 7}, {}, [](Household& h) { h.taxable_cents = 7; }},
      {"traditional",
       K::SetBalance{"traditional", 7},
       {},
       [](Household& h) { h.traditional_cents = 7; }},
      {"roth", K::SetBalance{"roth", 7}, {}, [](Household& h) { h.roth_cents = 7; }},
      {"Cash", K::SetBalance{"Cash", 7}, "Choose cash, taxable, traditional or roth.", {}},
      {"rule", K::SpendingRule{"vpw"}, {}, [](Household& h) { h.spending_rule = "vpw"; }},
      {"rule, unknown", K::SpendingRule{"Fixed"}, "Choose a spending rule from the list.", {}},
      {"order",
       K::WithdrawalOrder{"roth_first"},
       {},
       [](Household& h) { h.withdrawal_order = "roth_first"; }},
      {"order, unknown",
       K::WithdrawalOrder{"random"},
       "Choose a withdrawal order from the list.",
       {}},
      {"income, no start",
       K::Income{"Pension", 0, 2'400'000, "pension", {}},
       {},
       [](Household& h) {
         // No years are set here, because an income without a start year must leave the row's
         // years at their defaults.
         StreamRow row;
         row.label = "Pension";
         row.annual_cents = 2'400'000;
         row.kind = "pension";
         h.streams.push_back(row);
       }},
      // The person is tested before the kind.
      {"income, person 5", K::Income{"Pension", 5, 1, "wages", {}}, "No such person.", {}},
      {"income, kind",
       K::Income{"Pension", 0, 1, "wages", {}},
       "Choose an income type from the list.",
       {}},
  };
  for (const Case& c : cases) {
    // A new copy for each case, so changes don't build up from one row to the next.
    Household changed = start;
    const auto applied = apply_change(c.change, changed);
    Household expected = start;
    if (c.error) {
      EXPECT_EQ(applied.error(), *c.error) << c.what;
    } else {
      EXPECT_TRUE(applied.has_value()) << c.what;
      c.expect(expected);
    }
    // Checked for refused changes too, where the expected household is still the start: an error
    // must leave nothing half done.
    EXPECT_EQ(changed, expected) << c.what;
  }
}

// A raise multiplies both the pay and the contribution of one person's lasting streams. Parts of a
// cent are cut off, and results too large for 64 bits stay at the limit.
TEST(ApplyChange, RaiseLeavesOneYearAmountsAndSaturates) {
  Household household = two_people();
  household.streams.clear();
  StreamRow salary;
  salary.label = "Salary";
  salary.person = 0;
  salary.annual_cents = 10'000'000;
  // An odd amount, so that a percentage of it isn't a whole number of cents and the rounding
  // shows.
  salary.contribution_cents = 999;
  StreamRow bonus = salary;
  bonus.label = "Bonus";
  // The same first and last year makes this a one-year amount, which the raise must pass over even
  // though it belongs to the person who gets it.
  bonus.start_year = 2027;
  bonus.end_year = 2027;
  StreamRow theirs = salary;
  // Otherwise equal to the salary, so only the person can be the reason that it stays as it was.
  theirs.person = 1;
  StreamRow top = salary;
  // The pay and the contribution sit at opposite ends of the range, so one raise tests both
  // limits.
  top.annual_cents = kMax;
  top.contribution_cents = std::numeric_limits<std::int64_t>::min();
  household.streams = {salary, bonus, theirs, top};

  ASSERT_TRUE(apply_change(K::Raise{0, 500}, household).has_value());
  // 500 basis points is 5%: 10,000,000 times 10,500 over 10,000 is 10,500,000.
  EXPECT_EQ(household.streams[0].annual_cents, 10'500'000);
  EXPECT_EQ(household.streams[0].contribution_cents, 1'048);  // 1,048.95 truncated
  EXPECT_EQ(household.streams[1], bonus);
  EXPECT_EQ(household.streams[2], theirs);

  // The rows are set again because the first raise has already changed the ones in the household.
  // With 1%, 999 becomes 1,008.99, so rounding to the nearest cent would give 1,009 and fail.
  household.streams = {salary, top};
  ASSERT_TRUE(apply_change(K::Raise{0, 100}, household).has_value());
  EXPECT_EQ(household.streams[0].contribution_cents, 1'008);  // 1,008.99 truncated

  household.streams = {top};
  ASSERT_TRUE(
      apply_change(K::Raise{0, std::numeric_limits<std::int32_t>::max()}, household).has_value());
  // The positive amount stays at the highest value and the negative one at the lowest. Wrapping
  // round would turn a huge salary into a huge loss.
  EXPECT_EQ(household.streams[0].annual_cents, kMax);
  EXPECT_EQ(household.streams[0].contribution_cents, std::numeric_limits<std::int64_t>::min());
}

TEST(DescribeChange, Lines) {
  Household household = two_people();
  household.people.push_back(household.people.front());
  // The name "You" switches the sentence to the second person, "You retire" and "You get", where
  // other names take "retires" and "gets".
  household.people[2].name = "You";
  // Only the capitalised word is special, so a person called "you" is treated like any other name.
  Household lower = household;
  lower.people[0].name = "you";
  struct Case {
    Change change;
    std::string text;
  };
  // Amounts are shown in whole dollars with the cents cut off: 8,000,099 cents reads $80,000.
  // Basis points lose their trailing zeros, so 250 reads 2.5% and 5 reads 0.05%. A planned cost is
  // shown without its sign and the words give the direction, with zero counted as going out. The
  // lowest 64-bit value has no positive counterpart in the same type, so its amount can't be found
  // by simply negating it. Unknown people, rules and keys still get a line rather than an error.
  const std::vector<Case> cases = {
      {K::RetireAt{2, 62}, "You retire at 62"},
      {K::RetireAt{1, 62}, "Alex retires at 62"},
      {K::RetireAt{9, 62}, "Someone retires at 62"},
      {K::Spending{8'000'099}, "Spend $80,000 a year"},
      {K::Spending{-123'456'700}, "Spend $-1,234,567 a year"},
      {K::MoveTo{"FL"}, "Live in FL"},
      {K::OneTime{"Bonus", 0, 10'000'000, 2028}, "Bonus of $100,000 in 2028"},
      {K::Raise{1, 500}, "Alex gets a 5% raise"},
      {K::Raise{2, 500}, "You get a 5% raise"},
      {K::Raise{0, 250}, "Sam gets a 2.5% raise"},
      {K::Raise{0, 5}, "Sam gets a 0.05% raise"},
      {K::Raise{0, -250}, "Sam gets a -2.5% raise"},
      {K::PlannedCost{"Inheritance", -20'000'000, 2032},
       "Inheritance: $200,000 comes in during 2032"},
      {K::PlannedCost{"Inheritance", 0, 2032}, "Inheritance: $0 goes out in 2032"},
      {K::PlannedCost{"Windfall", std::numeric_limits<std::int64_t>::min(), 2032},
       "Windfall: $92,233,720,368,547,758 comes in during 2032"},
      {K::SetBalance{"roth", 5'000'000}, "Have $50,000 in roth"},
      {K::SpendingRule{"fixed"}, "Use the same spending every year"},
      {K::SpendingRule{"guardrails"}, "Use guardrails spending"},
      {K::SpendingRule{"percent"}, "Use spending 4% of the portfolio"},
      {K::SpendingRule{"vpw"}, "Use variable spending that spends down evenly"},
      {K::SpendingRule{"odd"}, "Use odd"},
      {K::WithdrawalOrder{"standard"},
       "Draw accounts in this order: cash, taxable, traditional, "
       "then Roth"},
      {K::WithdrawalOrder{"traditional_first"},
       "Draw accounts in this order: cash, traditional, taxable, then Roth"},
      {K::WithdrawalOrder{"roth_first"},
       "Draw accounts in this order: cash, Roth, taxable, then traditional"},
      {K::WithdrawalOrder{"blended"}, "Draw accounts in this order: all accounts in proportion"},
      {K::Income{"Pension", 1, 2'400'000, "pension", 2030},
       "Alex: Pension of $24,000 a year from 2030"},
      {K::Income{"Pension", 1, 2'400'000, "pension", {}}, "Alex: Pension of $24,000 a year"},
      {K::SetPick{"real_return", "Cautious"}, "Assume investment return: Cautious"},
      {K::SetPick{"return_volatility", "Gentle"}, "Assume market ups and downs: Gentle"},
      {K::SetPick{"horizon_age", "Age 95"}, "Assume plan until: Age 95"},
      {K::SetPick{"ss_claim_age", "Age 70"}, "Assume Social Security claim age: Age 70"},
      {K::SetPick{"spending_change", "Rises"}, "Assume retirement spending: Rises"},
      {K::SetPick{"other", "X"}, "Assume other: X"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe_change(c.change, household), c.text) << c.text;
  EXPECT_EQ(describe_change(K::RetireAt{0, 62}, lower), "you retires at 62");
  // One line for each change, in the order of the list.
  EXPECT_EQ(describe_changes(std::vector<Change>{K::MoveTo{"FL"}, K::Spending{100}}, household),
            (std::vector<std::string>{"Live in FL", "Spend $1 a year"}));
  EXPECT_EQ(change_rejected_message("Too much."), "That change doesn't work: Too much.");
}

// Starts each test with Sam as person 0 and Alex as person 1 in the stored household, so that
// changes made through the app can be checked in the settings text.
class WhatIfTest : public AppTest {
 protected:
  void SetUp() override {
    put_setting("household", test_support::household_text_with({{"pa", "Sam"}, {"pb", "Alex"}}));
    // The first read stores the rows' new ids; what follows compares with that text.
    ASSERT_TRUE(app.household().has_value());
  }
  // A failed read and a key that was never stored both come back as none, so callers can compare
  // two results directly.
  std::optional<std::string> stored(std::string_view key) {
    return fin_db::settings::get(app.db(), key).value_or(std::nullopt);
  }
};

// A question that gives no changes is a normal answer and not an error: the message offers
// examples, and there is no before or after to run.
TEST_F(WhatIfTest, NotUnderstood) {
  const auto before = stored("household");
  const auto prepared = app.whatif("tell me a joke", kToday, std::nullopt);
  ASSERT_TRUE(prepared.has_value()) << prepared.error();
  EXPECT_EQ(prepared->message.size(), 373U);
  EXPECT_EQ(prepared->message,
            "I couldn't turn that into a change yet. Try things like: \"what if I retire at 65\", "
            "\"spend $80k a year\", \"what if the market crashes\", \"claim Social Security at "
            "70\", \"move to Florida\", \"a bonus of $100k in 2028\", \"a 5% raise\", \"a pension "
            "of $2,000 a month\", \"buy a house for $400k in 2030\", \"college costs $30k a year "
            "from 2036 to 2040\" or \"an inheritance of $200k in 2032\".");
  // Must also accept a preparation without plans and return at once with understood set to false.
  const auto result = whatif_results(*prepared, 10);
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->understood);
  EXPECT_TRUE(result->changes.empty());
  EXPECT_TRUE(result->descriptions.empty());
  EXPECT_FALSE(result->before.has_value());
  EXPECT_FALSE(result->after.has_value());
  EXPECT_EQ(stored("household"), before);
  // Asking a question must not create the scenarios setting either.
  EXPECT_EQ(stored("scenarios"), std::nullopt);
}

TEST_F(WhatIfTest, ChangesOverTheActivePlanAndOverAScenario) {
  const auto before = stored("household");
  const auto prepared =
      app.whatif("what if Alex retires at 63 and we spend $70k a year", kToday, std::nullopt);
  ASSERT_TRUE(prepared.has_value()) << prepared.error();
  // "Alex" selects index 1, and $70k becomes 7,000,000 cents.
  EXPECT_EQ(prepared->changes, (std::vector<Change>{K::RetireAt{1, 63}, K::Spending{7'000'000}}));
  EXPECT_EQ(prepared->message, "Here is what changes: Alex retires at 63; Spend $70,000 a year.");
  ASSERT_TRUE(prepared->before && prepared->after);
  const auto result = whatif_results(*prepared, 20);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_TRUE(result->understood);
  EXPECT_TRUE(result->before && result->after);
  // Equal results would mean that the changes never reached the second run.
  EXPECT_NE(result->before, result->after);
  EXPECT_EQ(stored("household"), before);

  // A scenario of two changes and one new change: three changes, one description.
  put_setting("scenarios",
              R"([{"id":4,"name":"Early","changes":[{"kind":"retireAt","person":0,"age":63},)"
              R"({"kind":"spending","cents":8000000}],"descriptions":["a","b"]}])");
  // Read after the scenario is stored, so the later comparison shows only what the question itself
  // did.
  const auto scenarios = stored("scenarios");
  const auto on = app.whatif("move to Florida", kToday, 4);
  ASSERT_TRUE(on.has_value()) << on.error();
  // The scenario's changes come first and the new one last, so the list is complete when applied
  // to the household. The descriptions and the message cover the new change alone.
  EXPECT_EQ(on->changes,
            (std::vector<Change>{K::RetireAt{0, 63}, K::Spending{8'000'000}, K::MoveTo{"FL"}}));
  EXPECT_EQ(on->descriptions, std::vector<std::string>{"Live in FL"});
  EXPECT_EQ(on->message, "Here is what changes: Live in FL.");
  // The scenario's changes are in the starting point.
  ASSERT_TRUE(on->before.has_value());
  // The 8,000,000 cents come from the scenario, so the before side is the household with the
  // scenario applied and the comparison shows the effect of the move alone.
  EXPECT_EQ(on->before->input.spending_cents, fin_core::Cents{8'000'000});
  EXPECT_EQ(stored("scenarios"), scenarios);

  // An id that matches no scenario is an error; the question doesn't fall back to the active plan.
  EXPECT_EQ(app.whatif("move to Florida", kToday, 5).error(), "That scenario no longer exists.");
}

TEST_F(WhatIfTest, RefusedHouseholds) {
  // The changed household's refusal is wrapped; the starting household's is not.
  const auto changed = app.whatif("retire at 40", kToday, std::nullopt);
  // The phrase parser accepts 40 as a retirement age, so the refusal comes later, when the changed
  // household is checked against Sam's current age.
  ASSERT_FALSE(changed.has_value());
  EXPECT_EQ(changed.error(),
            "That change doesn't work: Sam: retirement age must be at or after their current age.");

  Household broken = two_people();
  broken.state = "Texas";
  // Written straight to the settings, because saving through the app would check the state first.
  // Retiring at 66 is not what gets refused here, so the message carries no words about the
  // change.
  put_setting("household", broken.to_text());
  EXPECT_EQ(app.whatif("retire at 66", kToday, std::nullopt).error(),
            "State should be a two-letter code like TX.");
}

TEST_F(WhatIfTest, KeepSavesOnceOrNotAtAll) {
  const auto before = stored("household");
  // The first change is fine and the second isn't. Nothing may be stored, so the changes have to
  // be applied in memory and saved only after all of them succeed.
  const auto refused = app.keep_whatif({K::Spending{1'000}, K::SetBalance{"Cash", 5}});
  EXPECT_EQ(refused.error(), "Choose cash, taxable, traditional or roth.");
  EXPECT_EQ(stored("household"), before);

  const auto kept = app.keep_whatif({K::Spending{1'000}, K::SetBalance{"cash", 5}, K::MoveTo{"fl"},
                                     K::PlannedCost{"Roof", 100, 2030}});
  ASSERT_TRUE(kept.has_value()) << kept.error();
  EXPECT_EQ(kept->spending_cents, 1'000);
  EXPECT_EQ(kept->cash_cents, 5);
  EXPECT_EQ(kept->state, "FL");  // saved in capitals
  // Stops the test before the first event is read from a list that might be empty.
  ASSERT_EQ(kept->events.size(), 1U);
  EXPECT_FALSE(kept->events[0].id.empty());  // the new row got its id
  // What keep_whatif returns must equal what a later read gives, new ids and capitals included, so
  // a caller can use it without reading again.
  EXPECT_EQ(app.household().value(), *kept);

  // A change the household's checks refuse is refused when saving, and nothing is stored.
  const auto stored_now = stored("household");
  EXPECT_FALSE(app.keep_whatif({K::SetBalance{"cash", -5}}).has_value());
  EXPECT_EQ(stored("household"), stored_now);

  // Within a saved plan, the plan takes the change; the base stays.
  ASSERT_TRUE(app.new_plan("Later").has_value());
  // The active plan decides where a kept change goes, so this must come before the call to
  // keep_whatif.
  ASSERT_TRUE(app.set_active_plan(1).has_value());
  const auto in_plan = app.keep_whatif({K::Spending{2'000}});
  ASSERT_TRUE(in_plan.has_value()) << in_plan.error();
  EXPECT_EQ(in_plan->spending_cents, 2'000);
  EXPECT_EQ(stored("household"), stored_now);
}

// Scenarios go through the same apply and describe steps as a question, so a saved one gets the
// same sentences and the same errors.
TEST_F(WhatIfTest, SavedScenarioUsesTheRealApplier) {
  const auto saved = app.save_scenario(
      " Later ",
      {K::RetireAt{1, 66}, K::Raise{0, 250}, K::Income{"Pension", 1, 100, "pension", {}}}, kToday);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(saved->descriptions,
            (std::vector<std::string>{"Alex retires at 66", "Sam gets a 2.5% raise",
                                      "Alex: Pension of $1 a year"}));
  // The scenario's household is built by applying its changes again, which shows that they were
  // stored and not only described.
  EXPECT_EQ(app.plan_household(saved->id).value().people[1].retire_age, 66);
  // The bad index is found while saving, and the applier's own message comes back without added
  // words.
  EXPECT_EQ(app.save_scenario("Other", {K::RetireAt{5, 66}}, kToday).error(), "No such person.");
}

}  // namespace
}  // namespace fin_app
