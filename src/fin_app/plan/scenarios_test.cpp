// Saved scenarios through the App (saving with a stand-in change applier, renaming, copying,
// moving, deleting, making one the base and undoing it, comparing them), and the plain
// difference lines and money texts of the comparison.

#include "fin_app/plan/scenarios.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fin_app/app_test_support.h"
#include "fin_app/assistant/ai.h"
#include "fin_app/household/household.h"
#include "fin_app/household/setting_diff.h"
#include "fin_app/plan/plan_check.h"
#include "fin_db/settings.h"
#include "fin_json/reader.h"

namespace fin_app {
namespace {

using test_support::AppTest;

// A spending change sets the spending, a retirement change the first person's retirement age;
// any other change does not fit. Each is described by its kind.
class StandInApplier : public ChangeApplier {
 public:
  std::expected<void, std::string> apply(Household& household,
                                         const Change& change) const override {
    if (const auto* spending = std::get_if<Change::Spending>(&change)) {
      household.spending_cents = spending->cents;
      return {};
    }
    if (const auto* retire = std::get_if<Change::RetireAt>(&change)) {
      // Sets the first person whatever index the change carries, so the household must have at
      // least one person.
      household.people.front().retire_age = retire->age;
      return {};
    }
    return std::unexpected(std::string("That change doesn't fit this plan."));
  }
  std::string describe(const Change& change, const Household&) const override {
    // Takes the kind from the change's own JSON form, so a spending change reads "Change spending"
    // whatever its amount.
    return "Change " + std::string(change.to_value().find("kind")->as_string());
  }
};

// Text that does not parse marks the test as failed and gives an empty value, so the test can run
// on to its end.
fin_json::Value json(std::string_view text) {
  auto value = fin_json::json_read_value(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value.value_or(fin_json::Value());
}

std::vector<Change> changes_of(std::string_view text) {
  auto value = fin_json::json_read_value(text);
  EXPECT_TRUE(value.has_value()) << text;
  // Falls back to an empty array, so the loop below has something to iterate over even after a
  // failed parse.
  const fin_json::Value list = value.value_or(fin_json::Value::array());
  std::vector<Change> changes;
  for (const fin_json::Value& element : list.as_array()) {
    auto change = Change::from_ipc_value(element);
    // An element that is no valid change fails the test and is left out of the result. The text
    // "[]" gives an empty list without a failure.
    EXPECT_TRUE(change.has_value()) << text;
    if (change) changes.push_back(std::move(*change));
  }
  return changes;
}

class ScenariosTest : public AppTest {
 protected:
  void SetUp() override {
    // Stores a base with one person, Ann, under id "pa". Tests that need an App with no saved
    // household use a plain TEST instead of this fixture.
    put_setting("household", test_support::household_text_with({{"pa", "Ann"}}));
    // With the applier in place, which changes fit and how they are worded depends on this file
    // alone.
    app.set_change_applier(std::make_unique<StandInApplier>());
  }

  std::optional<std::string> stored(std::string_view key) {
    // There are two layers here: the outer one says whether the read worked, the inner one whether
    // the key exists. A missing key gives nullopt without failing the test.
    auto text = fin_db::settings::get(app.db(), key);
    EXPECT_TRUE(text.has_value());
    return text.value_or(std::nullopt);
  }

  // Names in the order of the stored list, which is what the move and copy tests compare.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& record : app.list_scenarios().value_or(std::vector<SavedScenario>{})) {
      out.push_back(record.name);
    }
    return out;
  }

