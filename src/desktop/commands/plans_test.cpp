// The household plan and saved-plan commands through the program's own entry, as the page calls
// them.

#include "desktop/commands/plans.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "desktop/commands/entry_test_support.h"
#include "fin_app/app_test_support.h"
#include "fin_db/settings.h"

namespace vantry_desktop_lib {
namespace {

using testing::expect_error;
using testing::expect_reply;

// Every test gets its own fixture object, so each starts on a newly prepared database and the
// first plan it saves has id 1.
class PlanCommandsTest : public testing::ProgramEntryTest {
 protected:
  void SetUp() override {
    manage(fin_app::test_support::app_over(fin_app::test_support::prepared_db()));
  }

  // Reads a setting straight from the database under the app's lock, past the commands, so a test
  // can check what was really written. A failed read and a missing key both come back as nullopt.
  // The lock is released on return, before the next command runs.
  std::optional<std::string> stored(std::string_view key) {
    auto app = shared->lock();
    return fin_db::settings::get(app->db(), key).value_or(std::nullopt);
  }
};

TEST_F(PlanCommandsTest, TheHouseholdOfThePlanInView) {
  // Nothing has been saved yet, so the household command answers with the built-in example people
  // instead.
  expect_reply(run("household_is_saved"), "false");
  const auto example = run("household");
  EXPECT_TRUE(example.json.starts_with(R"({"people":[{"id":"example-you","name":"You",)"))
      << example.json;

  // Left out or null, the glide path is cleared; the household is saved then.
  expect_reply(run("save_glide_path"), "null");
  expect_reply(run("save_glide_path", R"({"glide":null})"), "null");
  // Clearing the glide path was enough to turn the example into a saved household, although no
  // household was ever sent.
  expect_reply(run("household_is_saved"), "true");
  // Kept to compare with the stored text after the three refused saves below: none of them may
  // write anything.
  const auto saved = stored("household");
  // The shares are in basis points: 20000 is 200 percent, above the 10000 that makes 100 percent.
  expect_error(run("save_glide_path", R"({"glide":{"on":true,"startStockBp":20000,)"
                                      R"("endStockBp":5000,"startAge":50,"endAge":70}})"),
               R"("Stock shares should be between 0 and 100 percent.")");
  // This one fails while the argument is being read, so the message names the command and the
  // missing field, unlike the plain sentences that answer a well-formed but unacceptable value.
  expect_error(run("save_household", R"({"household":{"people":[]}})"),
               R"("invalid args `household` for command `save_household`: missing field )"
               R"(`streams`")");
  expect_error(run("save_tax_law", R"({"law":{"on":true,"preset":"","fromYear":0,)"
                                   R"("rateChangeBp":0,"pre2018Rates":false,)"
                                   R"("deductionChangeBp":0}})"),
               R"("Pick a year for the tax change.")");
  EXPECT_EQ(stored("household"), saved);

