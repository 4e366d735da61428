// Saved plans through the App: the active plan, the household and the other plan settings read
// and saved through a plan, new plans, the plan cards, the plan items across plans, and the
// stored list's reader.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fin_app/app_test_support.h"
#include "fin_app/assistant/ai.h"
#include "fin_app/household/household.h"
#include "fin_app/household/setting_diff_json.h"
#include "fin_app/plan/plans.h"
#include "fin_app/plan/scenario_runs.h"
#include "fin_db/settings.h"
#include "fin_json/reader.h"
#include "fin_json/record.h"

namespace fin_app {
namespace {

using test_support::AppTest;

// An unreadable text fails the test but doesn't stop it: a default Value comes back, so the
// caller's own comparison still runs and reports as well.
fin_json::Value json(std::string_view text) {
  auto value = fin_json::json_read_value(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value.value_or(fin_json::Value());
}

// Just the id and name are set. With no changes and no diffs, such a plan reads the same as the
// base until something is saved into it.
SavedScenario named_plan(std::uint32_t id, std::string name) {
  SavedScenario plan;
  plan.id = id;
  plan.name = std::move(name);
  return plan;
}

// Each test starts from a base household of Ann ("pa") and Bob ("pb"), with 9'000'000 cents of
// spending and Bob retiring at 62. The expected values below lean on those figures and on the
// app's day, 2026-03-15.
class PlansTest : public AppTest {
 protected:
  // The load belongs here because it writes. Tests that compare the stored household text before
  // and after a call would otherwise see this first write as a change made by the call.
  void SetUp() override {
    put_setting("household", test_support::household_text_with({{"pa", "Ann"}, {"pb", "Bob"}}));
    // The first load gives the income its id and stores it.
    ASSERT_TRUE(app.load_household().has_value());
  }

  // The outer result tells whether the read worked, the inner optional whether the key exists. A
  // failed read marks the test as failed and then looks like an absent key, so nullopt without a
  // failure means the key isn't stored.
  std::optional<std::string> stored(std::string_view key) {
    auto text = fin_db::settings::get(app.db(), key);
    EXPECT_TRUE(text.has_value());
    return text.value_or(std::nullopt);
  }

  // Empty plans with these ids and names, stored as the list.
  void put_plans(std::initializer_list<std::pair<std::uint32_t, std::string>> plans) {
    // The list given here replaces the whole stored list. ASSERT_TRUE needs a function that
    // returns void, and on failure it leaves just this helper, not the test that called it.
    std::vector<SavedScenario> list;
    for (const auto& [id, name] : plans) list.push_back(named_plan(id, name));
    ASSERT_TRUE(app.write_scenarios(list).has_value());
  }

  // An unknown id fails the test and gives an empty plan. Reading error() in the message is fine
  // on success too, since gtest evaluates what is streamed after a check when the check fails.
  SavedScenario plan(std::uint32_t id) {
    auto found = app.plan_by_id(id);
    EXPECT_TRUE(found.has_value()) << found.error();
    return found.value_or(SavedScenario{});
  }

  // nullopt asks for the base, an id for the household as that plan sees it. The result is a copy,
  // so an edit to it counts only once it is saved.
  Household household_of(std::optional<std::uint32_t> id) {
    auto household = app.plan_household(id);
    EXPECT_TRUE(household.has_value()) << household.error();
    return household.value_or(Household{});
  }

  // The pointer leads into h.people, so it holds only while h lives and no row is added to or
  // erased from that list.
  PersonRow* person(Household& h, std::string_view name) {
    for (PersonRow& p : h.people) {
      if (p.name == name) return &p;
    }
    ADD_FAILURE() << "no person " << name;
    return nullptr;
  }

  // The names keep the order of the list, so comparing them checks the order of the people as well
  // as who is there.
  std::vector<std::string> names(const Household& h) {
    std::vector<std::string> out;
    for (const PersonRow& p : h.people) out.push_back(p.name);
    return out;
  }
};

TEST_F(PlansTest, WhatTheActivePlanReadsAs) {
  put_plans({{1, "Early"}, {2, "Late"}});
  // The spending of 123 cents marks plan 1. Below, household() gives 123 when the plan is read and
  // 9'000'000 when the base is, which shows which of the two was used.
  Household early = household_of(1);
  early.spending_cents = 123;
  ASSERT_TRUE(app.save_plan_household(1, early).has_value());

  struct Case {
    std::optional<std::string> stored;
    std::optional<std::uint32_t> active;
  };
  // Text that names no existing plan reads as the base, without an error. "7" is a number no plan
  // has, and " 1" shows that a leading space isn't skipped. "4294967297" is 2^32 + 1: cut down to
  // 32 bits it would become 1 and wrongly pick plan "Early".
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt}, {"", std::nullopt},
      {"abc", std::nullopt},        {"7", std::nullopt},
      {"-1", std::nullopt},         {"4294967297", std::nullopt},
      {" 1", std::nullopt},         {"1", 1u},
  };
  for (const Case& c : cases) {
    // The key goes first, so that the nullopt case really runs with no setting and no case sees
    // the text of the one before.
    ASSERT_TRUE(fin_db::settings::delete_key(app.db(), "plans.active").has_value());
    if (c.stored) put_setting("plans.active", *c.stored);
    const std::string label = c.stored.value_or("(none)");
    EXPECT_EQ(app.active_plan().value(), c.active) << label;
    const PlanRef viewed = app.viewed_plan().value();
    EXPECT_EQ(viewed.id, c.active) << label;
    EXPECT_EQ(viewed.name, c.active ? "Early" : "Base plan") << label;
    EXPECT_EQ(app.household().value().spending_cents, c.active ? 123 : 9'000'000) << label;
    EXPECT_EQ(fin_json::json_to_text(viewed),
              c.active ? R"({"id":1,"name":"Early"})" : R"({"id":null,"name":"Base plan"})");
  }