  // The default change sets the spending to 100 cents, enough for tests that care about names and
  // order but not about figures.
  SavedScenario save(std::string_view name,
                     std::string_view changes = R"([{"kind":"spending","cents":100}])") {
    auto saved = app.save_scenario(name, changes_of(changes), test_support::kToday);
    EXPECT_TRUE(saved.has_value()) << saved.error();
    return saved.value_or(SavedScenario{});
  }
};

TEST_F(ScenariosTest, SavingAWhatIf) {
  const SavedScenario saved = save("  Frugal ");
  EXPECT_EQ(saved.id, 1u);
  EXPECT_EQ(saved.name, "Frugal");
  EXPECT_EQ(saved.descriptions, std::vector<std::string>{"Change spending"});
  // Pins the stored text to the letter, including the order of its members, since saved lists must
  // stay readable. A record without edits has no member for them.
  EXPECT_EQ(stored("scenarios"),
            R"([{"id":1,"name":"Frugal","changes":[{"kind":"spending","cents":100}],)"
            R"("descriptions":["Change spending"],"updated":"2026-03-15"}])");
  // Reading the plan by its id applies the change to the base, so the figure comes from the
  // household and not from the record.
  EXPECT_EQ(app.plan_household(1).value().spending_cents, 100);

  std::string sixty(60, 'n');
  // With its blanks the text has 62 characters and is accepted, so the limit applies after
  // trimming.
  EXPECT_EQ(save(" " + sixty + " ").name, sixty);
  // Taken after both successful saves and compared once the refusals are through, which shows that
  // none of them wrote anything.
  const auto before = stored("scenarios");
  struct Refusal {
    std::string name;
    std::string changes;
    std::string message;
  };
  // The order of the checks shows in the first row: its name is too long and its changes are
  // empty, and the name is what gets reported. The last two rows differ in where they fail: one
  // change cannot be applied, the other applies but makes no plan.
  const std::vector<Refusal> refusals = {
      {std::string(61, 'n'), "[]", "Give the scenario a name of up to 60 characters."},
      {"New", "[]", "There is nothing to save: this what-if changes nothing."},
      {"FRUGAL", R"([{"kind":"spending","cents":1}])", "A scenario with that name already exists."},
      {"New", R"([{"kind":"moveTo","state":"FL"}])", "That change doesn't fit this plan."},
      {"New", R"([{"kind":"retireAt","person":0,"age":10}])",
       "That change doesn't work: Ann: retirement age must be at or after their current age."},
  };
  for (const Refusal& r : refusals) {
    EXPECT_EQ(app.save_scenario(r.name, changes_of(r.changes), test_support::kToday).error(),
              r.message)
        << r.name;
  }
  EXPECT_EQ(stored("scenarios"), before);

  std::vector<SavedScenario> full;
  // Written straight to storage, because twenty calls to save would test nothing more. With
  // exactly 20 records, both saving and duplicating must be refused.
  for (std::uint32_t id = 1; id <= 20; ++id) {
    SavedScenario record;
    record.id = id;
    record.name = "s" + std::to_string(id);
    full.push_back(record);
  }
  ASSERT_TRUE(app.write_scenarios(full).has_value());
  EXPECT_EQ(app.save_scenario("Another", changes_of(R"([{"kind":"spending","cents":1}])"),
                              test_support::kToday)
                .error(),
            "You can keep up to 20 scenarios. Delete one first.");
  EXPECT_EQ(app.duplicate_scenario(1).error(),
            "You can keep up to 20 scenarios. Delete one first.");
}

TEST_F(ScenariosTest, RenamingCopyingMovingDeleting) {
  save("A");
  save("B");
  // Trimmed and compared without regard to case, " b " meets the record named "B".
  EXPECT_EQ(app.rename_scenario(1, " b ").error(), "A scenario with that name already exists.");
  EXPECT_EQ(app.rename_scenario(9, "C").error(), "That scenario no longer exists.");
  EXPECT_EQ(app.rename_scenario(1, " ").error(),
            "Give the scenario a name of up to 60 characters.");
  EXPECT_EQ(app.rename_scenario(1, " a ").value().name, "a");  // its own name in other letters
  EXPECT_EQ(app.list_scenarios().value()[0].updated, "2026-03-15");

  // A record named as the first copy already exists (in other letters): the counter starts at 2.
  ASSERT_TRUE(app.rename_scenario(2, "A COPY").has_value());
  // Record 1 is now "a", and "a copy" equals "A COPY" in the comparison, so the first free name
  // carries the number 2.
  const SavedScenario copy = app.duplicate_scenario(1).value();
  EXPECT_EQ(copy.id, 3u);
  EXPECT_EQ(copy.name, "a copy 2");
  // The copy stands directly after its source and not at the end.
  EXPECT_EQ(names(), (std::vector<std::string>{"a", "a copy 2", "A COPY"}));
  EXPECT_EQ(app.list_scenarios().value()[1].changes, app.list_scenarios().value()[0].changes);
  // A 60-character source gives a 59-character copy name.
  const std::string long_name = std::string(50, 'x') + "éééééééééé";
  ASSERT_TRUE(app.rename_scenario(3, long_name).has_value());
  // The cut counts characters: 54 of them are the fifty x and four accented letters. Counting 54
  // bytes would have kept only two of those.
  EXPECT_EQ(app.duplicate_scenario(3).value().name, std::string(50, 'x') + "éééé copy");

  struct Move {
    std::uint32_t id;
    std::int32_t by;
    std::vector<std::string> order;
  };
  // Removes the copy made just above, which leaves the three records that the table moves around.
  ASSERT_TRUE(app.delete_scenario(4).has_value());
  // The rows build on one another, each starting from the order the row before left. The first
  // leaves the first record where it is; the two extreme steps must end at the front and at the
  // back without wrapping around.
  const std::vector<Move> moves = {
      {1, -3, {"a", long_name, "A COPY"}},
      {1, 10, {long_name, "A COPY", "a"}},
      {1, std::numeric_limits<std::int32_t>::min(), {"a", long_name, "A COPY"}},
      {1, std::numeric_limits<std::int32_t>::max(), {long_name, "A COPY", "a"}},
      {2, 1, {long_name, "a", "A COPY"}},
  };
  for (const Move& m : moves) {
    const auto list = app.move_scenario(m.id, m.by).value();
    EXPECT_EQ(names(), m.order) << m.by;
    EXPECT_EQ(list.size(), 3u);
  }
  EXPECT_EQ(app.move_scenario(9, 1).error(), "That scenario no longer exists.");

  // Deleting the active plan: the base is in view again, the setting stays.
  ASSERT_TRUE(app.set_active_plan(1).has_value());
  ASSERT_TRUE(app.delete_scenario(1).has_value());
  EXPECT_EQ(app.delete_scenario(1).error(), "That scenario no longer exists.");
  EXPECT_EQ(stored("plans.active"), "1");
  // The setting still names the deleted plan, so household() has to fall back to the base by
  // itself.
  EXPECT_EQ(app.household().value(), app.load_household().value());
}

TEST_F(ScenariosTest, MakingARecordTheBaseAndUndoingIt) {
  const std::string first = stored("household").value();
  save("Lean", R"([{"kind":"spending","cents":100}])");
  save("Rich", R"([{"kind":"spending","cents":900}])");
  EXPECT_EQ(app.undoable_plan().value(), std::nullopt);
  EXPECT_EQ(app.undo_make_plan().error(), "There is nothing to undo.");

  const auto made = app.make_plan(1);
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_EQ(made->spending_cents, 100);
  EXPECT_EQ(app.undoable_plan().value(), "Lean");
  // The state between the two steps, with Lean as the base. The undo of Rich must return exactly
  // this text and not the one from the start.
  const std::string between = stored("household").value();
  EXPECT_EQ(app.make_plan(2).value().spending_cents, 900);
  EXPECT_EQ(app.undoable_plan().value(), "Rich");
  EXPECT_EQ(app.undo_make_plan().value().spending_cents, 100);
  EXPECT_EQ(stored("household"), between);
  EXPECT_EQ(app.undoable_plan().value(), std::nullopt);
  EXPECT_EQ(stored("plan_undo"), "");
  // One step is all there is: after Rich is undone, the earlier step that made Lean the base is no
  // longer available.
  EXPECT_EQ(app.undo_make_plan().error(), "There is nothing to undo.");
  EXPECT_EQ(app.list_scenarios().value().size(), 2u);  // the records stay

  // Lean is already the base, so making it the base again and undoing that gives 100 both times.
  // The next check confirms that the household from the start does not come back.
  ASSERT_TRUE(app.make_plan(1).has_value());
  EXPECT_EQ(app.undo_make_plan().value().spending_cents, 100);
  EXPECT_NE(stored("household"), first);
  EXPECT_EQ(app.make_plan(7).error(), "That scenario no longer exists.");

  // An unreadable undo record: no step to name, and the undo gives the reader's text.
  put_setting("plan_undo", "{");
  EXPECT_EQ(app.undoable_plan().value(), std::nullopt);
  EXPECT_EQ(app.undo_make_plan().error(), "EOF while parsing an object at line 1 column 1");
  // The earlier one-person form restores.
  put_setting("plan_undo",
              R"({"name":"Old","household":"{\"birthDate\":\"1970-02-01\",\"retireAge\":65,)"
              R"(\"filing\":\"single\",\"state\":\"CA\",\"salaryCents\":0,)"
              R"(\"contributionCents\":0,\"spendingCents\":4000000,\"cashCents\":1,)"
              R"(\"taxableCents\":2,\"traditionalCents\":3,\"rothCents\":4,)"
              R"(\"ssAnnualCents\":0,\"picks\":{}}"})");
  const auto undone = app.undo_make_plan();
  ASSERT_TRUE(undone.has_value()) << undone.error();
  const Household restored = *undone;
  ASSERT_EQ(restored.people.size(), 1u);
  EXPECT_EQ(restored.state, "CA");
}

// While no household is saved the plan pages work on the example. Its rows carry the same ids on
// every load, so a plan's edit of one changes that row; making a plan the base and undoing it,
// and the books' figures, never leave the example saved as the user's own.
TEST(ExampleHousehold, PlansAndStepsOverIt) {
  const Household example = Household::example();
  ASSERT_EQ(Household::example(), example);
  // The cases below index people[0] and streams[0], so the test stops here if the example ever
  // lacks them.
  ASSERT_EQ(example.people.size(), 1u);
  ASSERT_EQ(example.streams.size(), 1u);
  // Works on an App with nothing saved; gives the household the plan pages then show.
  using Step = std::function<std::expected<Household, std::string>(App&)>;
  // Creates a plan, makes it the active one and then saves the edited household. The save goes
  // into that plan, so the base must still count as unsaved afterwards.
  const auto in_a_plan = [](std::function<void(Household&)> edit) -> Step {
    return [edit](App& app) -> std::expected<Household, std::string> {
      const auto plan = app.new_plan("Later");
      if (!plan) return std::unexpected(plan.error());
      if (auto active = app.set_active_plan(plan->id); !active) {
        return std::unexpected(active.error());
      }
      // The edit starts from a fresh example and not from the app's household, so it reaches the
      // right rows only if their ids are the same on each call.
      Household h = Household::example();
      edit(h);
      if (auto saved = app.save_household(h); !saved) return std::unexpected(saved.error());
      return app.household();
    };
  };
  // Fills the books with $500 spent and $900 received, then asks for one of the two figures.
  // Business is switched on in both cases, so the refusal cannot come from that setting.
  const auto books = [](bool business) -> Step {
    return [business](App& app) -> std::expected<Household, std::string> {
      const auto checking = test_support::add_account(app, "Checking");
      test_support::add_line(app, checking, "2026-02-10", -50'000, "Market");
      test_support::add_line(app, checking, "2026-02-11", 90'000, "Client");
      if (auto on = app.set_business_enabled(true); !on) return std::unexpected(on.error());
      const auto used = business ? app.use_books_business() : app.use_books_spending();
      if (!used) return std::unexpected(used.error());
      return app.household();
    };
  };
  const std::string refused = "Save your household first: the plan still uses example figures.";
  // When error is set, the step must fail with that text and lines is not looked at. The checks
  // after the step apply to failed steps as well.
  struct Case {
    const char* label;
    Step step;
    std::optional<std::string> error;
    std::vector<std::string> lines;  // the shown household against the example
    bool income;                     // the plan check finds pay
  };
  const std::vector<Case> cases = {
      {"a plan raises the salary and the retirement age",
       in_a_plan([](Household& h) {
         h.people[0].retire_age = 65;
         h.streams[0].annual_cents = 20'000'000;
       }),
       std::nullopt,
       {"You: retire at 65 (Base 62)", "Changes income Salary"},
       true},
      {"a plan leaves the salary out",
       in_a_plan([](Household& h) { h.streams.clear(); }),
       std::nullopt,
       {"Leaves out income Salary"},
       false},
      {"a plan made the base, then undone",
       [](App& app) -> std::expected<Household, std::string> {
         const auto lean = app.save_scenario(
             "Lean", changes_of(R"([{"kind":"spending","cents":100}])"), test_support::kToday);
         if (!lean) return std::unexpected(lean.error());
         if (auto made = app.make_plan(lean->id); !made) return std::unexpected(made.error());
         // Confirms that the base really was saved in between; otherwise the undo could seem to
         // work although nothing had happened. A failed read counts as not saved.
         if (!app.household_is_saved().value_or(false)) {
           return std::unexpected(std::string("making the plan the base saved nothing"));
         }
         return app.undo_make_plan();
       },
       std::nullopt,
       {},
       true},
      {"spending from the books", books(false), refused, {}, true},
      {"business from the books", books(true), refused, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A new App over a newly prepared database for each case, so no plan or setting carries over
    // from the case before.
    App app = test_support::app_over(test_support::prepared_db());
    app.set_change_applier(std::make_unique<StandInApplier>());
    const auto shown = c.step(app);
    if (c.error) {
      ASSERT_FALSE(shown.has_value());
      EXPECT_EQ(shown.error(), *c.error);
    } else {
      ASSERT_TRUE(shown.has_value()) << shown.error();
      EXPECT_EQ(difference_lines(example, *shown), c.lines);
    }
    // The fallback is true, so a failed read fails the check instead of passing for an unsaved
    // household.
    EXPECT_FALSE(app.household_is_saved().value_or(true));
    EXPECT_EQ(app.load_household().value_or(Household{}), example);
    const auto check = app.plan_check();
    ASSERT_TRUE(check.has_value()) << check.error();
    // The plan check looks at the household in view, so the plan without a salary has no "Income"
    // entry while the base underneath still has one.
    EXPECT_EQ(std::ranges::count(check->looks_good, "Income"), c.income ? 1 : 0);
  }
}

TEST_F(ScenariosTest, AFailedUndoWriteLeavesTheBaseAsItWas) {
  save("Lean", R"([{"kind":"spending","cents":100}])");
  const auto base = stored("household");
  // Makes the database refuse one particular insert. In make_plan the household is written before
  // the undo record, so the failure comes when the new base is already written inside the
  // transaction. Being a TEMP trigger, it belongs to this connection and is not stored.
  ASSERT_TRUE(app.db()
                  .execute_batch("CREATE TEMP TRIGGER refuse_undo BEFORE INSERT ON setting WHEN "
                                 "NEW.key = 'plan_undo' BEGIN SELECT RAISE(ABORT, 'disk full'); "
                                 "END")
                  .has_value());
  const std::string refused = app.make_plan(1).error();
  // Searched for as a part of the message, since the database layer may add words of its own
  // around it.
  EXPECT_NE(refused.find("disk full"), std::string::npos) << refused;
  EXPECT_EQ(stored("household"), base);
  // The key was never written, so it has to be missing altogether.
  EXPECT_EQ(stored("plan_undo"), std::nullopt);
  // Read through the App and not from storage, so a household kept from the failed attempt would
  // show up here.
  EXPECT_EQ(app.load_household().value().spending_cents, 9'000'000);
}

TEST_F(ScenariosTest, ComparingRecords) {
  save("Lean", R"([{"kind":"spending","cents":100}])");
  EXPECT_EQ(app.compare_scenarios({}, test_support::kToday).error(),
            "Choose at least one scenario to compare.");
  // Four entries exceed the limit although they name a single record: entries are counted, not
  // distinct ids.
  EXPECT_EQ(app.compare_scenarios({1, 1, 1, 1}, test_support::kToday).error(),
            "You can compare up to 3 scenarios at once.");
  // Record 1 exists, yet the unknown id 2 makes the whole call fail.
  EXPECT_EQ(app.compare_scenarios({1, 2}, test_support::kToday).error(),
            "That scenario no longer exists.");

  const auto columns = app.compare_scenarios({1, 1}, test_support::kToday).value();
  ASSERT_EQ(columns.size(), 3u);
  EXPECT_EQ(columns[0].name, "Base plan");
  EXPECT_TRUE(columns[0].descriptions.empty());
  // The record has not been edited, so the words stored when it was saved are shown and not lines
  // worked out from the two households.
  EXPECT_EQ(columns[1].descriptions, std::vector<std::string>{"Change spending"});
  EXPECT_EQ(columns[2].name, "Lean");
  // Passes the prepared columns on as they are, which shows that the repeated record runs as a
  // column of its own.
  const auto run = run_plan_each(columns, 10).value();
  ASSERT_EQ(run.size(), 3u);

  // A plan edited after saving shows its difference lines; one that no longer works names itself.
  auto list = app.list_scenarios().value();
  // Adding a diff is what marks the record as edited. Records are changed directly in the list
  // here and written back as a whole.
  list[0].diffs["household"].patch = json(R"({"cashCents":5})");
  list.push_back(list[0]);
  // The copied entry needs an id of its own, because lookups go by id and would otherwise stop at
  // the first record.
  list[1].id = 2;
  list[1].name = "Broken";
  list[1].diffs["household"].patch = json(R"({"filing":""})");
  ASSERT_TRUE(app.write_scenarios(list).has_value());
  // The cash amount differs too but has no line of its own. "Other details differ" appears only
  // when no other line does, so the spending line stands alone.
  EXPECT_EQ(app.compare_scenarios({1}, test_support::kToday).value()[1].descriptions,
            (std::vector<std::string>{"Spending $1 a year (Base $90,000)"}));
  EXPECT_EQ(app.compare_scenarios({2}, test_support::kToday).error(),
            "Broken no longer works: Choose a filing status.");

  const auto sheet = app.workbook_scenario_columns(test_support::kToday).value();
  // The base and "Lean" remain as columns. The broken record that stopped compare_scenarios
  // becomes a line in problems here.
  ASSERT_EQ(sheet.columns.size(), 2u);
  EXPECT_EQ(sheet.columns[1].name, "Lean");
  EXPECT_EQ(sheet.problems, std::vector<std::string>{"Broken: Choose a filing status."});
}

TEST(DifferenceLines, Table) {
  Household base = Household::example();
  // Fixed ids and names make the expected lines independent of what the example calls its rows.
  base.people.front().id = "p1";
  base.people.front().name = "Ann";
  base.streams.front().id = "s1";
  base.events.push_back(EventRow{.id = "e1",
                                 .label = "Roof",
                                 .year = 2030,
                                 .cents = 1500000,
                                 .off = false,
                                 .pay_from = std::nullopt});
  // Gives the base a pick that one of the cases can take away.
  base.picks["real_return"] = "Low";

  struct Case {
    std::string label;
    std::function<void(Household&)> edit;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"equal", [](Household&) {}, {}},
      {"cash only", [](Household& h) { h.cash_cents += 1; }, {"Other details differ"}},
      {"retire and Social Security",
       [](Household& h) {
         h.people.front().retire_age = 60;
         h.people.front().ss_annual_cents = 1;
       },
       {"Ann: retire at 60 (Base 62)"}},
      {"Social Security",
       [](Household& h) { h.people.front().ss_annual_cents = 2'500'000'00; },
       {"Ann: Social Security $2,500,000 a year (Base $38,000)"}},
      {"spending",
       [](Household& h) { h.spending_cents = 1'234'500; },
       {"Spending $12,345 a year (Base $90,000)"}},
      {"state and move",
       [](Household& h) {
         h.state = "CA";
         h.move_to = MoveRow{.year = 2031, .state = "NV"};
       },
       {"Lives in CA (Base TX)", "Moves to NV in 2031"}},
      {"home sold",
       [](Household& h) {
         // Both a new home and a sale year: the sale is reported and the general line about the
         // home is not.
         h.home = HomeRow{};
         h.home->sell_year = 2035;
       },
       {"Sells the home in 2035"}},
      {"home", [](Household& h) { h.home = HomeRow{}; }, {"Home details differ"}},
      {"picks",
       [](Household& h) {
         // The pick that `other` has is listed before the one it lacks, although it was added
         // second. The underscore in each key becomes a blank.
         h.picks.erase("real_return");
         h.picks["claim_age"] = "70";
       },
       {"claim age: 70", "real return: the likeliest"}},
      {"rule and order",
       [](Household& h) {
         h.spending_rule = "guard_rails";
         h.withdrawal_order = "roth_first";
       },
       {"Spending rule: guard rails", "Withdrawal order: roth first"}},
      {"incomes",
       [](Household& h) {
         // A new id makes this a different row, so one income turns into two lines. The added line
         // uses the new label and the other line the base's.
         h.streams.front().id = "s2";
         h.streams.front().label = "Consulting";
       },
       {"Adds income Consulting", "Leaves out income Salary"}},
      {"event payFrom",
       [](Household& h) { h.events.front().pay_from = "cash"; },
       {"Changes event Roof (2030)"}},
      {"child",
       [](Household& h) {
         ChildRow kit;
         kit.id = "c1";
         kit.name = "Kit";
         h.children.push_back(kit);
       },
       {"Adds child Kit"}},
  };
  for (const Case& c : cases) {
    // Each edit works on its own copy, so the cases do not depend on their order.
    Household other = base;
    c.edit(other);
    EXPECT_EQ(difference_lines(base, other), c.lines) << c.label;
  }
  // Rows without ids match nothing; equal households still give no line.
  Household idless = Household::example();
  // The example's rows do have ids, so they are cleared here to get the case in question.
  idless.streams[0].id.clear();
  EXPECT_TRUE(difference_lines(idless, idless).empty());
  Household richer = idless;
  // One more dollar is enough to get past the early return for equal households. The salary row is
  // the same on both sides, yet without an id it is reported as added and as left out.
  richer.spending_cents += 100;
  EXPECT_EQ(difference_lines(idless, richer),
            (std::vector<std::string>{"Spending $90,001 a year (Base $90,000)",
                                      "Adds income Salary", "Leaves out income Salary"}));
  // A base without the move or the home the other side lacks.
  Household moved = base;
  moved.move_to = MoveRow{.year = 2030, .state = "FL"};
  moved.home = HomeRow{};
  // The richer household is the base this time, which reaches the two lines about something
  // missing on the other side.
  EXPECT_EQ(difference_lines(moved, base), (std::vector<std::string>{"No move", "No home"}));
}

TEST(DollarsText, Table) {
  // The rows cover the edges: two commas, a negative amount, less than a dollar, zero, cents that
  // must be cut and not rounded up to $1,000, and the least 64-bit value, whose magnitude does not
  // fit in the signed type.
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {123'456'789, "$1,234,567"},
      {-12'345, "-$123"},
      {-50, "-$0"},
      {0, "$0"},
      {99'999, "$999"},
      {std::numeric_limits<std::int64_t>::min(), "-$92,233,720,368,547,758"},
  };
  for (const auto& [cents, text] : cases) EXPECT_EQ(dollars_text(cents), text) << cents;
}

}  // namespace
}  // namespace fin_app