  // An empty label for a key without a pick stores the household unchanged and replies it.
  const auto picked = run("set_pick", R"({"key":"real_return","label":""})");
  EXPECT_EQ(picked.kind, Answer::Kind::reply);
  EXPECT_EQ(picked.json, run("household").json);
  const auto assumptions = run("assumptions");
  EXPECT_TRUE(assumptions.json.starts_with(R"([{"key":")")) << assumptions.json;
}

TEST_F(PlanCommandsTest, NewPlansAndTheActivePlan) {
  // A null id stands for the base plan, which has no saved record of its own.
  expect_reply(run("viewed_plan"), R"({"id":null,"name":"Base plan"})");
  // Spaces around the name are trimmed before it is saved.
  expect_reply(run("new_plan", R"({"name":" Lean "})"),
               R"({"id":1,"name":"Lean","changes":[],"descriptions":[],"updated":"2026-03-15"})");
  // No set_active_plan call was needed: creating a plan also makes it the active one.
  expect_reply(run("viewed_plan"), R"({"id":1,"name":"Lean"})");
  expect_reply(run("set_active_plan", R"({"plan":null})"), "null");
  // Names are compared without regard to case, so LEAN collides with Lean. The refusal comes
  // before the activation step, which is why the base plan is still in view afterwards.
  expect_error(run("new_plan", R"({"name":"LEAN"})"), R"("A plan with that name already exists.")");
  expect_reply(run("viewed_plan"), R"({"id":null,"name":"Base plan"})");
  expect_reply(run("set_active_plan", R"({"plan":1})"), "null");
  // Leaving the key out counts as null, so this switches from plan 1 back to the base.
  expect_reply(run("set_active_plan"), "null");
  // The setting must still exist after the return to the base: a missing key would read as nullopt
  // and fail here.
  EXPECT_EQ(stored("plans.active"), "");
  // A negative id is refused when the argument is read as u32; the id 3 below reads fine and is
  // refused only because no such plan exists.
  expect_error(run("set_active_plan", R"({"plan":-1})"),
               R"("invalid args `plan` for command `set_active_plan`: invalid value: integer )"
               R"(`-1`, expected u32")");
  expect_error(run("set_active_plan", R"({"plan":3})"), R"("That plan no longer exists.")");
  // The list holds saved records only: no base plan, and no trace of the refused LEAN.
  expect_reply(run("list_scenarios"),
               R"([{"id":1,"name":"Lean","changes":[],"descriptions":[],"updated":"2026-03-15"}])");

  // A save while the plan is active goes into the plan; the base stays unsaved.
  expect_reply(run("set_active_plan", R"({"plan":1})"), "null");
  expect_reply(run("save_glide_path"), "null");
  expect_reply(run("household_is_saved"), "false");
  expect_reply(run("set_active_plan", R"({"plan":null})"), "null");
}

TEST_F(PlanCommandsTest, ItemsAcrossPlans) {
  expect_reply(run("new_plan", R"({"name":"A"})"),
               R"({"id":1,"name":"A","changes":[],"descriptions":[],"updated":"2026-03-15"})");
  // The include list names the plans that should hold the item, so an empty one leaves it out of
  // them all. The reply has a row for plan 1 and none for the base.
  expect_reply(run("set_item_plans", R"({"key":"goals","list":"","id":"g1","include":[]})"),
               R"([{"plan":1,"name":"A","included":false,"changed":false}])");
  // One bad id spoils the whole argument, and the rows read next are the same as before.
  expect_error(run("set_item_plans", R"({"key":"goals","list":"","id":"g1","include":[-2]})"),
               R"("invalid args `include` for command `set_item_plans`: invalid value: integer )"
               R"(`-2`, expected u32")");
  expect_reply(run("item_plans", R"({"key":"goals","list":"","id":"g1"})"),
               R"([{"plan":1,"name":"A","included":false,"changed":false}])");
  expect_reply(run("item_states", R"({"plan":1,"key":"goals","list":""})"), "{}");
  // Some keys are shared by all plans, so asking which plans hold one of their items is an error,
  // not an empty list.
  expect_error(run("item_plans", R"({"key":"budget.plan","list":"","id":"g1"})"),
               R"("Those items are the same in every plan.")");
  // Left out of the plan, the goal is no item of it to copy.
  expect_error(run("use_in_base", R"({"plan":1,"key":"goals","list":"","id":"g1"})"),
               R"("That item isn't in this plan.")");
}

TEST_F(PlanCommandsTest, PlanCards) {
  expect_reply(run("new_plan", R"({"name":"Odd"})"),
               R"({"id":1,"name":"Odd","changes":[],"descriptions":[],"updated":"2026-03-15"})");
  // Ten runs keep the simulation short. The success rates themselves aren't compared: the expected
  // text stops at the field name.
  const auto cards = run("plan_cards", R"({"runs":10})");
  EXPECT_EQ(cards.kind, Answer::Kind::reply) << cards.json;
  // The base plan leads the cards with a null id, though list_scenarios leaves it out.
  EXPECT_TRUE(cards.json.starts_with(R"([{"id":null,"name":"Base plan","updated":"",)"
                                     R"("successRate":)"))
      << cards.json;
  EXPECT_NE(cards.json.find(R"({"id":1,"name":"Odd","updated":"2026-03-15","successRate":)"),
            std::string::npos)
      << cards.json;
  // The closing bracket pins this to the last card: Odd is in view because creating it made it
  // active.
  EXPECT_NE(cards.json.find(R"("problem":null,"viewing":true}])"), std::string::npos) << cards.json;
  expect_error(run("plan_cards", R"({"runs":-1})"),
               R"("invalid args `runs` for command `plan_cards`: invalid value: integer `-1`, )"
               R"(expected usize")");
}

