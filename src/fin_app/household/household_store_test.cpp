// The stored household through the App: loading (the example, the earlier one-person form, ids
// written back), saving (checks, state code, ids, damaged text kept aside, caches) and the small
// edits of the active plan's household (picks, tax-law change, glide path).

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fin_app/assistant/ai.h"
#include "fin_app/app_test_support.h"
#include "fin_app/guarded_save.h"
#include "fin_app/household/household.h"
#include "fin_db/settings.h"
#include "fin_plan/params.h"
#include "fin_plan/plan_input.h"

namespace fin_app {
namespace {

using test_support::AppTest;

// The tests compare two views of one setting: loaded() goes through the app, stored() reads the
// raw text. Loading is not always read-only, since it writes back converted texts and new ids, so
// the order of the two calls matters.
class HouseholdStoreTest : public AppTest {
 protected:
  // An absent setting gives nullopt. A database error gives nullopt as well, but by then the
  // EXPECT has already failed the test, so it cannot pass for a missing setting.
  std::optional<std::string> stored(std::string_view key = "household") {
    auto text = fin_db::settings::get(app.db(), key);
    EXPECT_TRUE(text.has_value());
    return text.value_or(std::nullopt);
  }

  // EXPECT is used because gtest's ASSERT macros need a function returning void. After a failed
  // load the test goes on with an empty Household, so tests check the sizes before they index into
  // a first result.
  Household loaded() {
    auto household = app.load_household();
    EXPECT_TRUE(household.has_value()) << household.error();
    return household.value_or(Household{});
  }