  ASSERT_TRUE(app.set_active_plan(2).has_value());
  EXPECT_EQ(stored("plans.active"), "2");
  // An unknown id is refused before anything is written: the setting still names plan 2
  // afterwards.
  EXPECT_EQ(app.set_active_plan(9).error(), "That plan no longer exists.");
  EXPECT_EQ(stored("plans.active"), "2");
  // The base is written as the empty text; the setting stays.
  ASSERT_TRUE(app.set_active_plan(std::nullopt).has_value());
  EXPECT_EQ(stored("plans.active"), "");
}

TEST_F(PlansTest, APlanKeepsItsOwnEditsWhileTheBaseChangesUnderIt) {
  put_plans({{1, "Early"}});
  // Taken before the edit, to show that saving while a plan is active leaves the base's stored
  // text exactly as it was.
  const std::string base_text = stored("household").value();
  ASSERT_TRUE(app.set_active_plan(1).has_value());
  // With plan 1 active, household() and save_household() both work on the plan. The save keeps the
  // difference from the base, not a copy of the household, which is what lets later base edits
  // show through.
  Household mine = app.household().value();
  person(mine, "Ann")->retire_age = 60;
  ASSERT_TRUE(app.save_household(mine).has_value());
  EXPECT_EQ(stored("household"), base_text);
  EXPECT_EQ(plan(1).updated, "2026-03-15");

  // The base edits Bob: the plan shows both edits.
  Household base = household_of(std::nullopt);
  person(base, "Bob")->retire_age = 70;
  // write_household goes to the base even while a plan is active; save_household would put Bob's
  // new age into plan 1 instead.
  ASSERT_TRUE(app.write_household(base).has_value());
  // The two edits meet field by field: Ann's 60 comes from the plan's difference and Bob's 70 from
  // the base, though the plan was saved before Bob changed.
  Household seen = app.household().value();
  EXPECT_EQ(person(seen, "Ann")->retire_age, 60);
  EXPECT_EQ(person(seen, "Bob")->retire_age, 70);

  // Saving what the base holds leaves the plan without a household difference.
  ASSERT_TRUE(app.save_household(household_of(std::nullopt)).has_value());
  EXPECT_FALSE(plan(1).diffs.contains("household"));
  EXPECT_EQ(app.household().value(), household_of(std::nullopt));
}

TEST_F(PlansTest, EntriesForPeopleTheBaseRemovedDoNothing) {
  put_plans({{1, "Split"}});
  Household base = household_of(std::nullopt);
  // Dee starts as a copy of Ann with an id of her own. She is the one base person left once Ann
  // and Bob are removed below, and she has no entry in the plan.
  PersonRow dee = base.people.front();
  dee.id = "pd";
  dee.name = "Dee";
  base.people.push_back(dee);
  ASSERT_TRUE(app.write_household(base).has_value());

  Household mine = household_of(1);
  person(mine, "Ann")->retire_age = 61;                                            // changed
  std::erase_if(mine.people, [](const PersonRow& p) { return p.name == "Bob"; });  // out
  PersonRow cid = mine.people.front();
  // The row is copied from Ann, so her id has to go: with it he would be a second Ann, and without
  // it he counts as somebody new.
  cid.id.clear();
  cid.name = "Cid";
  mine.people.push_back(cid);  // added
  ASSERT_TRUE(app.save_plan_household(1, mine).has_value());
  // Added people come after those of the base: Ann and Dee in base order without Bob, then Cid.
  EXPECT_EQ(names(household_of(1)), (std::vector<std::string>{"Ann", "Dee", "Cid"}));

  base = household_of(std::nullopt);
  // Ann and Bob leave the base, so the plan's "changed" entry for Ann and its "out" entry for Bob
  // have nobody to act on. Ann must not come back through her entry, while Cid, who was added by
  // the plan, stays.
  std::erase_if(base.people, [](const PersonRow& p) { return p.name != "Dee"; });
  ASSERT_TRUE(app.write_household(base).has_value());
  const Household seen = household_of(1);
  EXPECT_EQ(names(seen), (std::vector<std::string>{"Dee", "Cid"}));
  // Dee is now first in the list, where Ann was. Her age is still the base's and not 61, so
  // entries follow the person's id and not the position.
  EXPECT_EQ(seen.people.front().retire_age, dee.retire_age);
}

TEST_F(PlansTest, AHouseholdThatFailsTheChecksIsNotSavedIntoAPlan) {
  put_plans({{1, "Early"}});
  Household mine = household_of(1);
  mine.spending_cents = 5;
  // This valid save gives the plan a difference of its own, so the comparison after the refused
  // save would notice if that difference were lost or replaced.
  ASSERT_TRUE(app.save_plan_household(1, mine).has_value());
  const auto list_text = stored("scenarios");
  const auto base_text = stored("household");

  Household bad = household_of(1);
  // A household without people fails the checks. Both stored texts are compared afterwards because
  // a refused save may write neither the plan list nor the base.
  bad.people.clear();
  EXPECT_EQ(app.save_plan_household(1, bad).error(),
            "A household needs between one and four people.");
  EXPECT_EQ(stored("scenarios"), list_text);
  EXPECT_EQ(stored("household"), base_text);

  // The state is upper-cased for the check only; the plan keeps it as given.
  Household lower = household_of(1);
  lower.state = "ca";
  ASSERT_TRUE(app.save_plan_household(1, lower).has_value());
  EXPECT_EQ(household_of(1).state, "ca");
  // The household passed the checks just before, so the unknown plan id is the one reason left for
  // this refusal.
  EXPECT_EQ(app.save_plan_household(9, lower).error(), "That plan no longer exists.");
}

// A change-applier that adds a spending change's cents to the spending, or refuses.
class SpendingApplier : public ChangeApplier {
 public:
  // Adding makes this applier tell itself apart from the App's own, which sets the spending. A
  // change of 100 cents gives 9'000'000 + 100 = 9'000'100 here and plain 100 there.
  std::expected<void, std::string> apply(Household& household,
                                         const Change& change) const override {
    // get_if gives null for a change of another kind, and that becomes the refusal; the household
    // is left untouched then.
    const auto* spending = std::get_if<Change::Spending>(&change);
    if (spending == nullptr) return std::unexpected(std::string("That change doesn't fit."));
    household.spending_cents += spending->cents;
    return {};
  }
  std::string describe(const Change&, const Household&) const override { return "More spending"; }
};

TEST_F(PlansTest, WhatIfChangesOfAPlan) {
  // A change that does not read makes the whole list unreadable, as any unreadable record.
  put_setting("scenarios", R"([{"id":1,"name":"Raise","changes":[{"kind":"spending","cents":100}],)"
                           R"("descriptions":["Spend more"]},)"
                           R"({"id":2,"name":"Odd","changes":[{"cents":1}],"descriptions":[]}])");
  // Plan 1 is readable, yet asking for it fails, because the list is read as a whole. Column 142
  // is the closing brace of the second plan's change, the point where the reader knows that no
  // `kind` will come.
  EXPECT_EQ(app.plan_household(1).error(), "missing field `kind` at line 1 column 142");

  put_setting("scenarios", R"([{"id":1,"name":"Raise","changes":[{"kind":"spending","cents":100}],)"
                           R"("descriptions":["Spend more"]}])");
  // The App's own applier from construction: the change sets the spending.
  EXPECT_EQ(household_of(1).spending_cents, 100);

  // Nothing stored is touched by the swap, yet the next read gives another result: a plan's
  // changes are applied when its household is read, not when they are stored.
  app.set_change_applier(std::make_unique<SpendingApplier>());
  EXPECT_EQ(household_of(1).spending_cents, 9'000'100);
  // Saving into the plan takes the whole household: its changes are part of the difference.
  Household seen = household_of(1);
  // The changes must be emptied by this save. The saved household already holds the 100 cents, so
  // applying them again would give 9'000'200. The descriptions stay, as the words for what the
  // plan did.
  ASSERT_TRUE(app.save_plan_household(1, seen).has_value());
  EXPECT_TRUE(plan(1).changes.empty());
  EXPECT_EQ(plan(1).descriptions, std::vector<std::string>{"Spend more"});
  EXPECT_EQ(household_of(1).spending_cents, 9'000'100);
}

TEST_F(PlansTest, OtherPlanSettingsThroughAPlan) {
  put_plans({{1, "Car"}});
  // A value holding nullopt means that neither the plan nor the base has the setting. That is not
  // an error, unlike the unknown plan 2 below.
  EXPECT_EQ(app.setting_in_plan("goals", 1).value(), std::nullopt);
  const fin_json::Value goals = json(R"([{"id":"g1","name":"Car","targetCents":500}])");
  ASSERT_TRUE(app.save_setting_in_plan(1, "goals", goals).has_value());
  // The goals live in the plan's difference alone; the base key still doesn't exist, and so
  // reading the base gives nullopt.
  EXPECT_EQ(stored("goals"), std::nullopt);
  EXPECT_EQ(app.setting_in_plan("goals", 1).value(), goals);
  EXPECT_EQ(app.setting_in_plan("goals", std::nullopt).value(), std::nullopt);
  EXPECT_EQ(app.setting_in_plan("goals", 2).error(), "That plan no longer exists.");
  EXPECT_EQ(app.save_setting_in_plan(1, "user_rules", goals).error(),
            "That setting is the same in every plan.");
  // A save into a plan is worked out against the base's value, so an unreadable base text stops it
  // with the reader's message, even though the new goals are fine.
  put_setting("goals", "[");
  EXPECT_EQ(app.save_setting_in_plan(1, "goals", goals).error(),
            "EOF while parsing a list at line 1 column 1");
}

TEST_F(PlansTest, NewPlans) {
  // Spaces and tabs around the name are cut before it is checked and stored. The first plan of an
  // empty list gets id 1 and the day's date, and its empty diffs are not written out.
  const auto made = app.new_plan("  Retire early \t").value();
  EXPECT_EQ(made.id, 1u);
  EXPECT_EQ(made.name, "Retire early");
  EXPECT_EQ(made.updated, "2026-03-15");
  EXPECT_EQ(stored("scenarios"), R"([{"id":1,"name":"Retire early","changes":[],)"
                                 R"("descriptions":[],"updated":"2026-03-15"}])");
  EXPECT_EQ(app.active_plan().value(), std::nullopt);  // the command activates it

  struct Refusal {
    std::string name;
    std::string message;
  };
  // The checks see the trimmed name: three spaces count as no name, and " retire Early" matches
  // the existing plan despite both the space and the capitals. A refusal uses up no id, so the
  // next plan made gets 2.
  const std::vector<Refusal> refusals = {
      {"   ", "Give the plan a name of up to 60 characters."},
      {std::string(61, 'x'), "Give the plan a name of up to 60 characters."},
      {"RETIRE EARLY", "A plan with that name already exists."},
      {" retire Early", "A plan with that name already exists."},
  };
  for (const Refusal& r : refusals) EXPECT_EQ(app.new_plan(r.name).error(), r.message) << r.name;
  // Sixty characters, not bytes.
  std::string sixty;
  // Each "é" takes two bytes in UTF-8, so the name is 120 bytes long and a limit counted in bytes
  // would refuse it.
  for (int i = 0; i < 60; ++i) sixty += "é";
  EXPECT_EQ(app.new_plan(sixty).value().id, 2u);
  // A letter outside A-Z is compared as it is.
  EXPECT_EQ(app.new_plan("retire éarly").value().id, 3u);

  // After the highest is deleted, its id is given again; past the largest id, the lowest free.
  put_plans({{1, "a"}, {5, "b"}});
  EXPECT_EQ(app.new_plan("c").value().id, 6u);
  // The highest id is the largest a u32 holds, so one more would wrap around to 0. The search for
  // a free id then finds 0 and 2 taken and gives 1.
  put_plans({{0, "a"}, {4294967295u, "b"}, {2, "c"}});
  EXPECT_EQ(app.new_plan("d").value().id, 1u);

  std::vector<SavedScenario> full;
  for (std::uint32_t id = 1; id <= 20; ++id) {
    full.push_back(named_plan(id, "p" + std::to_string(id)));
  }
  ASSERT_TRUE(app.write_scenarios(full).has_value());
  // The name is new and valid, so the refusal can come only from the count: 20 stored plans are
  // the limit, and the base isn't in that list.
  EXPECT_EQ(app.new_plan("A new name").error(),
            "You can keep up to 20 alternate plans. Delete one first.");
  EXPECT_EQ(app.list_scenarios().value().size(), 20u);
}

TEST_F(PlansTest, PlanCards) {
  put_plans({{4, "Broken"}, {5, "Fine"}});
  Household broken = household_of(4);
  broken.filing = "married_joint";
  // Saving a valid edit first gives plan 4 a household difference, whose patch is then replaced by
  // hand below.
  ASSERT_TRUE(app.save_plan_household(4, broken).has_value());
  // A later base edit makes the plan's household fail the checks.
  auto list = app.list_scenarios().value();
  // save_plan_household would refuse an empty filing status, so the patch is put into the list
  // directly and stored with write_scenarios.
  list[0].diffs["household"].patch = json(R"({"filing":""})");
  list[0].updated = "2026-01-02";
  ASSERT_TRUE(app.write_scenarios(list).has_value());
  ASSERT_TRUE(app.set_active_plan(5).has_value());

  auto entries = app.plan_cards(test_support::kToday).value();
  // The work is split in two: plan_cards gathers the entries from the App, and run_plan_cards
  // takes them over and runs them without it.
  const auto cards = run_plan_cards(std::move(entries), 10);
  // The base comes first, with no id and no date, then the plans in list order.
  ASSERT_EQ(cards.size(), 3u);
  EXPECT_EQ(cards[0].id, std::nullopt);
  EXPECT_EQ(cards[0].name, "Base plan");
  EXPECT_EQ(cards[0].updated, "");
  EXPECT_FALSE(cards[0].viewing);
  EXPECT_TRUE(cards[0].success_rate.has_value());
  EXPECT_EQ(cards[1].id, 4u);
  EXPECT_EQ(cards[1].updated, "2026-01-02");
  // A plan that fails the checks carries the reason on its card and has no rate. It doesn't stop
  // the others: "Fine", which comes after it, still gets its figures.
  EXPECT_EQ(cards[1].problem, "Choose a filing status.");
  EXPECT_EQ(cards[1].success_rate, std::nullopt);
  EXPECT_TRUE(cards[2].viewing);
  // "Fine" has no difference from the base, so both run on the same household and the rates can be
  // compared exactly.
  EXPECT_EQ(cards[2].success_rate, cards[0].success_rate);

  // Only the list or the base household failing ends the call.
  put_setting("scenarios", "[");
  EXPECT_EQ(app.plan_cards(test_support::kToday).error(),
            "EOF while parsing a list at line 1 column 1");
}

TEST_F(PlansTest, ItemPlansAndStates) {
  put_setting("scenarios",
              R"([{"id":1,"name":"A","changes":[],"descriptions":[],"diffs":{"goals":{"lists":)"
              R"({"":[["g3",{"kind":"added","item":{"id":"g3"}}],["g2",{"kind":"out"}],)"
              R"(["g1",{"kind":"changed","patch":{"name":"x"}}]]}}}},)"
              R"({"id":2,"name":"B","changes":[],"descriptions":[]}])");
  // B has no entry for g1 and so counts as included and unchanged. No base goals are stored in
  // this test, so the answer comes from the plans' entries and not from a look at the base. The
  // empty list name stands for a setting that is itself the list.
  const auto states = app.item_plans("goals", "", "g1").value();
  EXPECT_EQ(states, (std::vector<ItemPlanState>{{1, "A", true, true}, {2, "B", true, false}}));
  // An "out" entry means not included. An "added" one, as g3 has, means included but not changed,
  // since there is no base version it could differ from.
  EXPECT_EQ(app.item_plans("goals", "", "g2").value()[0], (ItemPlanState{1, "A", false, false}));
  EXPECT_EQ(app.item_plans("goals", "", "g3").value()[0], (ItemPlanState{1, "A", true, false}));
  EXPECT_EQ(fin_json::json_to_text(states[0]),
            R"({"plan":1,"name":"A","included":true,"changed":true})");

  // Only the items a plan shows in its own way are listed, so g2, which is left out, has no state
  // here. The map orders by id, whatever the order of the stored entries.
  const auto listed = app.item_states(1, "goals", "").value();
  EXPECT_EQ(listed, (std::map<std::string, std::string>{{"g1", "changed"}, {"g3", "added"}}));
  EXPECT_TRUE(app.item_states(2, "goals", "").value().empty());
  EXPECT_EQ(app.item_states(3, "goals", "").error(), "That plan no longer exists.");

  // The key and the list name have to fit together. "household" and "goals" can each be kept per
  // plan, but "goals" is no list of the household and "people" none of the goals.
  for (const auto& [key, list] : std::vector<std::pair<std::string, std::string>>{
           {"budget.plan", ""}, {"household", "goals"}, {"goals", "people"}, {"user_rules", ""}}) {
    EXPECT_EQ(app.item_plans(key, list, "g1").error(), "Those items are the same in every plan.")
        << key;
    EXPECT_EQ(app.set_item_plans(key, list, "g1", {}).error(),
              "Those items are the same in every plan.")
        << key;
  }
}

TEST_F(PlansTest, ChoosingThePlansThatKeepAnItem) {
  put_plans({{1, "A"}, {2, "B"}, {3, "C"}});
  // C keeps its own version of Bob.
  Household c = household_of(3);
  person(c, "Bob")->retire_age = 58;
  ASSERT_TRUE(app.save_plan_household(3, c).has_value());
  auto list = app.list_scenarios().value();
  // An old date in every plan makes it visible below which plans a call really stamped with the
  // day's date.
  for (auto& p : list) p.updated = "2026-01-01";
  ASSERT_TRUE(app.write_scenarios(list).has_value());

  // Left out of every plan; the second call changes nothing, not even the dates.
  auto states = app.set_item_plans("household", "people", "pb", {}).value();
  EXPECT_EQ(states, (std::vector<ItemPlanState>{
                        {1, "A", false, false}, {2, "B", false, false}, {3, "C", false, false}}));
  // value_or gives a list of its own, which the loop keeps alive. value() would give a reference
  // into the temporary result, which the language rules before C++23 destroy ahead of the first
  // pass.
  for (const auto& p : app.list_scenarios().value_or(std::vector<SavedScenario>{})) {
    EXPECT_EQ(p.updated, "2026-03-15");
  }
  EXPECT_EQ(names(household_of(3)), std::vector<std::string>{"Ann"});
  list = app.list_scenarios().value();
  for (auto& p : list) p.updated = "2026-01-01";
  ASSERT_TRUE(app.write_scenarios(list).has_value());
  EXPECT_EQ(app.set_item_plans("household", "people", "pb", {}).value(), states);
  for (const auto& p : app.list_scenarios().value_or(std::vector<SavedScenario>{})) {
    EXPECT_EQ(p.updated, "2026-01-01");
  }

  // Taken back into A and C (and an id no plan has): the "out" entry was A's last difference,
  // and C gets the base version back, not its earlier own one.
  states = app.set_item_plans("household", "people", "pb", {1, 3, 9}).value();
  EXPECT_EQ(states, (std::vector<ItemPlanState>{
                        {1, "A", true, false}, {2, "B", false, false}, {3, "C", true, false}}));
  // B was already without Bob and stays so, which is why it alone keeps the old date. A and C were
  // changed.
  const auto after = app.list_scenarios().value();
  EXPECT_TRUE(after[0].diffs.empty());
  EXPECT_EQ(after[0].updated, "2026-03-15");
  EXPECT_EQ(after[1].updated, "2026-01-01");
  EXPECT_FALSE(after[2].diffs.contains("household"));
  // 62 is the base's age for Bob; the 58 that C once had was dropped when he was left out.
  // Assigning to c first gives person() a named object to point into, as it can't take a
  // temporary.
  EXPECT_EQ(person(c = household_of(3), "Bob")->retire_age, 62);
}

TEST_F(PlansTest, UsingAPlansItemInTheBase) {
  put_plans({{1, "A"}, {2, "B"}, {3, "C"}});
  // A added a goal; C leaves it out before it reaches the base.
  ASSERT_TRUE(app.save_setting_in_plan(1, "goals", json(R"([{"id":"g1","name":"Car"}])")));
  // C gets an "out" entry for a goal the base doesn't hold yet. The entry takes effect once the
  // base gets g1.
  ASSERT_TRUE(app.set_item_plans("goals", "", "g1", {1, 2}).has_value());
  // The goal moves rather than being copied: the base now holds it and plan 1 has no entry left. B
  // follows the base and sees it, while C's "out" entry still hides it and leaves an empty list.
  ASSERT_TRUE(app.use_in_base(1, "goals", "", "g1").has_value());
  EXPECT_EQ(stored("goals"), R"([{"id":"g1","name":"Car"}])");
  EXPECT_TRUE(plan(1).diffs.empty());
  EXPECT_EQ(app.setting_in_plan("goals", 2).value(), json(R"([{"id":"g1","name":"Car"}])"));
  EXPECT_EQ(app.setting_in_plan("goals", 3).value(), json("[]"));

  // A changed Ann: the base takes her through the base save, the entry is gone.
  Household a = household_of(1);
  person(a, "Ann")->retire_age = 59;
  ASSERT_TRUE(app.save_plan_household(1, a).has_value());
  ASSERT_TRUE(app.use_in_base(1, "household", "people", "pa").has_value());
  Household base = household_of(std::nullopt);
  EXPECT_EQ(person(base, "Ann")->retire_age, 59);
  EXPECT_FALSE(plan(1).diffs.contains("household"));

  struct Refusal {
    std::uint32_t plan;
    std::string key, list, id, message;
  };
  // With a value stored, the refusal for "budget.plan" below comes from the kind of setting and
  // not from there being nothing to take.
  put_setting("budget.plan", "[]");
  const std::vector<Refusal> refusals = {
      {1, "goals", "", "nope", "That item isn't in this plan."},
      {3, "goals", "", "g1", "That item isn't in this plan."},  // left out there
      {9, "goals", "", "g1", "That plan no longer exists."},
      {1, "budget.plan", "", "g1", "Those items are the same in every plan."},
  };
  for (const Refusal& r : refusals) {
    EXPECT_EQ(app.use_in_base(r.plan, r.key, r.list, r.id).error(), r.message) << r.id;
  }
  // Plan 2 has no goals difference of its own, so without the base's key there is no list to look
  // in, which has a message different from that for an item not found.
  ASSERT_TRUE(fin_db::settings::delete_key(app.db(), "goals").has_value());
  EXPECT_EQ(app.use_in_base(2, "goals", "", "g1").error(), "That plan has nothing saved there.");

  // A base save that the checks refuse leaves the base and the plan as they were.
  Household b = household_of(2);
  // Born in 2020, Bob would be six on the test's day, and the checks want 18 to 100. A normal save
  // into the plan would refuse him, so the difference is built by hand and stored directly.
  person(b, "Bob")->birth_date = "2020-01-01";
  auto plans = app.list_scenarios().value();
  plans[1].diffs["household"] = SettingDiff::between(household_of(std::nullopt).to_value(),
                                                     b.to_value(), household_list_keys);
  ASSERT_TRUE(app.write_scenarios(plans).has_value());
  const auto base_text = stored("household");
  EXPECT_EQ(app.use_in_base(2, "household", "people", "pb").error(),
            "Bob: birth date should make them between 18 and 100.");
  EXPECT_EQ(stored("household"), base_text);
  // The plan's entry must outlive the refused base save. If it were dropped, the edit would be in
  // neither the base nor the plan.
  EXPECT_TRUE(plan(2).diffs.contains("household"));
}

TEST_F(PlansTest, ReadingTheStoredList) {
  struct Case {
    std::string text;
    std::string result;  // the error, or the list written back
  };
  // Columns point at the last character read: `[{"id":` is 7 characters, so the ten digits of
  // 4294967296 (2^32, one past the largest u32) end at 17 and -1 ends at 9. Id 0 is accepted, an
  // absent "updated" isn't added when written back, and of a repeated key the last value counts.
  const std::vector<Case> cases = {
      {R"([{"id":0,"name":"a","changes":[],"descriptions":[]}])",
       R"([{"id":0,"name":"a","changes":[],"descriptions":[]}])"},
      {R"([{"id":4294967296,"name":"a","changes":[],"descriptions":[]}])",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 17"},
      {R"([{"id":-1,"name":"a","changes":[],"descriptions":[]}])",
       "invalid value: integer `-1`, expected u32 at line 1 column 9"},
      {R"([{"id":1,"name":"a","changes":[],"descriptions":[],"diffs":null}])",
       "invalid type: null, expected a map at line 1 column 63"},
      {R"([{"id":1,"name":"a","changes":[],"descriptions":[],"diffs":)"
       R"({"household":{"patch":1},"household":{"patch":2}}}])",
       R"([{"id":1,"name":"a","changes":[],"descriptions":[],"diffs":{"household":{"patch":2}}}])"},
      {R"([{"id":1,"name":"a","changes":[],"descriptions":[]},5])",
       "invalid type: integer `5`, expected struct SavedScenario at line 1 column 53"},
  };
  for (const Case& c : cases) {
    put_setting("scenarios", c.text);
    auto list = app.list_scenarios();
    EXPECT_EQ(list ? fin_json::json_to_text(*list) : list.error(), c.result) << c.text;
  }
  // Any operation on the list gives the reader's text.
  EXPECT_EQ(app.new_plan("x").error(),
            "invalid type: integer `5`, expected struct SavedScenario at line 1 column 53");
  EXPECT_EQ(app.item_plans("goals", "", "g").error(),
            "invalid type: integer `5`, expected struct SavedScenario at line 1 column 53");
}

}  // namespace
}  // namespace fin_app
