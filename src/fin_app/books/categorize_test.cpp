/*
 * Exercises categorising a line through App::set_category, taking it back with App::undo_category,
 * and the names offered by App::category_choices. The fixture tests add accounts and lines, act
 * through the App, then read the database directly to see what was stored. The CategoryUndo that
 * one call returns is the input of the next, so the order of change, check and undo matters. One
 * test builds its own App, because its setting has to be in the database before the App reads its
 * rules.
 */
#include "fin_app/books/categorize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_db/history.h"
#include "fin_db/ledger.h"
#include "fin_db/settings.h"
#include "fin_db/trash.h"
#include "fin_ledger/rules.h"

namespace fin_app {
namespace {

using namespace test_support;
using Ids = std::vector<std::int64_t>;
using Names = std::vector<std::string>;

class CategorizeTest : public AppTest {
 protected:
  // A line that can't be read gives "(gone)" and fails the test, so it can't pass for an
  // uncategorised line, which gives none.
  std::optional<std::string> category_of(std::int64_t id) {
    auto line = fin_db::ledger::txn_by_id(app.db(), id);
    EXPECT_TRUE(line.has_value());
    return line ? line->category : std::optional<std::string>("(gone)");
  }
  // None means the key has no stored value, which is not the same as a stored empty list "[]"; the
  // undo tests below rely on that difference.
  std::optional<std::string> setting(std::string_view key) {
    auto value = fin_db::settings::get(app.db(), key);
    EXPECT_TRUE(value.has_value());
    return value ? *value : std::nullopt;
  }
  // The authors of the line's category changes, newest first.
  Names category_authors(std::int64_t id) {
    Names who;
    auto rows = fin_db::history::entries_for_txn(app.db(), id);
    EXPECT_TRUE(rows.has_value());
    if (!rows) return who;
    for (const auto& row : *rows) {
      if (row.field == "category") who.push_back(row.who);
    }
    return who;
  }
  std::optional<std::string> actor() {
    auto who = fin_db::history::actor(app.db());
    EXPECT_TRUE(who.has_value());
    return who ? *who : std::nullopt;
  }
};

// The exact text stored after remembering "Lunch" for "CORNER DELI #12": the pattern is in lower
// case and drops the number, so "Corner Deli #7" matches it too.
constexpr std::string_view kDeliRule =
    R"([{"contains":"corner deli","category":"Lunch","direction":null,"user":true}])";

TEST_F(CategorizeTest, RememberFilesOpenLinesAndUndoTakesItAllBack) {
  put_setting("closed_months", R"(["2026-01"])");
  const auto checking = add_account("Checking");
  const auto line = add_line(checking, "2026-03-02", -1250, "CORNER DELI #12");
  const auto same_a = add_line(checking, "2026-02-20", -900, "Corner Deli #7");
  const auto same_b = add_line(checking, "2026-03-05", -1100, "CORNER DELI");
  const auto closed = add_line(checking, "2026-01-15", -800, "CORNER DELI #3");
  // The built-in rules already know this merchant. Added without a category, it is picked up by
  // the refile even though the remembered rule has nothing to do with it.
  const auto built_in = add_line(checking, "2026-03-06", -5400, "SAFEWAY #991");
  const auto unknown = add_line(checking, "2026-03-07", -300, "PARKING METER");
  // Matches the new rule but already has a category, so neither the refile nor the undo may touch
  // it.
  const auto filed_before = add_line(checking, "2026-03-08", -700, "CORNER DELI", "Snacks");

  auto change = app.set_category(line, "  Lunch ", true);
  ASSERT_TRUE(change.has_value()) << change.error();
  EXPECT_EQ(change->category, "Lunch");
  // Every uncategorised line in an open month that the rules now know, by day then id.
  EXPECT_EQ(change->also_updated, 3u);
  // The ids follow the days 02-20, 03-05 and 03-06. The rules before are an empty list, not none:
  // remember was on, so the undo has rules to put back.
  EXPECT_EQ(change->undo, (CategoryUndo{line, std::nullopt, Ids{same_a, same_b, built_in},
                                        fin_ledger::RuleList{}}));

  EXPECT_EQ(category_of(line), "Lunch");
  EXPECT_EQ(category_of(same_a), "Lunch");
  EXPECT_EQ(category_of(same_b), "Lunch");
  EXPECT_EQ(category_of(built_in), "Groceries");
  EXPECT_EQ(category_of(closed), std::nullopt);
  EXPECT_EQ(category_of(unknown), std::nullopt);
  EXPECT_EQ(category_of(filed_before), "Snacks");
  // With no actor set, the line chosen by hand is recorded as "you", while the lines filed in the
  // same call are recorded as "rule".
  EXPECT_EQ(category_authors(line), Names{"you"});
  EXPECT_EQ(category_authors(same_a), Names{"rule"});
  EXPECT_EQ(category_authors(built_in), Names{"rule"});
  // The "rule" author must not outlive the call, or later edits by hand would be recorded under
  // it.
  EXPECT_EQ(actor(), std::nullopt);
  EXPECT_EQ(setting("user_rules"), std::string(kDeliRule));
  // The rules held in memory have to change together with the stored text; checking the setting
  // alone would miss a stale list.
  EXPECT_EQ(fin_ledger::rules::categorize(app.rules(), "CORNER DELI #99", -100), "Lunch");

  // One filed line is deleted in the meantime: the undo passes over it.
  ASSERT_TRUE(fin_db::delete_txn_to_trash(app.db(), {same_b}, "2026-03-15").has_value());
  ASSERT_TRUE(app.undo_category(change->undo).has_value());
  EXPECT_EQ(category_of(line), std::nullopt);
  EXPECT_EQ(category_of(same_a), std::nullopt);
  EXPECT_EQ(category_of(built_in), std::nullopt);
  EXPECT_EQ(category_of(filed_before), "Snacks");
  // The undo writes back the empty list it was given, so the key now exists with "[]" although it
  // had no value before the change.
  EXPECT_EQ(setting("user_rules"), "[]");
  EXPECT_EQ(fin_ledger::rules::categorize(app.rules(), "CORNER DELI #99", -100), std::nullopt);
  // The undo is the user's own edit.
  EXPECT_EQ(category_authors(same_a), (Names{"you", "rule"}));
}

TEST_F(CategorizeTest, WithoutRememberOnlyTheLine) {
  const auto checking = add_account("Checking");
  const auto line = add_line(checking, "2026-03-02", -1250, "CORNER DELI", "Snacks");
  const auto other = add_line(checking, "2026-03-03", -5400, "SAFEWAY");

  // The trailing character is an ideographic space, so trimming has to cover more than ASCII
  // blanks.
  auto change = app.set_category(line, "Lunch\u3000", false);
  ASSERT_TRUE(change.has_value()) << change.error();
  EXPECT_EQ(*change, (CategoryChange{"Lunch", 0, CategoryUndo{line, "Snacks", {}, std::nullopt}}));
  // Without remember there is no refile at all, not even for a merchant the built-in rules know.
  EXPECT_EQ(category_of(other), std::nullopt);
  EXPECT_EQ(setting("user_rules"), std::nullopt);

  ASSERT_TRUE(app.undo_category(change->undo).has_value());
  EXPECT_EQ(category_of(line), "Snacks");
  // With no rules in the undo, user_rules is not written, so the key stays absent instead of
  // becoming "[]".
  EXPECT_EQ(setting("user_rules"), std::nullopt);
}

TEST_F(CategorizeTest, RefusalsChangeNothing) {
  put_setting("closed_months", R"(["2026-02"])");
  const auto checking = add_account("Checking");
  const auto open = add_line(checking, "2026-03-02", -1250, "CORNER DELI");
  const auto closed = add_line(checking, "2026-02-10", -1250, "CORNER DELI");
  const std::string closed_text =
      "February 2026 is closed. Reopen it on the Close page to change it.";

  const struct {
    std::int64_t id;
    std::string category;
    std::string error;
  } cases[] = {
      {open, " \t ", "Choose or type a category."},
      {open + 1000, "", "Choose or type a category."},  // checked before the line is looked up
      {open + 1000, "Lunch", "not found: transaction " + std::to_string(open + 1000)},
      {closed, "Lunch", closed_text},
  };
  // Remember is on in each case, so a rule saved ahead of a failed check would show up in
  // user_rules below.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.category + " " + std::to_string(c.id));
    auto change = app.set_category(c.id, c.category, true);
    ASSERT_FALSE(change.has_value());
    EXPECT_EQ(change.error(), c.error);
  }
  EXPECT_EQ(category_of(open), std::nullopt);
  EXPECT_EQ(category_of(closed), std::nullopt);
  EXPECT_EQ(setting("user_rules"), std::nullopt);
  // A missing line creates no category on the way.
  EXPECT_EQ(fin_db::ledger::category_names(app.db()).value(), Names{});