TEST_F(PlanCommandsTest, ScenariosAndTheirComparison) {
  expect_reply(run("new_plan", R"({"name":"A"})"),
               R"({"id":1,"name":"A","changes":[],"descriptions":[],"updated":"2026-03-15"})");
  expect_reply(run("rename_scenario", R"({"id":1,"name":" Lean "})"),
               R"({"id":1,"name":"Lean","changes":[],"descriptions":[],"updated":"2026-03-15"})");
  expect_reply(run("duplicate_scenario", R"({"id":1})"),
               R"({"id":2,"name":"Lean copy","changes":[],"descriptions":[],)"
               R"("updated":"2026-03-15"})");
  // With two records, a move by 5 stops at the end of the list: the order 1, 2 becomes 2, 1.
  const auto moved = run("move_scenario", R"({"id":1,"by":5})");
  EXPECT_TRUE(moved.json.starts_with(R"([{"id":2,)")) << moved.json;
  // One more than 2147483647, the largest i32, so the argument is refused before any move.
  expect_error(run("move_scenario", R"({"id":1,"by":2147483648})"),
               R"("invalid args `by` for command `move_scenario`: invalid value: integer )"
               R"(`2147483648`, expected i32")");
  expect_error(run("delete_scenario", R"({"id":9})"), R"("That scenario no longer exists.")");

  // A repeated id is accepted, and the base plan comes first in the columns without being asked
  // for.
  const auto compared = run("compare_scenarios", R"({"ids":[1,1],"runs":10})");
  EXPECT_EQ(compared.kind, Answer::Kind::reply) << compared.json;
  EXPECT_TRUE(compared.json.starts_with(R"({"columns":[{"name":"Base plan","descriptions":[],)"))
      << compared.json;
  EXPECT_NE(compared.json.find(R"({"name":"Lean","descriptions":[],"result":)"), std::string::npos)
      << compared.json;
  // Repeats count towards the limit: four entries are refused although they name a single
  // scenario.
  expect_error(run("compare_scenarios", R"({"ids":[1,1,1,1],"runs":10})"),
               R"("You can compare up to 3 scenarios at once.")");
  // The base column alone is no comparison, so an empty list is refused too.
  expect_error(run("compare_scenarios", R"({"ids":[],"runs":10})"),
               R"("Choose at least one scenario to compare.")");

  // Making a record the base, once undone.
  expect_reply(run("undoable_plan"), "null");
  const auto made = run("make_plan", R"({"id":2})");
  EXPECT_TRUE(made.json.starts_with(R"({"people":)")) << made.json;
  // With no tax-law change set, the field is left out of the household rather than written as
  // null.
  EXPECT_EQ(made.json.find("taxLaw"), std::string::npos) << made.json;
  // The undo is offered under the name of the scenario that was made the base.
  expect_reply(run("undoable_plan"), R"("Lean copy")");
  // The base as it was: the example, saved now (its rows get ids on the way).
  const auto undone = run("undo_make_plan");
  EXPECT_TRUE(undone.json.starts_with(R"({"people":[{"id":")")) << undone.json;
  expect_reply(run("undoable_plan"), "null");
  // The undo goes one step back and is used up by that step.
  expect_error(run("undo_make_plan"), R"("There is nothing to undo.")");
  // Record 2 is still there to delete: becoming the base and being undone did not take it off the
  // list.
  expect_reply(run("delete_scenario", R"({"id":2})"), "null");
  expect_reply(run("list_scenarios"),
               R"([{"id":1,"name":"Lean","changes":[],"descriptions":[],"updated":"2026-03-15"}])");
}

}  // namespace
}  // namespace vantry_desktop_lib
