/*
 * Checks that saved aliases rename built-in rules but not user rules, and that unreadable settings
 * count as empty. The alias tests store their settings before app_over builds the App, because its
 * rules already carry the aliases once it is built. The hidden list is read from the store on each
 * call, so that test can change the setting under a running App.
 */
#include "fin_app/books/categories.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_ledger/rules.h"

namespace fin_app {
namespace {

using namespace test_support;
using Names = std::vector<std::string>;

// The categories the rules give, built-in and user rules apart.
std::pair<Names, Names> rule_categories(const App& app) {
  // Repeated categories are kept, one for each rule, so that the tests can count them.
  Names built_in;
  Names user;
  for (const auto& rule : app.rules()) (rule.user ? user : built_in).push_back(rule.category);
  return {built_in, user};
}

TEST(CategoryAliases, RenameTheBuiltInRulesInStoredOrder) {
  auto db = prepared_db();
  // The first two pairs form a chain, so neither Groceries nor Food may be left among the built-in
  // rules. The last pair names no rule and must do no harm.
  put_setting(db, "categories.aliases",
              R"([["Groceries","Food"],["Food","Food and home"],["Gas","Fuel"],["Nope","X"]])");
  put_setting(
      db, "user_rules",
      R"([{"contains":"corner deli","category":"Groceries","direction":null,"user":true}])");
  App app = app_over(std::move(db));

  EXPECT_EQ(categories_aliases(app),
            (std::vector<AliasPair>{
                {"Groceries", "Food"}, {"Food", "Food and home"}, {"Gas", "Fuel"}, {"Nope", "X"}}));
  auto [built_in, user] = rule_categories(app);
  // The counts follow the default rules: a further built-in rule for one of these categories
  // changes them.
  EXPECT_EQ(std::count(built_in.begin(), built_in.end(), "Food and home"), 5);
  EXPECT_EQ(std::count(built_in.begin(), built_in.end(), "Fuel"), 3);
  EXPECT_EQ(std::count(built_in.begin(), built_in.end(), "Groceries"), 0);
  EXPECT_EQ(std::count(built_in.begin(), built_in.end(), "Food"), 0);
  // The user's rule keeps the name it was taught with.
  EXPECT_EQ(user, Names{"Groceries"});
}

TEST(CategoryAliases, UnreadableValuesMeanNoAliases) {
  // In turn: no JSON, an object, a pair that is too short, a number in a pair, a pair that is too
  // long, and a flat list. One bad pair makes the whole value unreadable.
  for (std::string stored : {"garbage", "{}", R"([["Groceries"]])", R"([["Groceries",1]])",
                             R"([["Groceries","Food","x"]])", R"(["Groceries","Food"])"}) {
    SCOPED_TRACE(stored);
    auto db = prepared_db();
    put_setting(db, "categories.aliases", stored);
    App app = app_over(std::move(db));
    EXPECT_TRUE(categories_aliases(app).empty());
    EXPECT_EQ(app.rules(), fin_ledger::rules::default_rules());
  }
}

TEST_F(AppTest, HiddenCategories) {
  EXPECT_EQ(app.hidden_categories(), Names());
  put_setting("categories.hidden", R"(["Fees","Gifts"])");
  EXPECT_EQ(app.hidden_categories(), (Names{"Fees", "Gifts"}));
  for (std::string stored : {"garbage", "{}", "[1]", R"(["Fees",null])"}) {
    SCOPED_TRACE(stored);
    put_setting("categories.hidden", stored);
    EXPECT_EQ(app.hidden_categories(), Names());
  }
  // Without its table the read itself fails, which covers the store error, not just a bad value.
  ASSERT_TRUE(app.db().execute_batch("DROP TABLE setting").has_value());
  EXPECT_EQ(app.hidden_categories(), Names());
}

}  // namespace
}  // namespace fin_app