  // Makes the store refuse every write of the household setting.
  void refuse_household_writes() {
    // A SQLite trigger covers one kind of statement here, so it takes two to refuse both a new row
    // and a changed one. The WHEN clause leaves other settings writable. RAISE(ABORT) undoes the
    // statement and hands its text to the caller as the error. The triggers are temporary, so they
    // belong to this connection, and their names, refuse_INSERT and refuse_UPDATE, are needed to
    // drop them.
    for (const char* event : {"INSERT", "UPDATE"}) {
      ASSERT_TRUE(app.db()
                      .execute_batch(std::string("CREATE TEMP TRIGGER refuse_") + event +
                                     " BEFORE " + event +
                                     " ON setting WHEN NEW.key = 'household' BEGIN SELECT "
                                     "RAISE(ABORT, 'disk full'); END")
                      .has_value());
    }
  }
};

// Ids made by the store are 12 lower-case hex digits. A test id such as "P-1" does not pass, so a
// true result shows that the store made the id.
[[nodiscard]] bool is_row_id(const std::string& id) {
  return id.size() == 12 && id.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// SALARY stands unquoted so that a number can take its place. The "ignored" member is unknown to
// the record and shows that extra members do not stop the conversion.
constexpr std::string_view kLegacyTemplate =
    R"({"birthDate":"1970-02-01","retireAge":65,"filing":"single","state":"CA",)"
    R"("salaryCents":SALARY,"contributionCents":500,"spendingCents":4000000,"cashCents":1,)"
    R"("taxableCents":2,"traditionalCents":3,"rothCents":4,"ssAnnualCents":2000000,)"
    R"("picks":{"horizon_age":"Age 90"},"ignored":true})";

// The 6 is the length of "SALARY". The search is case-sensitive, so it passes over "salaryCents"
// and finds the placeholder.
[[nodiscard]] std::string legacy_text(std::string_view salary) {
  std::string text(kLegacyTemplate);
  text.replace(text.find("SALARY"), 6, salary);
  return text;
}

TEST_F(HouseholdStoreTest, AFreshDatabaseGivesTheExampleAndWritesNothing) {
  EXPECT_EQ(app.household_is_saved(), false);
  // The second pass would catch a first load that had quietly stored the example.
  for (int i = 0; i < 2; ++i) {
    const Household household = loaded();
    EXPECT_EQ(household, Household::example());
    ASSERT_EQ(household.people.size(), 1u);
    EXPECT_EQ(household.people[0].name, "You");
    EXPECT_EQ(household.people[0].birth_date, "1981-06-15");
    ASSERT_EQ(household.streams.size(), 1u);
    EXPECT_EQ(household.streams[0].label, "Salary");
    EXPECT_EQ(stored(), std::nullopt);
  }
  EXPECT_EQ(app.household_is_saved(), false);
}

TEST_F(HouseholdStoreTest, SavingGivesIdsKeepsThemAndRefreshesTheNames) {
  Household household = Household::example();
  // Empty ids make the store assign them, which shows up below as 12-digit values.
  household.people[0].id.clear();
  household.streams[0].id.clear();
  household.people[0].name = "Ann";
  const Household sent = household;
  ASSERT_TRUE(app.write_household(household).has_value());
  // Ids go into the store's own copy, so a caller that needs them has to load the household again.
  EXPECT_EQ(household, sent) << "the caller's record is left as it was";
  EXPECT_EQ(app.household_is_saved(), true);
  // The names come from a cache that the save itself has refreshed; no refresh_caches() call is
  // made here.
  EXPECT_EQ(app.people_names()->get(), std::vector<std::string>{"Ann"});

  const Household first = loaded();
  ASSERT_EQ(first.people.size(), 1u);
  ASSERT_EQ(first.streams.size(), 1u);
  EXPECT_TRUE(is_row_id(first.people[0].id)) << first.people[0].id;
  EXPECT_TRUE(is_row_id(first.streams[0].id)) << first.streams[0].id;
  // The text equals what the loaded record writes, so this load had nothing to convert or add.
  EXPECT_EQ(stored(), first.to_text());

  // Saving again without ids (as a page that dropped them would) keeps the stored person's id.
  Household again = household;
  // This copy still has empty ids, because the first save did not touch the caller's record. The
  // id found below can therefore only come from the stored text.
  again.spending_cents = 1;
  ASSERT_TRUE(app.write_household(again).has_value());
  const Household second = loaded();
  EXPECT_EQ(second.people[0].id, first.people[0].id);
  EXPECT_EQ(second.spending_cents, 1);
  // The text being replaced was readable, so nothing was set aside.
  EXPECT_EQ(stored("household.unreadable"), std::nullopt);
}

TEST_F(HouseholdStoreTest, TheEarlierFormIsConvertedAndStoredOnItsFirstLoad) {
  struct Case {
    std::string_view salary;
    std::size_t streams;
  };
  // A salary of 0 gives no income stream, and the contribution of 500 then appears in none; 1 is
  // the smallest salary that gives a stream.
  for (const Case c : {Case{"0", 0}, Case{"1", 1}, Case{"18000000", 1}}) {
    SCOPED_TRACE(c.salary);
    const std::string legacy = legacy_text(c.salary);
    // Each pass has to put the earlier form back, since the load in the pass before replaced it
    // with the current form.
    put_setting("household", legacy);

    const Household first = loaded();
    ASSERT_EQ(first.people.size(), 1u);
    EXPECT_EQ(first.people[0].name, "You");
    EXPECT_EQ(first.people[0].birth_date, "1970-02-01");
    EXPECT_EQ(first.people[0].ss_annual_cents, 2'000'000);
    EXPECT_TRUE(is_row_id(first.people[0].id));
    ASSERT_EQ(first.streams.size(), c.streams);
    if (c.streams == 1) {
      EXPECT_EQ(first.streams[0].annual_cents, std::stoll(std::string(c.salary)));
      EXPECT_EQ(first.streams[0].contribution_cents, 500);
      EXPECT_TRUE(is_row_id(first.streams[0].id));
    }
    EXPECT_EQ(first.picks, (std::map<std::string, std::string>{{"horizon_age", "Age 90"}}));
    // The earlier form has no spending rule, so this is the value the conversion ends up with.
    EXPECT_EQ(first.spending_rule, "fixed");
    EXPECT_EQ(stored(), first.to_text()) << "written back in the current form";

    // The second load reads the current form: the same record, nothing rewritten.
    const Household second = loaded();
    EXPECT_EQ(second, first);
    EXPECT_EQ(stored(), first.to_text());
  }
}

TEST_F(HouseholdStoreTest, AStoredTextOfNeitherFormFailsLoadWithTheEarlierFormsError) {
  // A household without people is no record of the current form and no earlier one either.
  const std::string text = R"({"streams":[],"filing":"single","state":"TX"})";
  put_setting("household", text);
  auto failed = app.load_household();
  ASSERT_FALSE(failed.has_value());
  // Column 45 is the closing brace: the text is 45 characters long, and a missing member is known
  // only once the object ends. Changing the text above moves this number.
  EXPECT_EQ(failed.error(), "missing field `birthDate` at line 1 column 45");
  EXPECT_EQ(stored(), text);
  EXPECT_EQ(app.household_is_saved(), true) << "whatever the stored text holds";

  // The same holds for the plan's readers of the household.
  EXPECT_EQ(app.assumptions().error(), failed.error());
  // The plan's input passes the load error on unchanged and does not fall back to the example
  // household.
  EXPECT_EQ(app.plan_input(test_support::kToday).error(), failed.error());
  // Even removing a pick has to read the household first, so it fails before anything is written
  // and the damaged text survives.
  EXPECT_EQ(app.set_pick("horizon_age", "").error(), failed.error());
  EXPECT_EQ(stored(), text);
}

TEST_F(HouseholdStoreTest, TheStateIsSavedUpperCaseAndTheMoveAsEntered) {
  Household household = Household::example();
  // Both codes start in lower case, so the different results below come from the store: the home
  // state is raised to "TX" and the move's state is left alone. Code comparing the two has to
  // allow for that.
  household.state = "tx";
  household.move_to = MoveRow{.year = 2030, .state = "fl"};
  ASSERT_TRUE(app.write_household(household).has_value());
  const Household saved = loaded();
  EXPECT_EQ(saved.state, "TX");
  ASSERT_TRUE(saved.move_to.has_value());
  EXPECT_EQ(saved.move_to->state, "fl");
}

TEST_F(HouseholdStoreTest, AFailedCheckWritesNothing) {
  // A text that cannot be read gives a wrong save two things it might do, replace the text or set
  // it aside. Neither may happen before the checks have passed.
  put_setting("household", "garbage");
  // "kept" appears in neither the example nor the stored text, so finding it afterwards shows that
  // the cache was not rebuilt.
  app.people_names()->replace({"kept"});
  Household household = Household::example();
  household.state = "Texas";
  auto refused = app.write_household(household);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "State should be a two-letter code like TX.");
  EXPECT_EQ(stored(), "garbage");
  EXPECT_EQ(stored("household.unreadable"), std::nullopt);
  EXPECT_EQ(app.people_names()->get(), std::vector<std::string>{"kept"});
}

TEST_F(HouseholdStoreTest, SavingOverAnUnreadableTextKeepsItAside) {
  put_setting("household", "garbage");
  Household idless = Household::example();
  // There is no readable household to take an id from, so the save has to make a new one.
  idless.people[0].id.clear();
  ASSERT_TRUE(app.write_household(idless).has_value());
  // The old text moves to a second key before it is lost, so a save over damaged data does not
  // destroy it.
  EXPECT_EQ(stored(unreadable_key("household")), "garbage");
  const Household saved = loaded();
  EXPECT_TRUE(is_row_id(saved.people[0].id));
  EXPECT_EQ(stored(), saved.to_text());
}

TEST_F(HouseholdStoreTest, AFailingStoreLeavesTheTextAndTheCaches) {
  // The ids must be settled before writes are refused; otherwise loading would itself need a write
  // and fail, as the end of this test shows.
  const Household household = [&] {
    put_setting("household", test_support::household_text_with({{"P-1", "Ana"}}));
    return loaded();  // ids given and written back before the store starts refusing
  }();
  const std::optional<std::string> before = stored();
  // put_setting goes round write_household, so the cache has to be filled with "Ana" by hand for
  // the later check to mean anything.
  app.refresh_caches();
  refuse_household_writes();

  Household renamed = household;
  renamed.people[0].name = "Bea";
  auto failed = app.write_household(renamed);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "database error: disk full");
  EXPECT_EQ(stored(), before);
  // The names still say "Ana", so the cache follows a successful write and not an attempted one.
  EXPECT_EQ(app.people_names()->get(), std::vector<std::string>{"Ana"});
  EXPECT_EQ(app.set_pick("horizon_age", "").error(), "database error: disk full");

