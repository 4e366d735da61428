/*
 * Checks how plain structs travel to and from JSON once json_record and json_enum overloads
 * describe them. Input mostly goes down two roads: straight from text, where errors carry a line
 * and column, and through a parsed Value, where they carry no position and repeated keys have
 * already been merged. text_road and value_road give back "ok" or the error text, so an
 * expectation can hold a whole message. The tests share no state and may run in any order.
 */
#include "fin_json/record.h"

#include <gtest/gtest.h>

#include "fin_json/test_roads.h"

// The records below have the shapes of the stored rule records; a module declares its own
// records the same way, next to the code that stores them.
namespace sample {

// The order of the enumerators counts, because json_enum pairs them with texts by position.
// Swapping them here alone would make the text "in" read as Direction::out.
enum class Direction { in, out };
enum class TextMatch { contains, exact, starts_with };

// The initializer of how agrees with what an absent key reads as, so a condition built in code
// equals one read from text without "how".
struct MerchantCondition {
  TextMatch how = TextMatch::contains;
  std::string text;
  bool operator==(const MerchantCondition&) const = default;
};

// An empty member is left out when written, so a default-built Conditions becomes {}. An empty
// vector and an absent key are therefore the same after a round trip.
struct Conditions {
  std::optional<MerchantCondition> merchant;
  std::optional<Direction> direction;
  std::optional<std::int64_t> min_cents;
  std::vector<std::int64_t> accounts;
  std::vector<std::string> categories;
  bool operator==(const Conditions&) const = default;
};

// The tests build this by aggregate initialization, so they rely on the member order. The order of
// keys and array elements in JSON comes from json_record instead.
struct Rule {
  std::string contains;
  std::string category;
  std::optional<Direction> direction;
  bool user = false;
  bool operator==(const Rule&) const = default;
};

struct SmartRule {
  std::int64_t id = 0;
  std::string name;
  bool enabled = true;
  Conditions when;
  // Compares member by member down through Conditions and MerchantCondition; the round-trip checks
  // need all three comparisons.
  bool operator==(const SmartRule&) const = default;
};

// Has no operator==, so the tests look at single members or at the written text. Repeats differ by
// container: the map keeps the later value, the set keeps one copy.
struct Budgets {
  std::map<std::string, std::int64_t> monthly;
  std::set<std::string> rollover;
};

// Each member starts at 0 and is defaulted in json_record, so a test input can name just the
// number it is about.
struct Numbers {
  std::uint8_t u8 = 0;
  std::uint32_t u32 = 0;
  std::uint64_t u64 = 0;
  std::int32_t i32 = 0;
  std::int64_t i64 = 0;
  double f64 = 0;
  std::size_t usize = 0;
};

// A pair is written as a two-element array. JSON object keys are strings, so the integer key 9 is
// written as "9" and parsed back on reading.
struct Baseline {
  std::vector<std::pair<std::int32_t, std::int64_t>> years;
  std::map<std::int64_t, std::string> by_id;
};

// An explicit null for patch reads as std::nullopt, not as a Value holding null, so null and an
// absent key look alike afterwards.
struct Change {
  fin_json::Value value;
  std::optional<fin_json::Value> patch;
};

// The unnamed Tag argument carries no data and just selects the overload. The function stands in
// the namespace of its enum, where argument-dependent lookup finds it through Tag<Direction>.
inline auto json_enum(fin_json::Tag<Direction>) {
  return fin_json::enum_texts("in", "out");
}
// The texts follow the enumerators one for one: the third, "startsWith", belongs to starts_with. A
// new enumerator needs its text at the same position.
inline auto json_enum(fin_json::Tag<TextMatch>) {
  return fin_json::enum_texts("contains", "exact", "startsWith");
}

inline auto json_record(fin_json::Tag<MerchantCondition>) {
  using namespace fin_json::fields;
  return fin_json::record<MerchantCondition>("MerchantCondition",
                                             defaulted("how", &MerchantCondition::how),
                                             required("text", &MerchantCondition::text));
}

inline auto json_record(fin_json::Tag<Conditions>) {
  using namespace fin_json::fields;
  // optional takes an absent key or null as empty, while defaulted takes an absent key but refuses
  // null. Without skip_if_empty an optional with no value would be written as null, as Rule's
  // direction is.
  return fin_json::record<Conditions>(
      "Conditions", optional("merchant", &Conditions::merchant).skip_if_empty(),
      optional("direction", &Conditions::direction).skip_if_empty(),
      optional("minCents", &Conditions::min_cents).skip_if_empty(),
      defaulted("accounts", &Conditions::accounts).skip_if_empty(),
      defaulted("categories", &Conditions::categories).skip_if_empty());
}

inline auto json_record(fin_json::Tag<Rule>) {
  using namespace fin_json::fields;
  // The field order here is the writing order and also the meaning of the array form, so moving a
  // field changes how existing arrays read. optional_held may be absent from an object but must
  // have its place in an array: ["a","b",null,true] reads, ["a","b"] does not.
  return fin_json::record<Rule>(
      "Rule", required("contains", &Rule::contains), required("category", &Rule::category),
      optional_held("direction", &Rule::direction), required("user", &Rule::user));
}

inline auto json_record(fin_json::Tag<SmartRule>) {
  using namespace fin_json::fields;
  // The default true is given here as well as in the member initializer. Keep the two equal, or a
  // rule read without "enabled" would differ from one built in code.
  return fin_json::record<SmartRule>(
      "SmartRule", required("id", &SmartRule::id), defaulted("name", &SmartRule::name),
      defaulted("enabled", &SmartRule::enabled, true), defaulted("when", &SmartRule::when));
}

inline auto json_record(fin_json::Tag<Budgets>) {
  using namespace fin_json::fields;
  // monthly must be named even if it has no entries, so {} is refused; rollover may be left out.
  return fin_json::record<Budgets>("Budgets", required("monthly", &Budgets::monthly),
                                   defaulted("rollover", &Budgets::rollover));
}

inline auto json_record(fin_json::Tag<Numbers>) {
  using namespace fin_json::fields;
  // usize names its codec because std::size_t can be the same type as one of the fixed-width
  // integers, and then the type alone could not choose the wording "expected usize".
  return fin_json::record<Numbers>("Numbers", defaulted("u8", &Numbers::u8),
                                   defaulted("u32", &Numbers::u32), defaulted("u64", &Numbers::u64),
                                   defaulted("i32", &Numbers::i32), defaulted("i64", &Numbers::i64),
                                   defaulted("f64", &Numbers::f64),
                                   defaulted<fin_json::UsizeCodec>("usize", &Numbers::usize));
}

inline auto json_record(fin_json::Tag<Baseline>) {
  using namespace fin_json::fields;
  // object_only turns the array form off, so [[]] is refused as a sequence before its elements are
  // looked at.
  return fin_json::record<Baseline>("Baseline", defaulted("years", &Baseline::years),
                                    defaulted("byId", &Baseline::by_id))
      .object_only();
}

inline auto json_record(fin_json::Tag<Change>) {
  using namespace fin_json::fields;
  return fin_json::record<Change>("Change", required("value", &Change::value),
                                  optional("patch", &Change::patch));
}

}  // namespace sample

