/*
 * Pins the stored JSON of the rule records character by character, along with what the reader
 * accepts and how it words its errors. Whole lists go through the public functions; single records
 * go through the two local helpers, which call the JSON library directly. Exact error checks build
 * their position with at_byte, while the starts_with checks leave the position open. The expected
 * texts stand for data already stored or exchanged, so a changed key, order or omission shows up
 * here as a failure.
 */
#include "fin_ledger/rules_json.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace fin_ledger {
namespace {

template <class T>
std::string text_of(const T& value) {
  return fin_json::json_to_text(value);
}

// Mirrors the reader behind the public functions, so that one record can be read without a list
// around it. The result compares directly with a plain value or with std::unexpected.
template <class T>
std::expected<T, std::string> read(std::string_view text) {
  auto read = fin_json::json_from_text<T>(text);
  if (!read) return std::unexpected(fin_json::json_error_text(read.error()));
  return std::move(*read);
}

// The position the reader gives an error found just after the byte at index (0-based).
std::string at_byte(std::size_t index) {
  // Holds for one-line texts only, as the line number is fixed.
  return fmt::format(" at line 1 column {}", index + 1);
}

TEST(RulesJsonTest, UserRulesRoundTrip) {
  RuleList rules = rules::default_rules();
  // The key keeps three words, so "coffee" is cut off, and "#123" was dropped before that. The
  // quotes in the category test escaping.
  rules::remember(rules, "SQ *BLUE BOTTLE COFFEE #123", "Coffee \"beans\"");
  rules::add_rules(rules, {Rule{"payroll acme", "Salary", Direction::in, true},
                           Rule{"refund", "Returns", Direction::out, true}});
  const std::string text = rule_list_to_json(rules::user_rules(rules));
  EXPECT_EQ(text, R"([{"contains":"sq blue bottle","category":"Coffee \"beans\"","direction":null,)"
                  R"("user":true},{"contains":"payroll acme","category":"Salary","direction":"in",)"
                  R"("user":true},{"contains":"refund","category":"Returns","direction":"out",)"
                  R"("user":true}])");
  // Rule compares all four fields, so this also proves that null comes back as no direction.
  EXPECT_EQ(read_rule_list(text), rules::user_rules(rules));
  EXPECT_EQ(rule_list_to_json({}), "[]");
  EXPECT_EQ(read_rule_list(" [ ] "), RuleList{});
}

TEST(RulesJsonTest, RuleReading) {
  const Rule both{"gym", "Fitness", std::nullopt, true};
  // The writer always puts out direction, but the reader accepts an object without it.
  EXPECT_EQ(read<Rule>(R"({"contains":"gym","category":"Fitness","user":true})"), both);
  // Keys may come in any order, and an unknown key is skipped together with its nested value.
  EXPECT_EQ(read<Rule>(R"({"user":true,"note":[1,{"x":2}],"category":"Fitness","contains":"gym"})"),
            both);
  // The array form goes by declared order, so null has to hold the place of direction.
  EXPECT_EQ(read<Rule>(R"(["gym","Fitness",null,true])"), both);
  // An enum may also be an object whose one key is the variant and whose value is null. A false
  // user flag is kept: it is add_rules that forces it to true, not the reader.
  EXPECT_EQ(read<Rule>(R"({"contains":"gym","category":"Fitness","direction":{"out":null},)"
                       R"("user":false})"),
            (Rule{"gym", "Fitness", Direction::out, false}));

  const std::string no_user = R"({"contains":"gym","category":"Fitness"})";
  // The missing field is noticed at the closing brace, the last byte of the text.
  EXPECT_EQ(read<Rule>(no_user),
            std::unexpected("missing field `user`" + at_byte(no_user.size() - 1)));
  // The null fills the direction slot, so the element that is missing is user.
  const std::string short_array = R"(["gym","Fitness",null])";
  EXPECT_EQ(read<Rule>(short_array),
            std::unexpected("invalid length 3, expected struct Rule with 4 elements" +
                            at_byte(short_array.size() - 1)));
  EXPECT_TRUE(read<Rule>(R"({"contains":"a","contains":"b","category":"c","user":true})")
                  .error()
                  .starts_with("duplicate field `contains`"));
  // Variant names are case-sensitive.
  EXPECT_TRUE(read<Rule>(R"({"contains":"a","category":"c","direction":"IN","user":true})")
                  .error()
                  .starts_with("unknown variant `IN`, expected `in` or `out`"));
  EXPECT_TRUE(
      read<Rule>("7").error().starts_with("invalid type: integer `7`, expected struct Rule"));
}