  // A record that needs its ids written back cannot be loaded while the store refuses.
  ASSERT_TRUE(app.db()
                  .execute_batch("DROP TRIGGER temp.refuse_INSERT; DROP TRIGGER temp.refuse_UPDATE")
                  .has_value());
  // The triggers had to go first: put_setting writes the same row, and refuse_household_writes()
  // creates triggers of the same names again.
  const std::string legacy = legacy_text("1");
  put_setting("household", legacy);
  refuse_household_writes();
  // The conversion itself works, but its result cannot be stored, so the load fails. A caller is
  // thus not handed ids that the database does not hold.
  EXPECT_EQ(app.load_household().error(), "database error: disk full");
  EXPECT_EQ(stored(), legacy);
}

TEST_F(HouseholdStoreTest, StoreFailuresAreTheirText) {
  ASSERT_TRUE(app.db().execute_batch("DROP TABLE setting").has_value());
  const std::string text = "database error: no such table: setting";
  EXPECT_EQ(app.household_is_saved().error(), text);
  // A missing table is an error and not an absent setting, so the example household is not
  // returned in its place.
  EXPECT_EQ(app.load_household().error(), text);
  EXPECT_EQ(app.write_household(Household::example()).error(), text);
}

TEST_F(HouseholdStoreTest, PicksAndTheAssumptionsList) {
  const fin_plan::params::Params params = fin_plan::params::default_params();
  // The binding refers into params, which therefore has to outlive key and param. The first entry
  // is chosen because it is compared with the first row of the sorted list below.
  const auto& [key, param] = *params.begin();
  const std::string likeliest = param.options.at(param.likeliest()).label;
  // Any option but the likeliest will do: if the likeliest is at 0 this takes 1, otherwise 0. The
  // parameter needs at least two options, or at() throws.
  const std::string other = param.options.at(param.likeliest() == 0 ? 1 : 0).label;

  // Nothing is stored yet, so the pick is applied to the example household and saves it for the
  // first time.
  auto picked = app.set_pick(key, other);
  ASSERT_TRUE(picked.has_value()) << picked.error();
  EXPECT_EQ(picked->picks, (std::map<std::string, std::string>{{key, other}}));
  EXPECT_EQ(loaded().picks, picked->picks);

  auto rows = app.assumptions();
  ASSERT_TRUE(rows.has_value()) << rows.error();
  ASSERT_EQ(rows->size(), params.size());
  std::vector<std::string> keys;
  for (const auto& row : *rows) keys.push_back(row.key);
  EXPECT_TRUE(std::ranges::is_sorted(keys));
  const fin_plan::params::Assumption& first = rows->front();
  EXPECT_EQ(first.key, key);
  EXPECT_EQ(first.active, other);
  EXPECT_TRUE(first.picked);
  const std::vector<double> weights = param.weights();
  ASSERT_EQ(first.options.size(), param.options.size());
  for (std::size_t i = 0; i < param.options.size(); ++i) {
    EXPECT_EQ(first.options[i].label, param.options[i].label);
    EXPECT_EQ(first.options[i].source, param.options[i].source);
    EXPECT_EQ(first.options[i].value, param.options[i].value);
    EXPECT_EQ(first.options[i].likelihood, param.options[i].likelihood);
    // The likelihood is the option's own figure, while the probability is its entry in weights(),
    // at the same index.
    EXPECT_EQ(first.options[i].probability, weights[i]);
  }
  // One pick marks one row, and the rest stay on their own active options.
  for (std::size_t i = 1; i < rows->size(); ++i) EXPECT_FALSE((*rows)[i].picked);

  // An empty label removes the pick: the likeliest option is in force again.
  auto removed = app.set_pick(key, "");
  ASSERT_TRUE(removed.has_value()) << removed.error();
  EXPECT_TRUE(removed->picks.empty());
  rows = app.assumptions();
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(rows->front().active, likeliest);
  EXPECT_FALSE(rows->front().picked);

  // Refused picks leave the stored household as it was.
  const std::optional<std::string> before = stored();
  EXPECT_EQ(app.set_pick("nope", "x").error(), "unknown parameter 'nope'");
  EXPECT_EQ(app.set_pick(key, "Nope").error(), "'" + key + "' has no option 'Nope'.");
  EXPECT_EQ(stored(), before);
}

TEST_F(HouseholdStoreTest, AStoredPickThatIsNoOptionIsShownAsStored) {
  Household household = Household::example();
  household.picks = {{"horizon_age", "Gone"}};
  // Writing the text directly goes round the option check in set_pick, which would refuse "Gone".
  put_setting("household", household.to_text());
  auto rows = app.assumptions();
  ASSERT_TRUE(rows.has_value()) << rows.error();
  const auto row =
      std::ranges::find(*rows, std::string("horizon_age"), &fin_plan::params::Assumption::key);
  // This has to be an ASSERT, because the lines below dereference the iterator.
  ASSERT_NE(row, rows->end());
  // The list shows the stored label and does not replace it with the likeliest option, so a reader
  // cannot assume that the active label is among the options.
  EXPECT_EQ(row->active, "Gone");
  EXPECT_TRUE(row->picked);
}

TEST_F(HouseholdStoreTest, TheTaxLawChangeIsCheckedWhetherOnOrNot) {
  struct Case {
    TaxLawRow law;
    std::optional<std::string> refused;
  };
  // Every case has the change switched off, so a refusal shows that the switch does not bypass the
  // checks.
  const auto law = [](std::int32_t rate, std::int32_t deduction, std::int32_t year) {
    return TaxLawRow{.on = false,
                     .preset = "custom",
                     .from_year = year,
                     .rate_change_bp = rate,
                     .pre2018_rates = false,
                     .deduction_change_bp = deduction};
  };
  const std::string rate = "Rate change should be between -50% and +100%.";
  const std::string deduction = "Standard deduction change should be between -90% and +100%.";
  const std::string year = "Pick a year for the tax change.";
  // The cases sit on the limits: -5000 is exactly -50 percent and passes, -5001 is refused, and
  // the year 2200 passes while 2201 does not. The last two break several rules at once and fix the
  // order of the checks: rate, then deduction, then year.
  const std::vector<Case> cases = {
      {law(-5000, 0, 2030), std::nullopt}, {law(-5001, 0, 2030), rate},
      {law(10000, 0, 2030), std::nullopt}, {law(10001, 0, 2030), rate},
      {law(0, -9000, 2030), std::nullopt}, {law(0, -9001, 2030), deduction},
      {law(0, 10001, 2030), deduction},    {law(0, 0, 1999), year},
      {law(0, 0, 2200), std::nullopt},     {law(0, 0, 2201), year},
      {law(-5001, -9001, 1999), rate},     {law(0, -9001, 1999), deduction},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.law.rate_change_bp << " " << c.law.deduction_change_bp
                                    << " " << c.law.from_year);
    // The text is read anew in each pass, because an accepted case has changed it.
    const std::optional<std::string> before = stored();
    auto saved = app.save_tax_law(c.law);
    if (c.refused) {
      ASSERT_FALSE(saved.has_value());
      EXPECT_EQ(saved.error(), *c.refused);
      EXPECT_EQ(stored(), before);
    } else {
      ASSERT_TRUE(saved.has_value()) << saved.error();
      EXPECT_EQ(loaded().tax_law, c.law);
    }
  }
  // The last accepted case, for the year 2200, is still stored here, so there is something to
  // remove.
  ASSERT_TRUE(app.save_tax_law(std::nullopt).has_value());
  EXPECT_EQ(loaded().tax_law, std::nullopt);
}

