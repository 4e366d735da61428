/*
 * Checks the built-in table, the choice of a winning rule and each way of editing the list. Every
 * test starts from default_rules, so indexes 0 to 32 are the built-in rules and user rules follow
 * from 33 on. Several checks rely on that layout, such as rules[10] for "shell" and a size of 34
 * for one user rule. Most expected lists are compared whole, so order, direction and the user flag
 * count as well as the texts.
 */
#include "fin_ledger/rules.h"

#include <gtest/gtest.h>

namespace fin_ledger::rules {
namespace {

// Without a third argument the rule fits any amount, as a remembered rule does.
Rule user_rule(std::string contains, std::string category,
               std::optional<Direction> direction = std::nullopt) {
  return Rule{std::move(contains), std::move(category), direction, true};
}

TEST(RulesTest, BuiltInTableInOrder) {
  const RuleList rules = default_rules();
  // The whole table, text for text: a typo or a swapped pair changes what every import files.
  constexpr std::optional<Direction> both = std::nullopt;
  const RuleList table = {
      Rule{"trader joe", "Groceries", both, false},
      Rule{"whole foods", "Groceries", both, false},
      Rule{"safeway", "Groceries", both, false},
      Rule{"kroger", "Groceries", both, false},
      Rule{"costco", "Groceries", both, false},
      Rule{"starbucks", "Dining out", both, false},
      Rule{"mcdonald", "Dining out", both, false},
      Rule{"chipotle", "Dining out", both, false},
      Rule{"doordash", "Dining out", both, false},
      Rule{"uber eats", "Dining out", both, false},
      Rule{"shell", "Gas", both, false},
      Rule{"chevron", "Gas", both, false},
      Rule{"exxon", "Gas", both, false},
      Rule{"netflix", "Subscriptions", both, false},
      Rule{"spotify", "Subscriptions", both, false},
      Rule{"hulu", "Subscriptions", both, false},
      Rule{"verizon", "Phone and internet", both, false},
      Rule{"comcast", "Phone and internet", both, false},
      Rule{"t-mobile", "Phone and internet", both, false},
      Rule{"pg&e", "Utilities", both, false},
      Rule{"water", "Utilities", both, false},
      Rule{"geico", "Insurance", both, false},
      Rule{"state farm", "Insurance", both, false},
      Rule{"amazon", "Shopping", both, false},
      Rule{"target", "Shopping", both, false},
      Rule{"walmart", "Shopping", both, false},
      Rule{"cvs", "Health", both, false},
      Rule{"walgreens", "Health", both, false},
      Rule{"rent", "Housing", both, false},
      Rule{"mortgage", "Housing", both, false},
      Rule{"irs", "Taxes", both, false},
      Rule{"payroll", "Salary", Direction::in, false},
      Rule{"interest", "Interest", Direction::in, false},
  };
  EXPECT_EQ(rules, table);
  ASSERT_EQ(rules.size(), 33u);
  EXPECT_EQ(rules.front(), (Rule{"trader joe", "Groceries", std::nullopt, false}));
  // Other tests use index 10 for "shell" too, so an entry inserted before it breaks them as well.
  EXPECT_EQ(rules[10], (Rule{"shell", "Gas", std::nullopt, false}));
  EXPECT_EQ(rules[31], (Rule{"payroll", "Salary", Direction::in, false}));
  EXPECT_EQ(rules.back(), (Rule{"interest", "Interest", Direction::in, false}));
  for (const Rule& r : rules) EXPECT_FALSE(r.user) << r.contains;
}

// No category means that no rule may match the payee at that amount.
struct CategorizeCase {
  std::string payee;
  std::int64_t cents;
  std::optional<std::string> category;
};

TEST(RulesTest, CategorizeWithBuiltInTable) {
  const RuleList rules = default_rules();
  // A hyphen does not split words in the name, but it is no letter or digit, so "shell" in
  // "pay-shell" still begins a word; the digit in "1shell" prevents that. Of "kroger" and
  // "target", both six letters long, "target" stands later in the table.
  const CategorizeCase cases[] = {
      {"SAFEWAY #1234", -4512, "Groceries"},
      {"PAYROLL ACME", 250000, "Salary"},
      {"PAYROLL ACME", -250000, std::nullopt},
      {"FIRST WATCH", -1800, std::nullopt},  // "irs" inside a word
      {"IRS TREAS 310", -50000, "Taxes"},
      {"SHELL OIL 5744", -4000, "Gas"},
      {"SHELLFISH SHACK", -4000, "Gas"},                // only the start of the word is tested
      {"SHELL STATION STARBUCKS", -500, "Dining out"},  // longer text wins
      {"KROGER FUEL AT TARGET", -500, "Shopping"},      // equal length: later rule wins
      {"RENTAL CAR", -9000, "Housing"},
      {"ÉSHELL", -100, std::nullopt},  // an accented letter before it is part of the word
      {"1SHELL", -100, std::nullopt},
      {"PAY-SHELL", -100, "Gas"},
      {"NETFLIX.COM", 0, "Subscriptions"},  // both directions admit 0
      {"INTEREST PAID", 0, std::nullopt},   // "in" admits only money in
      {"INTEREST PAID", 12, "Interest"},
      {"", 100, std::nullopt},
      {"\xFF\xFE\xFD", -1, std::nullopt},
  };
  for (const CategorizeCase& c : cases) {
    // The payee and amount are printed on failure because they identify the row; one payee appears
    // with different amounts.
    EXPECT_EQ(categorize(rules, c.payee, c.cents), c.category) << c.payee << " " << c.cents;
  }
}

TEST(RulesTest, UserRulesBeatBuiltInAndLaterWinsTies) {
  RuleList rules = default_rules();
  // Plain substring, found inside a word, shorter than "starbucks": still wins.
  add_rules(rules, {user_rule("bucks", "Coffee")});
  // The user flag is compared before the length, so 5 characters from the user beat the 9 of
  // "starbucks".
  EXPECT_EQ(categorize(rules, "STARBUCKS 0312", -450), "Coffee");

  // "0312" is dropped from the merchant name but is found in the lowered payee. Both new texts
  // match, yet with 4 characters each they lose to the 5 of "bucks".
  add_rules(rules, {user_rule("star", "Treats"), user_rule("0312", "Other")});
  EXPECT_EQ(categorize(rules, "STARBUCKS 0312", -450), "Coffee");  // longest user text
  // "arbuc" has 5 characters like "bucks", so only its later place decides.
  add_rules(rules, {user_rule("arbuc", "Later")});
  EXPECT_EQ(categorize(rules, "STARBUCKS 0312", -450), "Later");  // equal length, later

  // User texts are compared as stored, without case folding.
  RuleList exact = default_rules();
  add_rules(exact, {user_rule("Bucks", "Coffee")});
  // The payee is lowered before the search, so a text with a capital B is not found and the
  // built-in "starbucks" rule decides.
  EXPECT_EQ(categorize(exact, "STARBUCKS", -450), "Dining out");

  // An empty user text is found in any payee.
  add_rules(exact, {user_rule("", "Everything", Direction::out)});
  // With length 0 this rule loses to any other matching user rule, but it would still beat every
  // built-in one. The amount of 1 below fails its direction.
  EXPECT_EQ(categorize(exact, "ANYTHING", -1), "Everything");
  EXPECT_EQ(categorize(exact, "ANYTHING", 1), std::nullopt);
}

TEST(RulesTest, RememberTeachesTheMerchantKeyOnce) {
  RuleList rules = default_rules();
  const std::string payee = "SQ *BLUE BOTTLE COFFEE #123 OAKLAND CA";
  // The name has six words, "sq blue bottle coffee oakland ca", and the key keeps the first three.
  remember(rules, payee, "Coffee");
  ASSERT_EQ(rules.size(), 34u);
  EXPECT_EQ(rules.back(), user_rule("sq blue bottle", "Coffee"));

  remember(rules, payee, "Cafe");
  // The size stays at 33 + 1 because the old rule is removed before the new one is appended.
  ASSERT_EQ(rules.size(), 34u);
  EXPECT_EQ(rules.back(), user_rule("sq blue bottle", "Cafe"));
  // Another branch of the merchant shares the key's words, and the amount of 0 passes because a
  // remembered rule has no direction.
  EXPECT_EQ(categorize(rules, "SQ *BLUE BOTTLE SF", 0), "Cafe");

  // Each piece is a noise word or a number, so the key is empty and the list must stay as it was.
  remember(rules, "POS DEBIT 123456", "Nothing");
  EXPECT_EQ(rules.size(), 34u);
}

TEST(RulesTest, AddReplaceAndCopyUserRules) {
  RuleList rules = default_rules();
  // The first "gym" is passed in as built-in, yet the later one replaces it, since the flag is
  // forced before the next rule is added. The rule is replaced whole, not merged: the direction of
  // the first is gone and "gym" now stands after "cafe".
  add_rules(rules, {Rule{"gym", "Fitness", Direction::out, false}, user_rule("cafe", "Coffee"),
                    user_rule("gym", "Health")});
  // Forced to user, direction kept, and the later "gym" replaced the earlier one.
  EXPECT_EQ(user_rules(rules), (RuleList{user_rule("cafe", "Coffee"), user_rule("gym", "Health")}));

  // A user rule never removes a built-in rule of the same text.
  add_rules(rules, {user_rule("shell", "Seafood")});
  EXPECT_EQ(rules[10].category, "Gas");

  // Three user rules, "cafe", "gym" and "shell", are dropped here and one is added, which gives 33
  // + 1.
  replace_user_rules(rules, {user_rule("bakery", "Food", Direction::out)});
  EXPECT_EQ(rules.size(), 34u);
  // The built-in part must be unchanged in content and order.
  EXPECT_EQ(RuleList(rules.begin(), rules.begin() + 33), default_rules());
  EXPECT_EQ(user_rules(rules), (RuleList{user_rule("bakery", "Food", Direction::out)}));
}

TEST(RulesTest, CategoryLists) {
  RuleList rules = default_rules();
  // The table has Salary before Interest, so this order shows the sorting.
  EXPECT_EQ(income_categories(rules), (std::vector<std::string>{"Interest", "Salary"}));
  // Only "x" is for money in, so Bonus is the one new income category. "y" repeats the built-in
  // Gas, which must still be listed once.
  add_rules(rules, {user_rule("x", "Bonus", Direction::in), user_rule("y", "Gas"),
                    user_rule("z", "Gasoline")});
  EXPECT_EQ(income_categories(rules), (std::vector<std::string>{"Bonus", "Interest", "Salary"}));
  const std::vector<std::string> all = rule_categories(rules);
  EXPECT_EQ(all, (std::vector<std::string>{"Bonus", "Dining out", "Gas", "Gasoline", "Groceries",
                                           "Health", "Housing", "Insurance", "Interest",
                                           "Phone and internet", "Salary", "Shopping",
                                           "Subscriptions", "Taxes", "Utilities"}));
}

TEST(RulesTest, RenameCategory) {
  RuleList rules = default_rules();
  // These two land at indexes 33 and 34 and differ only in the case of the category.
  add_rules(rules, {user_rule("x", "Groceries"), user_rule("y", "groceries")});

  // Five built-in rules are renamed here, but the count covers user rules only and is therefore 0.
  EXPECT_EQ(rename_category(rules, "Groceries", "Food", RenameScope::built_in_only), 0u);
  EXPECT_EQ(rules[0].category, "Food");
  EXPECT_EQ(rules[33].category, "Groceries");

  // The built-in rules already say Food, so the user rule at 33 is the only one left to change.
  EXPECT_EQ(rename_category(rules, "Groceries", "Food", RenameScope::all), 1u);
  EXPECT_EQ(rules[33].category, "Food");
  EXPECT_EQ(rules[34].category, "groceries");  // case-sensitive

  // User rules are in scope, but none has this category, so the count is 0 although "shell",
  // "chevron" and "exxon" are renamed.
  EXPECT_EQ(rename_category(rules, "Gas", "Fuel", RenameScope::all), 0u);
  EXPECT_EQ(rules[10].category, "Fuel");
}

}  // namespace
}  // namespace fin_ledger::rules