TEST(RulesJsonTest, StoredUserRulesThatCannotBeRead) {
  // In turn: no text, an unclosed object, a second element without its required fields, a string
  // for a bool, an object instead of an array, and text after the end. One bad element fails the
  // whole list; the good ones before it are not returned.
  const std::string bad[] = {
      "",
      "{",
      R"([{"contains":"a","category":"b","user":true},{"contains":"a"}])",
      R"([{"contains":"a","category":"b","user":"yes"}])",
      R"({"contains":"a","category":"b","user":true})",
      R"([{"contains":"a","category":"b","user":true}] x)",
  };
  for (const std::string& text : bad) {
    EXPECT_FALSE(read_rule_list(text).has_value()) << text;
  }
}

TEST(RulesJsonTest, SmartRuleForms) {
  // Even at their defaults name, enabled, when and then are written; only an empty gid is left
  // out.
  SmartRule empty;
  empty.id = 1;
  EXPECT_EQ(serialize_smart_rule_list({empty}),
            R"([{"id":1,"name":"","enabled":true,"when":{},"then":{}}])");

  SmartRule full;
  full.id = 12;
  full.name = "Costco";
  full.enabled = false;
  full.when.merchant = MerchantCondition{TextMatch::starts_with, "costco"};
  full.when.direction = Direction::out;
  // Zero is a set value here, so minCents must appear in the text.
  full.when.min_cents = 0;
  full.when.max_cents = 90000;
  full.when.accounts = {3, -4};
  full.when.owners = {"joint"};
  // skip_if_empty looks at the list, not its elements, so the empty category name is written.
  full.when.categories = {"", "Groceries"};
  full.then.rename = "Costco";
  full.then.add_tags = {"bulk"};
  full.then.hide = true;
  full.then.side = "business";
  // One share without a side and one with it show that the key is left out rather than written as
  // null.
  full.then.split = {Share{"Groceries", 5000, std::nullopt}, Share{"Home", 5000, "personal"}};
  const std::string text = serialize_smart_rule_list({full, empty});
  EXPECT_EQ(text,
            R"([{"id":12,"name":"Costco","enabled":false,"when":{"merchant":{"how":"startsWith",)"
            R"("text":"costco"},"direction":"out","minCents":0,"maxCents":90000,"accounts":[3,-4],)"
            R"("owners":["joint"],"categories":["","Groceries"]},"then":{"rename":"Costco",)"
            R"("addTags":["bulk"],"hide":true,"side":"business","split":[{"category":"Groceries",)"
            R"("basisPoints":5000},{"category":"Home","basisPoints":5000,"side":"personal"}]}},)"
            R"({"id":1,"name":"","enabled":true,"when":{},"then":{}}])");
  EXPECT_EQ(read_smart_rule_list(text), (std::vector<SmartRule>{full, empty}));

  // The command road reads the same declaration from a parsed value.
  const fin_json::Value value = fin_json::json_to_value(full);
  EXPECT_EQ(fin_json::json_from_value<SmartRule>(value), full);
}