TEST_F(HouseholdStoreTest, TheGlidePathIsCheckedWhetherOnOrNot) {
  struct Case {
    GlideRow glide;
    std::optional<std::string> refused;
  };
  // The arguments are the two shares in basis points, then the two ages; the path is off in every
  // case, as with the tax law.
  const auto glide = [](std::int32_t start, std::int32_t end, std::int32_t from, std::int32_t to) {
    return GlideRow{.on = false,
                    .start_stock_bp = start,
                    .end_stock_bp = end,
                    .start_age = from,
                    .end_age = to};
  };
  const std::string shares = "Stock shares should be between 0 and 100 percent.";
  const std::string order = "The glide path should end at or after the age it starts falling.";
  const std::string ages = "Glide path ages should be between 0 and 120.";
  // Equal ages such as 60 and 60 are allowed. The last two rows fix the order of the checks: a
  // share of -1 is reported before an age of 121, and 121 to 50 is reported as a wrong order
  // before the age limit is looked at.
  const std::vector<Case> cases = {
      {glide(9000, 3000, 50, 75), std::nullopt}, {glide(10000, 0, 60, 60), std::nullopt},
      {glide(10001, 3000, 50, 75), shares},      {glide(9000, -1, 50, 75), shares},
      {glide(9000, 3000, 75, 50), order},        {glide(9000, 3000, 50, 121), ages},
      {glide(-1, 3000, 75, 121), shares},        {glide(9000, 3000, 121, 50), order},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.glide.start_stock_bp << " " << c.glide.end_stock_bp << " "
                                    << c.glide.start_age << " " << c.glide.end_age);
    const std::optional<std::string> before = stored();
    auto saved = app.save_glide_path(c.glide);
    if (c.refused) {
      ASSERT_FALSE(saved.has_value());
      EXPECT_EQ(saved.error(), *c.refused);
      EXPECT_EQ(stored(), before);
    } else {
      ASSERT_TRUE(saved.has_value()) << saved.error();
      EXPECT_EQ(loaded().glide, c.glide);
    }
  }
  // The path from 10000 to 0 at age 60 was the last one accepted, so the removal acts on a stored
  // path.
  ASSERT_TRUE(app.save_glide_path(std::nullopt).has_value());
  EXPECT_EQ(loaded().glide, std::nullopt);
}

