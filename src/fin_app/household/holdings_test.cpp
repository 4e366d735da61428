/*
 * Checks how holdings are saved, parsed and judged, and how a plan file carries the household and
 * the holdings out and back in. PlanFileTest builds on HoldingsTest and starts from a saved
 * household of two people with two holdings. Where a call is refused or fails, the raw setting
 * texts from before and after are compared, which shows that nothing was written.
 */
#include "fin_app/household/holdings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fin_app/app_test_support.h"
#include "fin_app/plan/plan_file.h"
#include "fin_db/settings.h"
#include "fin_plan/checkup.h"
#include "fin_plan/checkup_json.h"

namespace fin_app {
namespace {

using fin_plan::Class;
using fin_plan::Risk;

// The value is in cents and the expense in basis points, so the default of 10 means 0.10%.
// single_stock keeps its own default.
Holding holding(std::string name, fin_core::Cents cents, Class asset_class = Class::stock,
                std::int64_t expense_bp = 10) {
  Holding h;
  h.name = std::move(name);
  h.value_cents = cents;
  h.asset_class = asset_class;
  h.expense_bp = expense_bp;
  return h;
}

// Makes holdings named "Fund 0", "Fund 1" and so on, worth $1 each, for lists at and just over the
// limit.
std::vector<Holding> named(std::size_t count) {
  std::vector<Holding> list;
  for (std::size_t i = 0; i < count; ++i) list.push_back(holding("Fund " + std::to_string(i), 100));
  return list;
}

class HoldingsTest : public test_support::AppTest {
 protected:
  // Reads the raw setting text; "(none)" stands for a setting that is not stored.
  std::string stored(std::string_view key) {
    return fin_db::settings::get(app.db(), key).value().value_or("(none)");
  }
};

TEST_F(HoldingsTest, SavedListChecksAndForms) {
  const std::string too_many = "Keep it to 200 holdings or fewer.";
  const std::string nameless = "Give every holding a name.";
  // One holding over the limit and, with the next line, also a blank name, so the case shows which
  // of the two faults is told.
  auto over = named(201);
  over[3].name = " \t";
  auto blank = named(3);
  blank[2].name = "   ";
  struct Case {
    std::vector<Holding> list;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {named(200), std::nullopt},
      {over, too_many},  // the count is told even where a name is missing too
      {blank, nameless},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto checked = check_holdings(c.list);
    // An accepted list becomes nullopt, so one comparison covers both outcomes. The list's size
    // names the failing case.
    EXPECT_EQ(checked ? std::nullopt : std::optional(checked.error()), c.error) << c.list.size();
  }

  // A refused save leaves the stored list as it was; a name keeps its blanks.
  ASSERT_TRUE(app.save_holdings({holding("  Index fund ", 250'000)}));
  // Kept as raw text so that the two refused saves below can be shown to have changed nothing, not
  // even the layout.
  const std::string first = stored("investments.holdings");
  EXPECT_EQ(first, R"([{"name":"  Index fund ","valueCents":250000,"class":"stock","expenseBp":10,)"
                   R"("singleStock":false}])");
  EXPECT_EQ(app.save_holdings(over).error(), too_many);
  EXPECT_EQ(app.save_holdings(blank).error(), nameless);
  EXPECT_EQ(stored("investments.holdings"), first);
  EXPECT_EQ(app.holdings().value(), std::vector<Holding>{holding("  Index fund ", 250'000)});

  // Saving an empty list stores "[]" and does not remove the setting. An empty setting text reads
  // as no holdings too, while a record with a missing member is an error.
  ASSERT_TRUE(app.save_holdings({}));
  EXPECT_EQ(stored("investments.holdings"), "[]");
  EXPECT_TRUE(app.holdings().value().empty());
  put_setting("investments.holdings", "");
  EXPECT_TRUE(app.holdings().value().empty());
  put_setting("investments.holdings", R"([{"name":"A"}])");
  // Column 13 is the closing brace of the record, where the reader finds that valueCents never
  // came.
  EXPECT_EQ(app.holdings().error(), "missing field `valueCents` at line 1 column 13");
}

TEST_F(HoldingsTest, ParsedExportIsOnlyShown) {
  ASSERT_TRUE(app.save_holdings({holding("Kept", 1)}));
  const std::string before = stored("investments.holdings");
  // The header row comes after an account line and a blank line, and the Total row must not become
  // a holding. The name is taken from the description, "$2,500.00" becomes 250000 cents and 0.03%
  // becomes 3 basis points.
  const auto parsed = app.parse_holdings(
      "Account,Brokerage 1234\n\nSymbol,Description,Current Value,Expense Ratio\n"
      "VTI,Total Stock Market,\"$2,500.00\",0.03%\nTotal,,\"$2,500.00\",\n");
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(fin_json::json_to_text(*parsed),
            R"([{"name":"Total Stock Market","valueCents":250000,"class":"stock",)"
            R"("expenseBp":3,"singleStock":false}])");
  EXPECT_EQ(stored("investments.holdings"), before);

  // The one row here is a total, so the file reads well but gives no holdings. An empty file fails
  // earlier, with the reader's own message.
  EXPECT_EQ(app.parse_holdings("Name,Value\nTotal,5.00\n").error(),
            "No holdings with a value were found in that file.");
  EXPECT_EQ(app.parse_holdings("").error(), "file is empty");
}

// The expected results come straight from the planner for a known age, so the comparisons show
// which age the app worked out.
TEST_F(HoldingsTest, CheckupCountsTheFirstPersonsAge) {
  const std::vector<Holding> list = {holding("Stocks", 600'000),
                                     holding("Bonds", 400'000, Class::bond)};
  ASSERT_TRUE(app.save_holdings(list));
  // The two inequalities below come first for a reason: if the results for 59 and 60, or 69 and
  // 70, were equal, the birthday checks could not notice an age that is one year off.
  const auto at = [&](std::int32_t age) {
    return fin_plan::investment_checkup(list, Risk::moderate, age).value();
  };
  // The targets step down at 60 and 70.
  ASSERT_NE(at(59), at(60));
  ASSERT_NE(at(69), at(70));

  // Whole years to today (2026-03-15): 59 the day before the birthday, 70 on it.
  Household household = Household::example();
  household.people.front().birth_date = "1966-03-16";
  put_setting("household", household.to_text());
  EXPECT_EQ(app.investment_checkup(Risk::moderate).value(), at(59));
  household.people.front().birth_date = "1956-03-15";
  put_setting("household", household.to_text());
  EXPECT_EQ(app.investment_checkup(Risk::moderate).value(), at(70));

  // No person, or a birth date that is no day: 45.
  household.people.front().birth_date = "15/03/1950";
  put_setting("household", household.to_text());
  EXPECT_EQ(app.investment_checkup(Risk::moderate).value(), at(45));
  household.people.clear();
  // The example's salary stream belongs to person 0, so it is removed together with the people.
  household.streams.clear();
  put_setting("household", household.to_text());
  EXPECT_EQ(app.investment_checkup(Risk::moderate).value(), at(45));

  // The empty list is stored without complaint and refused only when the checkup runs.
  ASSERT_TRUE(app.save_holdings({}));
  EXPECT_EQ(app.investment_checkup(Risk::moderate).error(), "Add at least one holding.");
  // A household that cannot be read is an error; the age of 45 does not stand in for it.
  put_setting("household", "{");
  EXPECT_FALSE(app.investment_checkup(Risk::moderate).has_value());
}

// --- The plan file ---------------------------------------------------------------------------

class PlanFileTest : public HoldingsTest {
 protected:
  // A saved household of two people and two holdings.
  void SetUp() override {
    Household household = Household::example();
    // The partner copies the first person's dates and amounts and differs by name. The id is
    // cleared so that two people cannot share one.
    PersonRow partner = household.people.front();
    partner.id.clear();
    partner.name = "Sam";
    household.people.push_back(partner);
    ASSERT_TRUE(app.write_household(household));
    // Read back instead of copied from the local household, so that saved holds what the write
    // really left in the database.
    saved = app.load_household().value();
    ASSERT_TRUE(app.save_holdings(kept));
  }

  // Puts a version 1 file together by hand around the saved household. The extra members go in
  // just before the closing brace, so a text that is not empty must start with a comma.
  std::string file_with(std::string_view members) {
    return "{\"format\":\"vantry-plan\",\"version\":1,\"household\":" + saved.to_text() +
           std::string(members) + "}";
  }

  // Filled in SetUp; the tests compare with it and build their files from it.
  Household saved;
  const std::vector<Holding> kept = {holding("Index", 900'000),
                                     holding("Savings", 100'000, Class::cash, 0)};
};

// Exports, overwrites both the household and the holdings, then imports the text and expects the
// first state back.
TEST_F(PlanFileTest, ExportThenImportRestores) {
  const std::string text = app.export_plan_file().value();
  EXPECT_TRUE(
      text.starts_with("{\n  \"format\": \"vantry-plan\",\n  \"version\": 1,\n"
                       "  \"household\": {\n    \"people\": [\n"))
      << text;
  // The file ends at its closing brace, with no line break after it.
  EXPECT_TRUE(text.ends_with("\n      \"singleStock\": false\n    }\n  ]\n}")) << text;

  // The state and the holdings are changed first; otherwise an import that did nothing would pass
  // too.
  Household other = Household::example();
  other.state = "CA";
  ASSERT_TRUE(app.write_household(other));
  ASSERT_TRUE(app.save_holdings({holding("Other", 5)}));
  const auto imported = app.import_plan_file(text);
  ASSERT_TRUE(imported) << imported.error();
  // The import reports two people and two holdings.
  EXPECT_EQ(*imported, (PlanFileImport{2, 2}));
  EXPECT_EQ(app.load_household().value(), saved);
  EXPECT_EQ(app.holdings().value(), kept);

  // No holdings: "[]" on the member's own line, and the import keeps the saved ones.
  ASSERT_TRUE(app.save_holdings({}));
  const std::string empty = app.export_plan_file().value();
  EXPECT_TRUE(empty.ends_with("\n  },\n  \"holdings\": []\n}")) << empty;
  ASSERT_TRUE(app.save_holdings(kept));
  // This file has no holdings member at all, so the count is 0 and the saved list must remain.
  EXPECT_EQ(app.import_plan_file(file_with("")).value(), (PlanFileImport{2, 0}));
  EXPECT_EQ(app.holdings().value(), kept);
}

// Runs one bad file after another against the same stored data and expects the exact message and
// unchanged settings each time.
TEST_F(PlanFileTest, RefusedFilesWriteNothing) {
  const std::string not_ours = "That isn't a Vantry plan file.";
  const std::string newer = "That plan file is from a newer Vantry. Update the app to open it.";
  auto over = named(201);
  std::string many = ",\"holdings\":" + fin_json::json_to_text(over);
  // The state is spelled out where the other households here have two letters, which makes a file
  // of the right form with an invalid household.
  Household bad = saved;
  bad.state = "Texas";
  const std::string invalid =
      "{\"format\":\"vantry-plan\",\"version\":1,\"household\":" + bad.to_text() + "}";
  struct Case {
    std::string text;
    std::string error;
  };
  const std::string household = saved.to_text();
  // The format name must match in case, and a version of -1, 1.5 or "1" makes the file count as
  // foreign, while 2 counts as newer. A missing household and text after the closing brace are
  // refused as well. The message for the invalid household is taken from validate itself, so its
  // wording is not repeated here.
  const Case cases[] = {
      {"not json", not_ours},
      {R"({"format":"Vantry-Plan","version":1,"household":)" + household + "}", not_ours},
      {R"({"format":"vantry-plan","version":-1,"household":)" + household + "}", not_ours},
      {R"({"format":"vantry-plan","version":1.5,"household":)" + household + "}", not_ours},
      {R"({"format":"vantry-plan","version":"1","household":)" + household + "}", not_ours},
      {R"({"format":"vantry-plan","version":1})", not_ours},
      {file_with("") + " x", not_ours},
      {R"({"format":"vantry-plan","version":2,"household":)" + household + "}", newer},
      {invalid, Household::validate(bad, test_support::kToday).error()},
      {file_with(many), "Keep it to 200 holdings or fewer."},
      {file_with(R"(,"holdings":[{"name":" ","valueCents":1,"class":"cash"}])"),
       "Give every holding a name."},
  };
  // The stored household differs from the one in the files, so a write by a refused import would
  // show.
  Household other = Household::example();
  other.state = "CA";
  ASSERT_TRUE(app.write_household(other));
  const std::string household_before = stored("household");
  const std::string holdings_before = stored("investments.holdings");
  for (const Case& c : cases) {
    const auto imported = app.import_plan_file(c.text);
    // A file that is wrongly let through shows up as "imported" in place of its message, with its
    // first 80 bytes to tell which one it was.
    EXPECT_EQ(imported ? "imported" : imported.error(), c.error) << c.text.substr(0, 80);
    EXPECT_EQ(stored("household"), household_before);
    EXPECT_EQ(stored("investments.holdings"), holdings_before);
  }

  // Version 0 is read, other members are passed over, and an array holds the members in order.
  EXPECT_EQ(app.import_plan_file(R"({"version":0,"extra":[1],"format":"vantry-plan","household":)" +
                                 household + "}")
                .value(),
            (PlanFileImport{2, 0}));
  // In array form the places are format, version, household and holdings. An empty holdings list
  // counts as 0, just like a missing one.
  EXPECT_EQ(app.import_plan_file("[\"vantry-plan\",1," + household + ",[]]").value(),
            (PlanFileImport{2, 0}));
}

// The household and the holdings are imported together or not at all: when the database refuses
// the second, the first must not stay changed.
TEST_F(PlanFileTest, AFailedHoldingsWriteKeepsTheOldHousehold) {
  Household other = Household::example();
  other.state = "CA";
  ASSERT_TRUE(app.write_household(other));
  const std::string household_before = stored("household");
  const std::string holdings_before = stored("investments.holdings");
  // The trigger makes the database abort an update of the holdings setting. SetUp has already
  // stored that setting, so the import's write is an update and sets it off; the household setting
  // is not covered by it.
  ASSERT_TRUE(app.db()
                  .execute_batch("CREATE TRIGGER kept BEFORE UPDATE ON setting WHEN NEW.key = "
                                 "'investments.holdings' BEGIN SELECT RAISE(ABORT, 'kept'); END;")
                  .has_value());
  // The new holding is valid, so the failure comes from the database and not from check_holdings.
  const auto imported =
      app.import_plan_file(file_with(R"(,"holdings":[{"name":"New","valueCents":1,"class":"cash"}])"));
  ASSERT_FALSE(imported);
  EXPECT_EQ(imported.error(), "database error: kept");
  EXPECT_EQ(stored("household"), household_before);
  EXPECT_EQ(stored("investments.holdings"), holdings_before);
  // The state is still "CA" from the household written above, which the app can also still read.
  EXPECT_EQ(app.load_household().value().state, "CA");
}

// An import replaces the base household and must leave the alternative plans, and the choice
// between them, alone.
TEST_F(PlanFileTest, AnActivePlanKeepsItsDifferences) {
  // Plan 3 differs from the base in its goals. Its text is compared whole after the import, so
  // even a rewrite with the same meaning would fail.
  const std::string scenarios = R"([{"id":3,"name":"Lean","changes":[],"descriptions":[],)"
                                R"("diffs":{"goals":{"patch":[{"name":"Trip"}]}}}])";
  put_setting("scenarios", scenarios);
  put_setting("plans.active", "3");
  // A change of state makes the imported household easy to tell from the one SetUp saved.
  Household moved = saved;
  moved.state = "WA";
  const std::string text =
      "{\"format\":\"vantry-plan\",\"version\":1,\"household\":" + moved.to_text() + "}";
  ASSERT_TRUE(app.import_plan_file(text));
  EXPECT_EQ(app.load_household().value().state, "WA");
  EXPECT_EQ(stored("scenarios"), scenarios);
  // Plan 3 is still the active one after the import, although the base household below it has
  // changed.
  EXPECT_EQ(app.active_plan().value(), std::optional<std::uint32_t>{3});
  // The base household is what is exported, whatever plan is active.
  EXPECT_NE(app.export_plan_file().value().find("\"state\": \"WA\""), std::string::npos);
}

}  // namespace
}  // namespace fin_app
