/*
 * Tests validation, summaries, merchant matching, condition matching and the combining of rules
 * through the public functions. Validation and merchant matching run from tables, where each row
 * carries its input and expected result; the other tests build their rules in place. Small helpers
 * supply a rule that passes, a list of shares, a fixed candidate line and a rule that matches that
 * line, so a case spells out just what it varies.
 */
#include "fin_ledger/smart_rules.h"

#include <gtest/gtest.h>

#include <limits>

namespace fin_ledger {
namespace {

// A rule that passes every check; each case changes what it tests.
SmartRule valid_rule() {
  // One condition and one action are enough to pass. Because the category is set, a case about
  // splits has to clear it, or the split would clash with it.
  SmartRule r;
  r.id = 1;
  r.when.direction = Direction::out;
  r.then.category = "Groceries";
  return r;
}

// Each share gets a category that is not blank, so a failure comes from the basis points unless a
// case changes the category afterwards.
std::vector<Share> shares(std::initializer_list<std::int64_t> basis_points) {
  std::vector<Share> out;
  for (std::int64_t bp : basis_points) out.push_back(Share{"Food", bp, std::nullopt});
  return out;
}

struct CheckCase {
  // Printed when a check fails, to tell which row of the table it was.
  std::string what;
  SmartRule rule;
  std::string error;  // empty: passes
};

std::vector<CheckCase> check_cases() {
  std::vector<CheckCase> cases;
  // The change parameter is generic because each lambda has its own type. Every call starts from a
  // fresh valid rule, so no case sees the edits of another.
  auto add = [&](std::string what, auto change, std::string error) {
    SmartRule r = valid_rule();
    change(r);
    cases.push_back({std::move(what), std::move(r), std::move(error)});
  };
  add(
      "valid", [](SmartRule&) {}, "");
  add(
      "no condition", [](SmartRule& r) { r.when = {}; }, "Add at least one condition.");
  add(
      "blank merchant is no condition",
      [](SmartRule& r) {
        // The text holds a space and a tab: the merchant is present but blank, so it must not
        // count as a condition.
        r.when = {};
        r.when.merchant = MerchantCondition{TextMatch::contains, " \t"};
      },
      "Add at least one condition.");
  add(
      "minCents 0 is a condition",
      [](SmartRule& r) {
        // Clearing the conditions first leaves the zero minimum as the only one, which shows that
        // presence counts and not the value.
        r.when = {};
        r.when.min_cents = 0;
      },
      "");
  add(
      "no action", [](SmartRule& r) { r.then = {}; }, "Add at least one action.");
  add(
      "no condition comes first",
      [](SmartRule& r) {
        // Both lists are empty, so both presence checks would fail; the expected text fixes which
        // one is reported.
        r.when = {};
        r.then = {};
      },
      "Add at least one condition.");
  add(
      "min above max",
      [](SmartRule& r) {
        r.when.min_cents = 5000;
        r.when.max_cents = 1000;
      },
      "The smallest amount is more than the largest.");
  add(
      "negative min", [](SmartRule& r) { r.when.min_cents = -500; },
      "Amounts are sizes; leave out the minus sign.");
  // With no minimum set the order check is skipped, so the sign check is what catches -1.
  add(
      "negative max", [](SmartRule& r) { r.when.max_cents = -1; },
      "Amounts are sizes; leave out the minus sign.");
  add(
      "order check comes before sign check",
      [](SmartRule& r) {
        // Both bounds are negative and also out of order, so this row fails if the two checks
        // trade places.
        r.when.min_cents = -100;
        r.when.max_cents = -500;
      },
      "The smallest amount is more than the largest.");
  add(
      "blank category is an action that fails",
      [](SmartRule& r) {
        // The blank category is the sole action here. It has to get past the presence check for
        // the more exact message to appear.
        r.then = {};
        r.then.category = "   ";
      },
      "Pick a category.");
  // The name is a single no-break space, so trimming has to treat more than ASCII white space as
  // blank.
  add(
      "blank rename", [](SmartRule& r) { r.then.rename = "\u00A0"; },
      "Give the new merchant name.");
  add(
      "side is case-sensitive", [](SmartRule& r) { r.then.side = "Business"; },
      "Side must be personal or business.");
  add(
      "side is not trimmed", [](SmartRule& r) { r.then.side = "personal "; },
      "Side must be personal or business.");
  add(
      "side business", [](SmartRule& r) { r.then.side = "business"; }, "");
  add(
      "one share",
      [](SmartRule& r) {
        r.then.category.reset();
        r.then.split = shares({10000});
      },
      "A split needs at least two parts.");
  add(
      "zero share",
      [](SmartRule& r) {
        // The shares add up to exactly 10000, so only the check on each share can refuse them.
        r.then.category.reset();
        r.then.split = shares({10000, 0});
      },
      "Every part of a split needs a share above 0%.");
  add(
      "shares short of 100%",
      [](SmartRule& r) {
        // 6000 and 3000 make 9000, and each share is fine by itself, so the total is what fails.
        r.then.category.reset();
        r.then.split = shares({6000, 3000});
      },
      "Split shares must add up to 100%.");
  add(
      "huge shares do not wrap to 100%",
      [](SmartRule& r) {
        r.then.category.reset();
        // Twice the maximum is 2^64 - 2. Adding 2 gives 2^64, which is 0 in 64 bits, and the last
        // share then brings it to 10000.
        const std::int64_t max = std::numeric_limits<std::int64_t>::max();
        // Summed in 64 bits these would wrap to exactly 10000.
        r.then.split = shares({max, max, 2, 10000});
      },
      "Split shares must add up to 100%.");
  add(
      "blank share category",
      [](SmartRule& r) {
        r.then.category.reset();
        r.then.split = shares({5000, 5000});
        // Two halves pass the count, size and total checks, which run earlier, so the blank
        // category is the first thing to fail.
        r.then.split[1].category = " ";
      },
      "Every part of a split needs a category.");
  add(
      "split and category",
      [](SmartRule& r) {
        // The category from valid_rule is left in place on purpose; it is what clashes with the
        // split.
        r.then.split = shares({5000, 5000});
      },
      "Split a line or give it one category, not both.");
  add(
      "split alone",
      [](SmartRule& r) {
        r.then.category.reset();
        r.then.split = shares({5000, 5000});
      },
      "");
  add(
      "share side is not tested here",
      [](SmartRule& r) {
        // An odd side on a share passes, while the same text as the side of the whole rule would
        // be refused.
        r.then.category.reset();
        r.then.split = shares({5000, 5000});
        r.then.split[0].side = "Nonsense";
      },
      "");
  return cases;
}

TEST(SmartRuleTest, ChecksInOrder) {
  for (const CheckCase& c : check_cases()) {
    const auto result = validate_smart_rule(c.rule);
    if (c.error.empty()) {
      // Reading error() from a result that holds a value is undefined. The streamed text is
      // evaluated only when the expectation fails, and then there is an error to read.
      EXPECT_TRUE(result.has_value()) << c.what << ": " << result.error();
    } else {
      // An ASSERT is needed here because the next line reads error(). If it fails, the test ends
      // and the remaining rows do not run.
      ASSERT_FALSE(result.has_value()) << c.what;
      EXPECT_EQ(result.error(), c.error) << c.what;
    }
  }
}

TEST(SmartRuleTest, Summaries) {
  SmartRule amazon;
  amazon.when.merchant = MerchantCondition{TextMatch::contains, "amazon"};
  amazon.when.direction = Direction::out;
  amazon.when.min_cents = 2000;
  amazon.when.accounts = {3, 4};
  amazon.then.category = "Shopping";
  amazon.then.add_tags = {"online"};
  EXPECT_EQ(describe_smart_rule(amazon),
            "When merchant contains \"amazon\", money out, amount at least $20.00, 2 accounts: "
            "file under Shopping, tag online");

  SmartRule split;
  // The padded text shows that the summary trims the merchant but keeps its letters as typed.
  split.when.merchant = MerchantCondition{TextMatch::starts_with, "  costco "};
  // Equal bounds must give one amount, and 123450 also shows that no thousands separator is
  // written.
  split.when.min_cents = 123450;
  split.when.max_cents = 123450;
  split.when.owners = {"joint"};
  // The empty name must read "uncategorized" in the summary, not leave a gap after "or".
  split.when.categories = {"Groceries", ""};
  split.then.rename = " Costco ";
  split.then.split = {Share{"Food", 3333, std::nullopt}, Share{"Home", 3333, std::nullopt},
                      Share{"Gifts", 3334, std::nullopt}};
  split.then.add_tags = {"bulk", "warehouse"};
  split.then.side = "business";
  split.then.hide = true;
  EXPECT_EQ(describe_smart_rule(split),
            "When merchant starts with \"costco\", amount $1234.50, 1 owner, "
            "category Groceries or uncategorized: rename to \"Costco\", "
            "split 33.33% Food / 33.33% Home / 33.34% Gifts, tag bulk, warehouse, "
            "mark business, hide from totals");

  // This rule has no action, so its summary ends right after the colon and space. The blank
  // merchant is still described, although validation would not count it as a condition.
  SmartRule range;
  range.when.merchant = MerchantCondition{TextMatch::exact, ""};
  range.when.direction = Direction::in;
  // 5 cents needs the leading zero in "$0.05".
  range.when.min_cents = 5;
  range.when.max_cents = 100000;
  range.when.owners = {"a", "b"};
  range.when.accounts = {1};
  EXPECT_EQ(describe_smart_rule(range),
            "When merchant is \"\", money in, amount $0.05 to $1000.00, 1 account, 2 owners: ");

  SmartRule up_to;
  up_to.when.max_cents = 99;
  up_to.then.split = {Share{"A", 2550, std::nullopt}, Share{"B", 7450, std::nullopt}};
  EXPECT_EQ(describe_smart_rule(up_to), "When amount up to $0.99: split 25.5% A / 74.5% B");

  // A default rule has neither conditions nor actions, and describing it must still work.
  EXPECT_EQ(describe_smart_rule(SmartRule{}), "When : ");
}

TEST(SmartRuleTest, PercentTexts) {
  // The shares add up to 12551, which is fine because this function formats without checking
  // totals. The side on "Home" does not appear in the text.
  EXPECT_EQ(share_percent_texts({Share{"Food", 3333, std::nullopt}, Share{"Home", 5000, "business"},
                                 Share{"Gifts", 1667, std::nullopt},
                                 Share{"Odd", 2550, std::nullopt}, Share{"Tiny", 1, std::nullopt}}),
            (std::vector<std::string>{"33.33% Food", "50% Home", "16.67% Gifts", "25.5% Odd",
                                      "0.01% Tiny"}));
}

struct MerchantCase {
  TextMatch how;
  std::string text;
  std::string payee;
  bool matches;
};

TEST(SmartRuleTest, MerchantTest) {
  // Several rows depend on which form of the payee matches. "starbucks" is not at the start of the
  // folded line, which begins with "checkcard", so that row passes through the normalized name.
  // "blue bottle" fails the exact test because "sq" stays in the name. The last row feeds bytes
  // that are not valid UTF-8 and expects a plain mismatch.
  const MerchantCase cases[] = {
      {TextMatch::exact, "Blue  Bottle", "BLUE BOTTLE", true},
      {TextMatch::exact, "sq blue bottle", "SQ *BLUE BOTTLE #123", true},
      {TextMatch::exact, "blue bottle", "SQ *BLUE BOTTLE #123", false},
      {TextMatch::exact, "#123", "#123 STORE", false},  // an empty merchant name never matches
      {TextMatch::starts_with, "starbucks", "CHECKCARD STARBUCKS 0312", true},
      {TextMatch::starts_with, "0312", "CHECKCARD STARBUCKS 0312", false},
      {TextMatch::contains, "STARBUCKS 0312", "checkcard starbucks\t0312", true},
      {TextMatch::contains, "mktplace pmts 2k4", "AMAZON MKTPLACE PMTS*2K4TZ1A", true},
      {TextMatch::contains, "whole foods", "WHOLE\u00A0FOODS", true},
      {TextMatch::contains, "  ", "ANYTHING", true},  // an empty condition passes
      {TextMatch::contains, "café", "CAFÉ ROUGE", true},
      {TextMatch::contains, "target", "WALMART", false},
      {TextMatch::contains, "x", "\xFF\xFE", false},
  };
  for (const MerchantCase& c : cases) {
    EXPECT_EQ(merchant_matches(MerchantCondition{c.how, c.text}, c.payee), c.matches)
        << c.text << " / " << c.payee;
  }
}

// Only the amount varies. The conditions test relies on the other values: account 7, owner "joint"
// and no category.
RuleCandidate candidate(std::int64_t cents) {
  return RuleCandidate{"WHOLE FOODS #10", "joint", cents, 7, std::nullopt};
}

TEST(SmartRuleTest, ConditionsMatch) {
  Conditions size;
  size.max_cents = 5000;
  // The limit applies to the size, so both signs of 5000 fit and one cent more does not.
  EXPECT_TRUE(conditions_match(size, candidate(-5000)));
  EXPECT_TRUE(conditions_match(size, candidate(5000)));
  EXPECT_FALSE(conditions_match(size, candidate(-5001)));
  // The maximum stays set, so the range is now 100 to 5000. 99 falls just below it and 100 sits on
  // the bound.
  size.min_cents = 100;
  EXPECT_FALSE(conditions_match(size, candidate(-99)));
  EXPECT_TRUE(conditions_match(size, candidate(100)));

  // The size of INT64_MIN is its unsigned magnitude.
  Conditions huge;
  // The largest signed value is 2^63 - 1, and the size of the smallest is 2^63, one more, so the
  // minimum is met.
  huge.min_cents = std::numeric_limits<std::int64_t>::max();
  EXPECT_TRUE(conditions_match(huge, candidate(std::numeric_limits<std::int64_t>::min())));
  // The same amount is now one above the maximum. A magnitude kept in a signed type could not show
  // this.
  huge.max_cents = std::numeric_limits<std::int64_t>::max();
  EXPECT_FALSE(conditions_match(huge, candidate(std::numeric_limits<std::int64_t>::min())));

  Conditions direction;
  direction.direction = Direction::in;
  EXPECT_TRUE(conditions_match(direction, candidate(1)));
  // Zero is tested against both directions and must fit neither.
  EXPECT_FALSE(conditions_match(direction, candidate(0)));
  direction.direction = Direction::out;
  EXPECT_FALSE(conditions_match(direction, candidate(0)));
  EXPECT_TRUE(conditions_match(direction, candidate(-1)));

  Conditions accounts;
  accounts.accounts = {3, 7};
  EXPECT_TRUE(conditions_match(accounts, candidate(1)));
  accounts.accounts = {3};
  EXPECT_FALSE(conditions_match(accounts, candidate(1)));

  Conditions owners;
  owners.owners = {"Joint"};  // case-sensitive
  EXPECT_FALSE(conditions_match(owners, candidate(1)));
  owners.owners = {"p1", "joint"};
  EXPECT_TRUE(conditions_match(owners, candidate(1)));

  Conditions categories;
  // An empty entry matches the candidate because it has no category; once one is filed, the same
  // condition fails.
  categories.categories = {""};
  EXPECT_TRUE(conditions_match(categories, candidate(1)));
  RuleCandidate filed = candidate(1);
  filed.category = "Groceries";
  EXPECT_FALSE(conditions_match(categories, filed));
  categories.categories = {"groceries"};  // ASCII case ignored
  EXPECT_TRUE(conditions_match(categories, filed));

  Conditions merchant;
  merchant.merchant = MerchantCondition{TextMatch::contains, "whole foods"};
  // Merchant and direction must both hold, so changing the sign or the text is enough to break the
  // match.
  merchant.direction = Direction::out;
  EXPECT_TRUE(conditions_match(merchant, candidate(-1)));
  EXPECT_FALSE(conditions_match(merchant, candidate(1)));
  merchant.merchant->text = "trader";
  EXPECT_FALSE(conditions_match(merchant, candidate(-1)));

  EXPECT_TRUE(conditions_match(Conditions{}, candidate(0)));
}

SmartRule rule_with(std::int64_t id, Actions then) {
  SmartRule r;
  r.id = id;
  // "whole" occurs in the payee that candidate() returns, so a rule built here matches unless the
  // test changes it.
  r.when.merchant = MerchantCondition{TextMatch::contains, "whole"};
  r.then = std::move(then);
  return r;
}

TEST(SmartRuleTest, OutcomeCombinesInListOrder) {
  Actions dining;
  // The padding around the category and the rename, and the blank tag, check the clean-up done
  // while combining.
  dining.category = " Dining out ";
  dining.add_tags = {" Trip ", "", "food"};
  dining.side = "personal";
  dining.rename = "  Whole Foods ";
  Actions split;
  split.split = {Share{"A", 5000, std::nullopt}, Share{"B", 5000, "business"}};
  // "trip" and "FOOD" repeat earlier tags in another case, so just "new" is added and the first
  // spellings stay.
  split.add_tags = {"trip", "FOOD", "new"};
  split.hide = true;
  Actions later;
  later.side = "business";

  // The first rule sets a category, the second replaces it with a split, and the third overrides
  // the side. The rename from the first rule survives because no later rule sets one.
  const auto a = smart_rule_outcome(
      {rule_with(1, dining), rule_with(2, split), rule_with(3, later)}, candidate(-100));
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->matched_rule_ids, (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(a->category, std::nullopt);
  EXPECT_EQ(a->split, split.split);
  EXPECT_EQ(a->rename, "Whole Foods");
  EXPECT_EQ(a->tags, (std::vector<std::string>{"Trip", "food", "new"}));
  EXPECT_EQ(a->side, "business");
  EXPECT_TRUE(a->hide);

  // With the order reversed, the category comes last and clears the split.
  const auto b = smart_rule_outcome({rule_with(2, split), rule_with(1, dining)}, candidate(-100));
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->category, "Dining out");
  EXPECT_TRUE(b->split.empty());
  EXPECT_TRUE(b->hide);  // never back to false
  EXPECT_EQ(b->side, "personal");
}

TEST(SmartRuleTest, OutcomeSkipsDisabledConditionlessAndUnmatched) {
  // The three rules share an action that would show, so a rule let through by mistake gives an
  // outcome instead of none.
  Actions hide;
  hide.hide = true;
  SmartRule disabled = rule_with(1, hide);
  disabled.enabled = false;
  // This rule is enabled but has no condition, and must be passed over although empty conditions
  // match any line.
  SmartRule no_condition;
  no_condition.id = 2;
  no_condition.then = hide;
  SmartRule other = rule_with(3, hide);
  // Replacing the text leaves an enabled rule with a real condition that does not fit the payee.
  other.when.merchant->text = "trader";
  EXPECT_EQ(smart_rule_outcome({disabled, no_condition, other}, candidate(-100)), std::nullopt);
  EXPECT_EQ(smart_rule_outcome({}, candidate(-100)), std::nullopt);

  // A matching rule with no action still counts as matched.
  const auto empty = smart_rule_outcome({rule_with(9, Actions{})}, candidate(-100));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->matched_rule_ids, (std::vector<std::int64_t>{9}));
}

TEST(SmartRuleTest, NewRuleTags) {
  // "ÉTÉ" is dropped only if lowering handles letters beyond ASCII. "Food" comes back with its
  // capital, as written.
  EXPECT_EQ(new_rule_tags({"Trip", "Food", "ÉTÉ", "new"}, {"trip", "été"}),
            (std::vector<std::string>{"Food", "new"}));
  EXPECT_TRUE(new_rule_tags({}, {"a"}).empty());
}

}  // namespace
}  // namespace fin_ledger