TEST_F(HouseholdStoreTest, ThePlanInputAndTheHouseholdOfAPlan) {
  // The day is passed in as a constant, so the start year of 2026 does not depend on the clock. No
  // household is stored, so the input is built from the example.
  auto input = app.plan_input(test_support::kToday);
  ASSERT_TRUE(input.has_value()) << input.error();
  EXPECT_EQ(input->start_year, 2026);
  ASSERT_EQ(input->people.size(), 1u);
  EXPECT_EQ(input->state, "TX");

  // A plan without differences reads the base household; a save into it leaves the base
  // unsaved; an unknown plan is refused.
  put_setting("scenarios", R"([{"id":7,"name":"Early","changes":[],"descriptions":[]}])");
  put_setting("plans.active", "7");
  ASSERT_EQ(app.active_plan().value(), std::optional<std::uint32_t>{7});
  EXPECT_EQ(app.plan_household(7).value(), Household::example());
  // The save goes to the plan, so the household setting stays absent and the base still counts as
  // unsaved.
  ASSERT_TRUE(app.save_plan_household(7, Household::example()).has_value());
  EXPECT_FALSE(app.household_is_saved().value());
  EXPECT_EQ(app.plan_household(8).error(), "That plan no longer exists.");
  EXPECT_EQ(app.save_plan_household(8, Household::example()).error(),
            "That plan no longer exists.");

  // The day's checks come first: a household that does not pass them gives no input.
  Household bad = Household::example();
  // The record writes filing even when it is empty, so this text loads without error and fails
  // later, in the checks. It is stored directly because those checks are the ones under test.
  bad.filing = "";
  put_setting("household", bad.to_text());
  auto refused = app.plan_input(test_support::kToday);
  ASSERT_FALSE(refused.has_value());
  // Only the presence of a message is fixed here, so its wording can change without breaking this
  // test.
  EXPECT_FALSE(refused.error().empty());
}

}  // namespace
}  // namespace fin_app