TEST(RulesJsonTest, SmartRuleReadingDefaultsAndErrors) {
  SmartRule seven;
  seven.id = 7;
  EXPECT_EQ(read_smart_rule_list(R"([{"id":7}])"), std::vector<SmartRule>{seven});
  // The array may stop after the id because the other five fields have defaults.
  EXPECT_EQ(read_smart_rule_list(R"([[7]])"), std::vector<SmartRule>{seven});

  Conditions c;
  c.min_cents = 500;
  EXPECT_EQ(text_of(c), R"({"minCents":500})");
  // For an optional field null means unset, but the defaulted list below refuses null.
  EXPECT_EQ(read<Conditions>(R"({"direction":null,"minCents":null})"), Conditions{});
  // By position, null is the merchant and "in" the direction; the fields after them are cut off
  // and stay unset.
  EXPECT_EQ(read<Conditions>(R"([null,"in"])")->direction, Direction::in);
  EXPECT_TRUE(read<Conditions>(R"({"accounts":null})")
                  .error()
                  .starts_with("invalid type: null, expected a sequence"));

  Actions a;
  EXPECT_EQ(text_of(a), "{}");
  // hide is a plain bool, so false counts as empty and is not written.
  a.hide = true;
  EXPECT_EQ(text_of(a), R"({"hide":true})");

  EXPECT_EQ(read<MerchantCondition>(R"({"text":"amazon"})"),
            (MerchantCondition{TextMatch::contains, "amazon"}));
  EXPECT_EQ(read<MerchantCondition>(R"({"how":{"exact":null},"text":"amazon"})"),
            (MerchantCondition{TextMatch::exact, "amazon"}));
  EXPECT_TRUE(read<MerchantCondition>(R"({"how":"Exact","text":"amazon"})")
                  .error()
                  .starts_with("unknown variant `Exact`, expected one of `contains`, `exact`, "
                               "`startsWith`"));
  EXPECT_TRUE(
      read<MerchantCondition>(R"({"how":"exact"})").error().starts_with("missing field `text`"));

  EXPECT_EQ(text_of(Share{"Groceries", 5000, std::nullopt}),
            R"({"category":"Groceries","basisPoints":5000})");
  EXPECT_TRUE(read<Share>(R"({"category":"Groceries"})")
                  .error()
                  .starts_with("missing field `basisPoints`"));
  // The field is a whole number, so a fraction is refused rather than rounded.
  EXPECT_FALSE(read<Share>(R"({"category":"A","basisPoints":1.5})").has_value());

  const std::string missing_id = R"([{"id":1},{"name":"x"}])";
  // The last two bytes are the object's brace and the list's bracket, so size - 2 points at the
  // brace where the missing id is noticed.
  EXPECT_EQ(read_smart_rule_list(missing_id),
            std::unexpected("missing field `id`" + at_byte(missing_id.size() - 2)));
  // The unknown key between them is skipped, yet the second id is still caught.
  EXPECT_TRUE(read_smart_rule_list(R"([{"id":1,"note":{"a":[null]},"id":2}])")
                  .error()
                  .starts_with("duplicate field `id`"));
  EXPECT_FALSE(read_smart_rule_list("[{\"id\":1}").has_value());
  EXPECT_EQ(read_smart_rule_list("[]"), std::vector<SmartRule>{});

  // The array form: a required element cut off names the record's expected length.
  EXPECT_EQ(read<SmartRule>("[]"),
            std::unexpected("invalid length 0, expected struct SmartRule with 6 elements" +
                            at_byte(1)));
  // how has a default but text does not, so one element is too few. The text is nine bytes long,
  // which puts the closing bracket at index 8.
  EXPECT_EQ(read<MerchantCondition>(R"(["exact"])"),
            std::unexpected("invalid length 1, expected struct MerchantCondition with 2 elements" +
                            at_byte(8)));
  EXPECT_EQ(read<Share>(R"(["Food"])"),
            std::unexpected("invalid length 1, expected struct Share with 3 elements" +
                            at_byte(7)));
  // An optional last element may be cut off, unlike the direction of a Rule, which needs its place
  // held.
  EXPECT_EQ(read<Share>(R"(["Food",5000])"), (Share{"Food", 5000, std::nullopt}));
  EXPECT_EQ(read<Actions>("[]"), Actions{});
}

}  // namespace
}  // namespace fin_ledger