  // The undo goes through the same two refusals as the change: a month closed since then, or a
  // line that no longer exists, stops it.
  EXPECT_EQ(app.undo_category(CategoryUndo{closed, std::nullopt, {}, std::nullopt}).error(),
            closed_text);
  EXPECT_EQ(app.undo_category(CategoryUndo{open + 1000, std::nullopt, {}, std::nullopt}).error(),
            "not found: transaction " + std::to_string(open + 1000));
}

TEST_F(CategorizeTest, AuthorComesBackAfterARefileThatFails) {
  const auto checking = add_account("Checking");
  const auto line = add_line(checking, "2026-03-02", -1250, "CORNER DELI #12");
  const auto filed = add_line(checking, "2026-03-03", -900, "CORNER DELI #7");
  const auto refused = add_line(checking, "2026-03-04", -900, "CORNER DELI #8");
  // Makes the refile fail part way. Lines are filed by day, so the one of 03-03 is done before the
  // one of 03-04 hits the trigger.
  ASSERT_TRUE(app.db()
                  .execute_batch("CREATE TEMP TRIGGER refuse BEFORE UPDATE OF category_id ON txn "
                                 "WHEN NEW.id = " +
                                 std::to_string(refused) +
                                 " BEGIN SELECT RAISE(ABORT, 'refused'); END")
                  .has_value());
  // A set actor, not none, shows that the earlier author is put back after the failure and not
  // merely cleared.
  ASSERT_TRUE(fin_db::history::set_actor(app.db(), std::string("ask")).has_value());

  auto change = app.set_category(line, "Lunch", true);
  ASSERT_FALSE(change.has_value());
  EXPECT_EQ(change.error(), "database error: refused");
  EXPECT_EQ(actor(), "ask");
  // Steps done before the failure stay done: the line, the rule and the lines filed so far.
  EXPECT_EQ(category_of(line), "Lunch");
  EXPECT_EQ(category_authors(line), Names{"ask"});
  EXPECT_EQ(category_of(filed), "Lunch");
  EXPECT_EQ(category_authors(filed), Names{"rule"});
  EXPECT_EQ(category_of(refused), std::nullopt);
  EXPECT_EQ(setting("user_rules"), std::string(kDeliRule));
}

// An unreadable "user_rules" counts as empty, so the next remembered rule would write over it:
// the old text is kept aside first.
TEST(CategorizeStored, UnreadableUserRulesAreKeptAside) {
  auto db = prepared_db();
  // The text breaks off inside an object, so it can't be parsed. It is stored before the App is
  // built, which then falls back to the default rules.
  put_setting(db, "user_rules", R"([{"contains":"old deli","category":)");
  App app = app_over(std::move(db));
  EXPECT_EQ(app.rules(), fin_ledger::rules::default_rules());
  const auto line = add_line(app, add_account(app, "Checking"), "2026-03-02", -500, "CORNER DELI");

  ASSERT_TRUE(app.set_category(line, "Lunch", true).has_value());
  EXPECT_EQ(fin_db::settings::get(app.db(), "user_rules").value(), std::string(kDeliRule));
  EXPECT_EQ(fin_db::settings::get(app.db(), "user_rules.unreadable").value(),
            R"([{"contains":"old deli","category":)");

  // A readable value is simply replaced: nothing more is kept aside.
  ASSERT_TRUE(app.set_category(line, "Dining", true).has_value());
  EXPECT_EQ(fin_db::settings::get(app.db(), "user_rules.unreadable").value(),
            R"([{"contains":"old deli","category":)");
}

TEST_F(CategorizeTest, CategoryChoices) {
  // Nothing in the ledger: the rules' names and "Transfer".
  auto choices = app.category_choices();
  ASSERT_TRUE(choices.has_value());
  // Built from the rules themselves, so the test holds when the built-in list changes.
  Names expected = fin_ledger::rules::rule_categories(app.rules());
  expected.push_back("Transfer");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(*choices, expected);

  add_category("Groceries");  // also a rule's category: listed once
  add_category("art supplies");
  add_category("Pets");
  // Hiding goes by exact spelling: "Pets" disappears, while "groceries" leaves "Groceries" in the
  // list.
  put_setting("categories.hidden", R"(["Pets","Taxes","groceries"])");
  choices = app.category_choices();
  ASSERT_TRUE(choices.has_value());
  EXPECT_EQ(std::count(choices->begin(), choices->end(), "Groceries"), 1);
  EXPECT_EQ(std::count(choices->begin(), choices->end(), "Pets"), 0);
  EXPECT_EQ(std::count(choices->begin(), choices->end(), "Taxes"), 0);
  EXPECT_EQ(choices->back(), "art supplies");  // upper case first
  EXPECT_TRUE(std::is_sorted(choices->begin(), choices->end()));
}

}  // namespace
}  // namespace fin_app