namespace fin_json {
namespace {

using sample::Direction;
using sample::Rule;
using sample::SmartRule;
using test_roads::text_road;
using test_roads::value_road;

// Covers a record with a field order known to both forms. Output uses the object form, even for
// values that were read from an array.
TEST(RecordUsage, RuleObjectAndArrayFormsOnBothRoads) {
  const Rule rule{"coffee", "Dining", std::nullopt, true};
  const std::string text = json_to_text(rule);
  EXPECT_EQ(text, R"({"contains":"coffee","category":"Dining","direction":null,"user":true})");
  EXPECT_EQ(json_from_text<Rule>(text), rule);
  EXPECT_EQ(json_from_value<Rule>(*json_read_value(text)), rule);

  const Rule in{"pay", "Income", Direction::in, true};
  // The same rule in three spellings: keys in declared order, an array, and an object with
  // shuffled keys, white space and the enum as a single-key map {"in":null}.
  for (const char* form : {R"({"contains":"pay","category":"Income","direction":"in","user":true})",
                           R"(["pay","Income","in",true])",
                           R"( { "user" : true , "direction" : { "in" : null } ,
                                 "category" : "Income", "contains" : "pay" } )"}) {
    EXPECT_EQ(json_from_text<Rule>(form), in) << form;
    EXPECT_EQ(json_from_value<Rule>(*json_read_value(form)), in) << form;
  }
  // Left out of the object: none. The array form must hold it.
  EXPECT_EQ(json_from_text<Rule>(R"({"contains":"a","category":"b","user":true})")->direction,
            std::nullopt);
  // null fills the third place, so the array has its four elements and direction is still empty.
  EXPECT_EQ(json_from_text<Rule>(R"(["a","b",null,true])")->direction, std::nullopt);

