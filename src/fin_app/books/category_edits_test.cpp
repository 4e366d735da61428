/*
 * Checks the edits made to whole categories: listing, adding, grouping, hiding, renaming, merging,
 * and marking as need or want. A category's name is kept in many places, among them ledger lines,
 * budgets, user rules, split rules and aliases, so most tests seed several stores, make one edit,
 * and compare the stored JSON text. A rename or merge has to change all of these or none. The JSON
 * renaming that carries a name through a store is also tested by itself, without an App.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_app/books/categories.h"
#include "fin_app/books/needs.h"
#include "fin_db/ledger.h"
#include "fin_db/settings.h"
#include "fin_json/reader.h"
#include "fin_json/writer.h"
#include "fin_ledger/rules.h"

namespace fin_app {
namespace {

using namespace test_support;

class CategoryEdits : public AppTest {
 protected:
  std::string setting(std::string_view key) {
    auto stored = fin_db::settings::get(app.db(), key);
    if (!stored || !*stored) return "<none>";
    return **stored;
  }
  // The result points into the given list and is valid only as long as that list lives. A call on
  // a temporary list may only compare the result with null within the same expression.
  const CategoryInfo* find(const std::vector<CategoryInfo>& list, std::string_view name) {
    for (const auto& c : list) {
      if (c.name == name) return &c;
    }
    return nullptr;
  }
};

TEST_F(CategoryEdits, ListHoldsRowsRuleOnlyCategoriesAndTransfer) {
  const auto checking = add_account("Checking");
  add_line(checking, "2026-03-02", -500, "Shop", std::string("coffee"));
  add_category("Zoo");
  ASSERT_TRUE(app.set_category_hidden("Zoo", true).has_value());
  ASSERT_TRUE(app.set_category_group("coffee", std::string(" Food ")).has_value());

  const auto list = app.category_list().value();
  ASSERT_TRUE(std::ranges::is_sorted(list, {}, &CategoryInfo::name));
  const auto* zoo = find(list, "Zoo");
  const auto* coffee = find(list, "coffee");
  ASSERT_TRUE(zoo && coffee);
  // Both pointers lead into the same vector, so comparing them compares positions in the list.
  EXPECT_LT(zoo, coffee);  // capitals first
  EXPECT_EQ(*coffee, (CategoryInfo{"coffee", "expense", 1, false, "Food", false}));
  EXPECT_EQ(*zoo, (CategoryInfo{"Zoo", "expense", 0, true, std::nullopt, false}));
  EXPECT_EQ(*find(list, "Transfer"), (CategoryInfo{"Transfer", "transfer", 0, false, {}, true}));
  // This category comes from a rule alone and has no line in the ledger, yet it must be listed,
  // with a count of 0.
  const std::string built_in = fin_ledger::rules::default_rules().front().category;
  ASSERT_NE(find(list, built_in), nullptr);
  EXPECT_EQ(find(list, built_in)->lines, 0);

  // Groups: blank removes, absent leaves alone.
  ASSERT_TRUE(app.add_category(" Groceries ", "expense", std::nullopt).has_value());
  // Adding a name that already exists succeeds, and here the blank group takes "Food" away again.
  // "Groceries" came without a group and left no entry, so the stored object ends up empty.
  ASSERT_TRUE(app.add_category("coffee", "expense", std::string("  ")).has_value());
  EXPECT_EQ(setting("categories.groups"), "{}");
  EXPECT_NE(find(app.category_list().value(), "Groceries"), nullptr);
}

TEST_F(CategoryEdits, RefusalsBeforeAnythingIsWritten) {
  const std::string transfer = "Transfer is Vantry's own category";
  struct Case {
    std::expected<void, std::string> got;
    std::string want;
  };
  // The calls run while the array is being built, so all of the edits have been tried before the
  // first result is checked. "Transfer" is recognised in any case and with blanks around it, as
  // the old name or the new one.
  const Case cases[] = {
      {app.add_category("  ", "expense", std::nullopt), "Enter a name for the category."},
      {app.add_category(" TRANSFER ", "expense", std::nullopt), transfer + "."},
      {app.add_category("Pets", "pets", std::nullopt), "invalid: unknown kind pets"},
      {app.rename_category("Pets", " "), "Enter the new name."},
      {app.rename_category("transfer", "Moves"), transfer + " and can't be renamed."},
      {app.rename_category("Moves", " TrAnSfEr"), transfer + " and can't be renamed."},
      {app.set_category_hidden("tRANSFER", true), transfer + " and stays visible."},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.got.has_value()) << c.want;
    EXPECT_EQ(c.got.error(), c.want);
  }
  // Merges return counts and not void, so they don't fit the table above. "Pets" has no row here,
  // which shows that these refusals don't depend on finding it.
  EXPECT_EQ(app.merge_category("Pets", "TRANSFER", true).error(),
            transfer + " and can't be merged.");
  // Names are trimmed before they are compared, so " Pets " is the same category as "Pets".
  EXPECT_EQ(app.merge_category("Pets", " Pets ", true).error(),
            "Choose a different category to merge into.");
  EXPECT_EQ(app.merge_category("Pets", "", true).error(),
            "Choose a different category to merge into.");
  // A new name equal to the old one after trimming is accepted even for "Transfer", since nothing
  // would change. That comparison has to come before the refusal to rename it.
  EXPECT_TRUE(app.rename_category("Transfer", " Transfer ").has_value());

  add_category("Dining out");
  add_category("Restaurants");
  // A rename never joins two existing categories, because that would mix their lines without the
  // user asking for it.
  EXPECT_EQ(app.rename_category("Dining out", "Restaurants").error(),
            "Restaurants is already a category. Merge the two instead.");
  EXPECT_EQ(setting("categories.aliases"), "<none>");
  EXPECT_EQ(setting("categories.hidden"), "<none>");
}

TEST_F(CategoryEdits, MergeAddsBudgetsAndCarriesEveryStore) {
  const auto checking = add_account("Checking");
  add_line(checking, "2026-03-02", -500, "Diner", std::string("Dining out"));
  add_line(checking, "2026-03-03", -700, "Bistro", std::string("Restaurants"));
  put_setting("budgets", R"({"Dining out":20000,"Restaurants":15000,"Rent":90000})");
  // Yes and no can't be added up as budgets can: the merged category keeps the target's own false,
  // and the true of "Dining out" is dropped.
  put_setting("spending.needs", R"({"Dining out":true,"Restaurants":false})");
  put_setting("split_rules", R"([{"contains":"x","shares":[{"category":"Dining out"}]}])");
  put_setting("categories.hidden", "garbage");  // unreadable: left as it is
  put_setting("user_rules",
              R"([{"contains":"diner","category":"Dining out","direction":null,"user":true}])");
  // The setting was written straight to the database, so the App has to reload it before the merge
  // can see the rule.
  app.load_user_rules();

  const auto merged = app.merge_category("Dining out", " Restaurants ", true).value();
  // One line is filed under "Dining out" and one user rule names it.
  EXPECT_EQ(merged, (CategoryMerge{1, 1}));
  // The two budgets are added, 20000 + 15000 = 35000, and "Rent" keeps its own.
  EXPECT_EQ(setting("budgets"), R"({"Rent":90000,"Restaurants":35000})");
  EXPECT_EQ(setting("spending.needs"), R"({"Restaurants":false})");
  EXPECT_EQ(setting("split_rules"), R"([{"contains":"x","shares":[{"category":"Restaurants"}]}])");
  EXPECT_EQ(setting("categories.hidden"), "garbage");
  EXPECT_EQ(setting("categories.aliases"), R"([["Dining out","Restaurants"]])");
  EXPECT_NE(setting("user_rules").find("Restaurants"), std::string::npos);
  EXPECT_EQ(fin_db::ledger::category_names(app.db()).value(),
            (std::vector<std::string>{"Restaurants"}));

  // Without rewriting rules the user's rule keeps its name; the alias is still recorded.
  put_setting("user_rules",
              R"([{"contains":"cafe","category":"Snacks","direction":null,"user":true}])");
  app.load_user_rules();
  // Neither name has a row in the ledger, and the merge is still accepted.
  EXPECT_EQ(app.merge_category("Snacks", "Food", false).value(), (CategoryMerge{0, 0}));
  EXPECT_NE(setting("user_rules").find("Snacks"), std::string::npos);
  // Searched for instead of compared whole, because the list still holds the pair from the first
  // merge.
  EXPECT_NE(setting("categories.aliases").find(R"(["Snacks","Food"])"), std::string::npos);
}

// The owner budgets follow a rename or merge of their category, in the same write as the
// rest; the owner ids above them stay, even one spelled like the category.
TEST_F(CategoryEdits, OwnerBudgetsFollowRenamesAndMerges) {
  // The last case points into this string, so it has to outlive the table.
  const std::string before =
      R"({"joint":{"Dining out":20000,"Rent":90000},"p1":{"Dining out":5000}})";
  const struct {
    const char* name;
    bool merge;
    const char* from;
    const char* to;
    const char* stored;
  } cases[] = {
      {"rename", false, "Dining out", "Eating out",
       R"({"joint":{"Eating out":20000,"Rent":90000},"p1":{"Eating out":5000}})"},
      {"merge adds", true, "Dining out", "Rent", R"({"joint":{"Rent":110000},"p1":{"Rent":5000}})"},
      {"an owner id spelled like the category", false, "joint", "Shared", before.c_str()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the same text again. In the merge, "joint" has both budgets and gets
    // 20000 + 90000 = 110000, while "p1" has no "Rent" and its 5000 just moves to the new name.
    put_setting("budgets.owners", before);
    if (c.merge) {
      ASSERT_TRUE(app.merge_category(c.from, c.to, true).has_value());
    } else {
      ASSERT_TRUE(app.rename_category(c.from, c.to).has_value());
    }
    EXPECT_EQ(setting("budgets.owners"), c.stored);
  }
}

TEST(RenameCategoryInJson, ArraysObjectsAndCategoryFields) {
  struct Case {
    const char* before;
    const char* after;
  };
  // A renamed entry is dropped when its new name is already in the array, but duplicates that were
  // there before stay: "Food", "Snacks", "Food" keeps both "Food". Under equal keys numbers are
  // added, 5 + -2 = 3; values that can't be added leave the target's, here 7. A plain string is
  // renamed only as an array entry or as the value of "category", so a bare "Snacks" stays.
  const Case cases[] = {
      {R"(["Snacks","Coffee"])", R"(["Food","Coffee"])"},
      {R"(["Food","Snacks"])", R"(["Food"])"},
      {R"(["Snacks","Snacks"])", R"(["Food"])"},
      {R"(["Food","Snacks","Food"])", R"(["Food","Food"])"},
      {R"({"Snacks":5,"Food":-2})", R"({"Food":3})"},
      {R"({"Snacks":"a","Food":7})", R"({"Food":7})"},
      {R"({"Snacks":{"Snacks":1}})", R"({"Food":{"Food":1}})"},
      {R"({"category":"Snacks","x":[{"category":"Snacks"}]})",
       R"({"category":"Food","x":[{"category":"Food"}]})"},
      {R"({"category":["Snacks"]})", R"({"category":["Snacks"]})"},
      {R"("Snacks")", R"("Snacks")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    auto value = fin_json::json_read_value(c.before).value();
    // Changes the value in place, which is why each case parses its own copy.
    rename_category_in_json(value, "Snacks", "Food");
    EXPECT_EQ(fin_json::json_value_to_string(value), c.after);
  }
}

TEST_F(CategoryEdits, HiddenListStaysSorted) {
  ASSERT_TRUE(app.set_category_hidden("b", true).has_value());
  ASSERT_TRUE(app.set_category_hidden("B", true).has_value());
  ASSERT_TRUE(app.set_category_hidden("a", true).has_value());
  // Sorted by character code, so "B" comes before "a" whatever the order of hiding. Names that
  // differ only in case are separate entries.
  EXPECT_EQ(setting("categories.hidden"), R"(["B","a","b"])");
  ASSERT_TRUE(app.set_category_hidden("a", false).has_value());
  EXPECT_EQ(setting("categories.hidden"), R"(["B","b"])");
}

TEST_F(CategoryEdits, RenamedBuiltInCategorySurvivesARestart) {
  const std::string built_in = fin_ledger::rules::default_rules().front().category;
  ASSERT_TRUE(app.rename_category(built_in, "Renamed").has_value());
  // The new App gets nothing but the database, so the rename of a built-in category has to be
  // found again from what was stored.
  App restarted = app_over(std::move(app.db()));
  const auto names = fin_ledger::rules::rule_categories(restarted.rules());
  // Binary search is valid only because rule_categories gives its names sorted.
  EXPECT_TRUE(std::ranges::binary_search(names, "Renamed"));
  EXPECT_FALSE(std::ranges::binary_search(names, built_in));
}

TEST_F(CategoryEdits, FailurePartWayLeavesEveryStoreAsItWas) {
  const auto checking = add_account("Checking");
  const auto line = add_line(checking, "2026-03-02", -500, "Diner", std::string("Dining"));
  put_setting("budgets", R"({"Dining":100})");
  put_setting("user_rules",
              R"([{"contains":"diner","category":"Dining","direction":null,"user":true}])");
  app.load_user_rules();
  const auto rules_before = app.rules();
  // Refuses just the write of the aliases, so both edits fail on one store while the others are
  // writable.
  ASSERT_TRUE(app.db()
                  .execute_batch("CREATE TEMP TRIGGER refuse BEFORE INSERT ON setting WHEN "
                                 "NEW.key = 'categories.aliases' BEGIN SELECT RAISE(ABORT, "
                                 "'full'); END")
                  .has_value());
  EXPECT_FALSE(app.rename_category("Dining", "Eating out").has_value());
  EXPECT_FALSE(app.merge_category("Dining", "Eating out", true).has_value());

  EXPECT_EQ(fin_db::ledger::txn_by_id(app.db(), line).value().category, "Dining");
  EXPECT_EQ(setting("budgets"), R"({"Dining":100})");
  EXPECT_EQ(setting("user_rules").find("Eating out"), std::string::npos);
  // The rules in memory must also be as before: swapping them while the write is rolled back would
  // leave the App and its database apart.
  EXPECT_EQ(app.rules(), rules_before);

  // Two budgets whose sum does not fit are refused as a whole too.
  ASSERT_TRUE(app.db().execute_batch("DROP TRIGGER refuse").has_value());
  // The first budget is the largest 64-bit value, so adding 1 overflows. The trigger is dropped
  // first, or the merge could fail because of it and prove nothing about the sum.
  put_setting("budgets", R"({"Dining":9223372036854775807,"Food":1})");
  EXPECT_FALSE(app.merge_category("Dining", "Food", true).has_value());
  EXPECT_EQ(fin_db::ledger::txn_by_id(app.db(), line).value().category, "Dining");
  EXPECT_EQ(setting("categories.aliases"), "<none>");
}

TEST_F(CategoryEdits, NeedsAndWants) {
  EXPECT_EQ(app.needs_wants("2026-13-01").error(), "not a date: 2026-13-01");
  // The leading blank is trimmed before the date is read, and an empty ledger gives the default
  // result, not an error.
  EXPECT_EQ(app.needs_wants(" 2026-03-15").value(), NeedsWants{});
  const auto checking = add_account("Checking");
  // Data from 7 August 2025: August counts, so September..February are 7 months.
  add_line(checking, "2025-08-07", -100, "Cafe", std::string("Coffee"));
  add_line(checking, "2025-09-10", -50, "Landlord", std::string("Rent"));
  add_line(checking, "2025-10-10", 50, "Landlord", std::string("Rent"));  // refund nets to 0
  add_line(checking, "2025-11-10", -600, "Shop", std::string("Books"));
  add_line(checking, "2025-12-10", -999, "Somewhere");                      // uncategorized
  add_line(checking, "2026-03-01", -99999, "Cafe", std::string("Coffee"));  // this month

  // Rows hold yearly amounts: what was spent, times 12, divided by the months and rounded. Books
  // gives 600 * 12 / 7 = 1029. A refund lowers its own month to no less than 0, so October doesn't
  // cancel September's 50 for Rent: 50 * 12 / 7 = 86. The uncategorised line and those of the
  // current month are left out.
  auto view = app.needs_wants("2026-03-15").value();
  EXPECT_EQ(view.months, 7);
  ASSERT_EQ(view.rows.size(), 3u);
  EXPECT_EQ(view.rows[0], (NeedRow{"Books", 1029, false, true}));
  EXPECT_EQ(view.rows[1], (NeedRow{"Coffee", 171, false, true}));  // (1200 + 3) / 7
  EXPECT_EQ(view.rows[2], (NeedRow{"Rent", 86, true, true}));
  EXPECT_EQ(view.needs_cents, 86);
  // The sum of the rounded rows, 1029 + 171, so the total agrees with what is listed.
  EXPECT_EQ(view.wants_cents, 1200);

  ASSERT_TRUE(app.set_category_need(" Rent ", false).has_value());
  EXPECT_EQ(app.needs_wants("2026-03-15").value().rows[2], (NeedRow{"Rent", 86, false, false}));
  // None removes the user's choice, and the row goes back to the guess.
  ASSERT_TRUE(app.set_category_need("Rent", std::nullopt).has_value());
  EXPECT_TRUE(app.needs_wants("2026-03-15").value().rows[2].guessed);
  EXPECT_EQ(app.set_category_need(" ", true).error(), "Choose a category.");
  // The first month of data examines nothing.
  EXPECT_EQ(app.needs_wants("2025-08-20").value().months, 0);

  // From the 8th the month of the first line no longer counts.
  App later = app_over(prepared_db());
  // Qualified because the fixture's own add_account, which works on its own App, hides the free
  // function here.
  const auto account = test_support::add_account(later, "Checking");
  test_support::add_line(later, account, "2025-08-08", -100, "Cafe", std::string("Coffee"));
  // One day later than the first ledger, and August drops out: September to February are 6 months,
  // and the August line is no longer counted, so there are no rows.
  EXPECT_EQ(later.needs_wants("2026-03-15").value().months, 6);
  EXPECT_TRUE(later.needs_wants("2026-03-15").value().rows.empty());
}

}  // namespace
}  // namespace fin_app