  // Both messages are spelled out because they can differ in more than the position. A wrong type
  // is met while reading, before missing keys are looked for: {"category":5} complains of the 5
  // although contains is absent too. Among several missing keys the first in declared order is
  // named. With a surplus element the text road stops at it, column 20, while the value road knows
  // the full length and reports 5.
  const struct {
    const char* text;
    const char* text_error;
    const char* value_error;
  } cases[] = {
      {R"({"contains":"a","category":"b"})", "missing field `user` at line 1 column 31",
       "missing field `user`"},
      {R"({"category":5})", "invalid type: integer `5`, expected a string at line 1 column 13",
       "invalid type: integer `5`, expected a string"},
      {R"({"user":true})", "missing field `contains` at line 1 column 13",
       "missing field `contains`"},
      {R"(["a","b",null])",
       "invalid length 3, expected struct Rule with 4 elements at line 1 column 14",
       "invalid length 3, expected struct Rule with 4 elements"},
      {R"(["a","b"])", "invalid length 2, expected struct Rule with 4 elements at line 1 column 9",
       "invalid length 2, expected struct Rule with 4 elements"},
      {R"(["a","b",null,true,1])", "trailing characters at line 1 column 20",
       "invalid length 5, expected fewer elements in array"},
      {R"({"contains":null})", "invalid type: null, expected a string at line 1 column 16",
       "invalid type: null, expected a string"},
      {R"("rule")", "invalid type: string \"rule\", expected struct Rule at line 1 column 6",
       "invalid type: string \"rule\", expected struct Rule"},
      {R"({"contains":"a","category":"b","direction":"up","user":true})",
       "unknown variant `up`, expected `in` or `out` at line 1 column 47",
       "unknown variant `up`, expected `in` or `out`"},
      // Two bad values: the text road meets them in document order, the value road in byte
      // order of the keys.
      {R"({"user":1,"contains":2})",
       "invalid type: integer `1`, expected a boolean at line 1 column 9",
       "invalid type: integer `2`, expected a string"},
  };
  // Streaming c.text names the failing row, which a loop would otherwise hide.
  for (const auto& c : cases) {
    EXPECT_EQ(text_road<Rule>(c.text), c.text_error) << c.text;
    EXPECT_EQ(value_road<Rule>(c.text), c.value_error) << c.text;
  }
}

TEST(RecordUsage, DuplicateKeysRefusedInTextKeptLastInValues) {
  const char* text = R"({"contains":"a","category":"b","user":true,"category":"c"})";
  // Column 53 is the closing quote of the second "category", so the repeat is refused before its
  // value is read.
  EXPECT_EQ(text_road<Rule>(text), "duplicate field `category` at line 1 column 53");
  EXPECT_EQ(json_from_value<Rule>(*json_read_value(text))->category, "c");
  // Unknown keys are skipped whatever they hold, even repeated.
  EXPECT_EQ(text_road<Rule>(
                R"({"note":[1,{"x":null}],"contains":"a","note":0,"category":"b","user":true})"),
            "ok");
  // A key written with an escape matches the plain key.
  EXPECT_EQ(text_road<Rule>(R"({"cont\u0061ins":"a","category":"b","user":true})"), "ok");
  // Matching is exact: case differs, so the required key is missing.
  EXPECT_EQ(text_road<Rule>(R"({"Contains":"a","category":"b","user":true})"),
            "missing field `contains` at line 1 column 43");
}

TEST(RecordUsage, DefaultsAndLeftOutKeys) {
  const auto seven = json_from_text<SmartRule>(R"({"id":7})");
  ASSERT_TRUE(seven);
  // Just id was given; the other three members hold their defaults. The array [7] below reads the
  // same, since the fields after the first are all defaulted.
  EXPECT_EQ(*seven, (SmartRule{7, "", true, {}}));
  EXPECT_EQ(json_from_text<SmartRule>("[7]"), seven);
  EXPECT_EQ(json_from_value<SmartRule>(Value::Array{Value(7)}), seven);
  // An empty array lacks the required id, so the length is refused. The message gives the full
  // count of 4 although one element would do.
  EXPECT_EQ(text_road<SmartRule>("[]"),
            "invalid length 0, expected struct SmartRule with 4 elements at line 1 column 2");
  // A null is not taken as "use the default": a defaulted field that is present must have its own
  // type.
  EXPECT_EQ(text_road<SmartRule>(R"({"id":7,"enabled":null})"),
            "invalid type: null, expected a boolean at line 1 column 22");

  sample::Conditions none;
  EXPECT_EQ(json_to_text(none), "{}");
  sample::Conditions min;
  min.min_cents = 500;
  EXPECT_EQ(json_to_text(min), R"({"minCents":500})");
  EXPECT_EQ(json_from_text<sample::Conditions>(R"({"direction":null})"), none);
  // The array stops after two of five fields. The rest may be absent, so the result equals an
  // untouched Conditions.
  EXPECT_EQ(json_from_text<sample::Conditions>("[null,null]"), none);
  EXPECT_EQ(text_road<sample::Conditions>(R"({"accounts":null})"),
            "invalid type: null, expected a sequence at line 1 column 16");
  // Five elements fill the five fields; the error stands at the sixth, the 5 in column 23.
  EXPECT_EQ(text_road<sample::Conditions>("[null,null,null,[],[],5]"),
            "trailing characters at line 1 column 23");
  EXPECT_EQ(text_road<sample::Budgets>("{}"), "missing field `monthly` at line 1 column 2");
  EXPECT_EQ(text_road<sample::Budgets>(R"({"monthly":{},"monthly":{}})"),
            "duplicate field `monthly` at line 1 column 23");
  // The repeat is found when its key has been read, before the colon and the white space.
  EXPECT_EQ(text_road<sample::Budgets>(R"({"monthly":{} ,"monthly" :{}})"),
            "duplicate field `monthly` at line 1 column 24");
}

TEST(RecordUsage, EnumsByText) {
  using sample::MerchantCondition;
  using sample::TextMatch;
  EXPECT_EQ(json_from_text<MerchantCondition>(R"({"text":"amazon"})")->how, TextMatch::contains);
  // An enum value may also be a map with one key, the variant's text, whose value must be null.
  EXPECT_EQ(json_from_text<MerchantCondition>(R"({"how":{"exact":null},"text":"amazon"})")->how,
            TextMatch::exact);
  EXPECT_EQ(json_to_text(MerchantCondition{TextMatch::starts_with, "a"}),
            R"({"how":"startsWith","text":"a"})");
  // The roads part ways on a wrong shape. The text road wants a quote or a brace and reports
  // "expected value" at the byte that is neither, so a 3 fails in column 8. The value road sees
  // the parsed value and can name its type. With two keys in the map the text road fails at the
  // comma, column 21, where it needs the closing brace.
  const struct {
    const char* text;
    const char* text_error;
    const char* value_error;
  } cases[] = {
      {R"({"how":"Exact","text":"a"})",
       "unknown variant `Exact`, expected one of `contains`, `exact`, `startsWith` at line 1 "
       "column 14",
       "unknown variant `Exact`, expected one of `contains`, `exact`, `startsWith`"},
      {R"({"how":3,"text":"a"})", "expected value at line 1 column 8",
       "invalid type: integer `3`, expected string or map"},
      {R"({"how":null,"text":"a"})", "expected value at line 1 column 8",
       "invalid type: null, expected string or map"},
      {R"({"how":{"exact":1},"text":"a"})",
       "invalid type: integer `1`, expected unit at line 1 column 17",
       "invalid type: integer `1`, expected unit"},
      {R"({"how":{},"text":"a"})", "expected value at line 1 column 9",
       "invalid value: map, expected map with a single key"},
      {R"({"how":{"exact":null,"contains":null},"text":"a"})", "expected value at line 1 column 21",
       "invalid value: map, expected map with a single key"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_road<MerchantCondition>(c.text), c.text_error) << c.text;
    EXPECT_EQ(value_road<MerchantCondition>(c.text), c.value_error) << c.text;
  }
}

TEST(RecordUsage, IntegerWidthsAndFloats) {
  // Number syntax decides the kind before the range is checked. 9223372036854775808 is one above
  // the i64 maximum but still an integer, so it fails on its value; 18446744073709551616 no longer
  // fits 64 bits, reads as floating point and fails on its type. -0 also counts as floating point.
  // A refused sequence is reported before its bracket, hence column 7 for [1].
  const struct {
    const char* text;
    const char* error;  // the value road gives the same without the position
    const char* position;
  } cases[] = {
      {R"({"i64":5.0})", "invalid type: floating point `5.0`, expected i64",
       " at line 1 column 10"},
      {R"({"i64":-0})", "invalid type: floating point `-0.0`, expected i64", " at line 1 column 9"},
      {R"({"i64":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64", " at line 1 column 26"},
      {R"({"i32":3000000000})", "invalid value: integer `3000000000`, expected i32",
       " at line 1 column 17"},
      {R"({"u8":-1})", "invalid value: integer `-1`, expected u8", " at line 1 column 8"},
      {R"({"u8":256})", "invalid value: integer `256`, expected u8", " at line 1 column 9"},
      {R"({"u32":-1})", "invalid value: integer `-1`, expected u32", " at line 1 column 9"},
      {R"({"u64":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64",
       " at line 1 column 27"},
      {R"({"usize":"3"})", "invalid type: string \"3\", expected usize", " at line 1 column 12"},
      {R"({"f64":"x"})", "invalid type: string \"x\", expected f64", " at line 1 column 10"},
      {R"({"f64":true})", "invalid type: boolean `true`, expected f64", " at line 1 column 11"},
      {R"({"i64":[1]})", "invalid type: sequence, expected i64", " at line 1 column 7"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_road<sample::Numbers>(c.text), std::string(c.error) + c.position) << c.text;
    EXPECT_EQ(value_road<sample::Numbers>(c.text), c.error) << c.text;
  }
  // The integers except usize sit at an end of their range, to show that the limits themselves are
  // accepted. The 7 for f64 is an integer in the text and comes back as 7.0.
  const auto n = json_from_text<sample::Numbers>(
      R"({"u8":255,"u32":4294967295,"u64":18446744073709551615,"i32":-2147483648,)"
      R"("i64":-9223372036854775808,"f64":7,"usize":3})");
  ASSERT_TRUE(n) << n.error().text();
  EXPECT_EQ(n->u8, 255);
  EXPECT_EQ(n->u64, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(n->i64, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(n->f64, 7.0);
  EXPECT_EQ(json_to_text(*n),
            R"({"u8":255,"u32":4294967295,"u64":18446744073709551615,"i32":-2147483648,)"
            R"("i64":-9223372036854775808,"f64":7.0,"usize":3})");
}

TEST(RecordUsage, MapsSetsPairsAndFreeValues) {
  const auto b = json_from_text<sample::Budgets>(
      R"({"monthly":{"Groceries":1,"Groceries":2,"Fuel":-3},"rollover":["b","a","b"]})");
  ASSERT_TRUE(b) << b.error().text();
  // Repeated keys are refused for record fields but not for map entries, where the later 2
  // replaces the 1.
  EXPECT_EQ(b->monthly.at("Groceries"), 2);
  EXPECT_EQ(json_to_text(*b), R"({"monthly":{"Fuel":-3,"Groceries":2},"rollover":["a","b"]})");
  EXPECT_EQ(text_road<sample::Budgets>(R"({"monthly":[]})"),
            "invalid type: sequence, expected a map at line 1 column 11");

  sample::Baseline base{{{2026, 100}, {2027, -5}}, {{10, "ten"}, {9, "nine"}, {-7, "minus"}}};
  const std::string text = json_to_text(base);
  // byId follows the numeric order of the std::map: -7, 9, 10. Ordered as strings, "10" would
  // stand before "9".
  EXPECT_EQ(text,
            R"({"years":[[2026,100],[2027,-5]],"byId":{"-7":"minus","9":"nine","10":"ten"}})");
  const auto back = json_from_text<sample::Baseline>(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->years, base.years);
  EXPECT_EQ(back->by_id, base.by_id);
  // Integer keys are read at their own width: out of range is refused, never cut down.
  using ByU8 = std::map<std::uint8_t, int>;
  using ByI32 = std::map<std::int32_t, int>;
  using ByU64 = std::map<std::uint64_t, int>;
  using ByI64 = std::map<std::int64_t, int>;
  EXPECT_EQ(text_road<ByU8>(R"({"255":1,"256":2})"),
            "invalid type: string \"256\", expected u8 at line 1 column 14");
  // 4294967296 is 2 to the power 32; cut down to 32 bits it would become key 0.
  EXPECT_EQ(text_road<ByI32>(R"({"4294967296":1})"),
            "invalid type: string \"4294967296\", expected i32 at line 1 column 13");
  EXPECT_EQ(value_road<ByU64>(R"({"-1":1})"),
            "invalid type: string \"-1\", expected u64");
  EXPECT_EQ(json_from_text<ByU64>(R"({"18446744073709551615":1})")
                ->begin()
                ->first,
            std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(text_road<ByI64>(R"({"":1})"),
            "invalid type: string \"\", expected i64 at line 1 column 3");

  // A pair needs exactly two elements. A short one is noticed at its closing bracket, a long one
  // at the third element, and both happen to be column 16.
  EXPECT_EQ(text_road<sample::Baseline>(R"({"years":[[2026]]})"),
            "invalid length 1, expected a tuple of size 2 at line 1 column 16");
  EXPECT_EQ(text_road<sample::Baseline>(R"({"years":[[1,2,3]]})"),
            "trailing characters at line 1 column 16");
  EXPECT_EQ(value_road<sample::Baseline>(R"({"years":[[1,2,3]]})"),
            "invalid length 3, expected fewer elements in array");
  EXPECT_EQ(text_road<sample::Baseline>("[[]]"),
            "invalid type: sequence, expected struct Baseline at line 1 column 0");

  const auto change =
      json_from_text<sample::Change>(R"({"value":{"b":[1.5,-2],"a":null},"patch":null})");
  ASSERT_TRUE(change);
  EXPECT_EQ(change->patch, std::nullopt);
  // The free value comes back with its keys in byte order, a before b, whatever order the text
  // had. patch is written as null because its field has no skip_if_empty.
  EXPECT_EQ(json_to_text(*change), R"({"value":{"a":null,"b":[1.5,-2]},"patch":null})");
  EXPECT_EQ(text_road<sample::Change>(R"({"patch":1})"),
            "missing field `value` at line 1 column 11");
}

TEST(RecordUsage, NestingCountsInsideRecordsAndSkippedValues) {
  // The record is one level; a skipped value 126 deep makes 127 levels: accepted.
  std::string ok = R"({"contains":"a","category":"b","user":true,"note":)" + std::string(126, '[') +
                   std::string(126, ']') + "}";
  EXPECT_EQ(text_road<Rule>(ok), "ok");
  std::string deep = R"({"contains":"a","category":"b","user":true,"note":)" +
                     std::string(127, '[') + std::string(127, ']') + "}";
  // 50 characters stand before the first bracket, so column 177 is the 127th bracket, the one that
  // would open level 128.
  EXPECT_EQ(text_road<Rule>(deep), "recursion limit exceeded at line 1 column 177");
}

TEST(RecordUsage, RoundTripThroughTextValueAndPrettyText) {
  SmartRule rule{42, "Coffee \"shops\"\n", false, {}};
  rule.when.merchant = sample::MerchantCondition{sample::TextMatch::exact, "caf\xc3\xa9"};
  rule.when.direction = Direction::out;
  rule.when.accounts = {3, -1};
  rule.when.categories = {};

  const std::string text = json_to_text(rule);
  // min_cents was never set and categories is empty, so neither key appears.
  EXPECT_EQ(text, R"({"id":42,"name":"Coffee \"shops\"\n","enabled":false,"when":{"merchant":)"
                  R"({"how":"exact","text":"café"},"direction":"out","accounts":[3,-1]}})");
  EXPECT_EQ(json_from_text<SmartRule>(text), rule);

  // The value form holds every object's members in byte order of their keys.
  const Value value = json_to_value(rule);
  EXPECT_EQ(json_value_to_string(value),
            R"({"enabled":false,"id":42,"name":"Coffee \"shops\"\n","when":{"accounts":[3,-1],)"
            R"("direction":"out","merchant":{"how":"exact","text":"café"}}})");
  EXPECT_EQ(json_from_value<SmartRule>(value), rule);

  EXPECT_EQ(json_to_pretty_text(rule),
            "{\n"
            "  \"id\": 42,\n"
            "  \"name\": \"Coffee \\\"shops\\\"\\n\",\n"
            "  \"enabled\": false,\n"
            "  \"when\": {\n"
            "    \"merchant\": {\n"
            "      \"how\": \"exact\",\n"
            "      \"text\": \"café\"\n"
            "    },\n"
            "    \"direction\": \"out\",\n"
            "    \"accounts\": [\n"
            "      3,\n"
            "      -1\n"
            "    ]\n"
            "  }\n"
            "}");
  EXPECT_EQ(json_from_text<SmartRule>(json_to_pretty_text(rule)), rule);

  const std::vector<Rule> rules{{"a", "b", Direction::in, true}, {"c", "d", std::nullopt, true}};
  // Each list element chooses its form by itself; the last check below mixes an array and an
  // object in one list.
  const auto list = json_from_text<std::vector<Rule>>(json_to_text(rules));
  EXPECT_EQ(list, rules);
  EXPECT_EQ(json_to_pretty_text(std::vector<Rule>{}), "[]");
  EXPECT_EQ(text_road<std::vector<Rule>>("null"),
            "invalid type: null, expected a sequence at line 1 column 4");
  EXPECT_EQ(text_road<std::vector<Rule>>(R"([["a","b",null,true],{"contains":1}])"),
            "invalid type: integer `1`, expected a string at line 1 column 34");
}

}  // namespace
}  // namespace fin_json
