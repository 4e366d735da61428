#include "fin_sync/setting_parts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "fin_json/reader.h"
#include "fin_json/writer.h"

namespace fin_sync::setting_parts {
namespace {

using fin_json::Value;

Value json(std::string_view text) {
  auto value = fin_json::json_read_value(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(*value) : Value();
}

std::string text(const Value& value) {
  return fin_json::json_value_to_string(value);
}

const PartRule& rule_of(std::string_view key) {
  const PartRule* rule = part_rule(key);
  EXPECT_NE(rule, nullptr) << key;
  static const PartRule whole;
  return rule == nullptr ? whole : *rule;
}

FieldMap parts_of(std::string_view key, std::string_view value, const FieldMap& kept = {}) {
  auto parts = cut(json(value), rule_of(key), kept);
  EXPECT_TRUE(parts.has_value()) << key << " " << value;
  return parts ? std::move(*parts) : FieldMap();
}

// What the other computer builds from the parts alone, and what this one builds from its own
// text with them.
std::string merged(std::string_view key, std::optional<std::string_view> local,
                   const FieldMap& parts) {
  const auto& rule = rule_of(key);
  const std::optional<Value> value = local ? std::optional<Value>(json(*local)) : std::nullopt;
  const Value* base = value ? &*value : nullptr;
  return text(merge(base, parts, rule, ItemNumbers::of(base, rule)));
}

// Every part by its name: the parts each setting's text is cut into, and that the text is put
// back together from on a computer that holds none of it (new elements in the order of their
// names).
TEST(SettingParts, EachSettingIsCutIntoItsParts) {
  struct Case {
    std::string_view key;
    std::string_view text;
    std::vector<std::string> names;
    std::string_view back;  // empty: the text itself
  };
  const std::vector<Case> cases{
      {"budgets",
       R"({"monthly":{"Food":6000,"Home":9000},"rollover":["Food","Fun"]})",
       {"monthly\x1f"
        "Food",
        "monthly\x1f"
        "Home",
        "rollover\x1f"
        "Food",
        "rollover\x1f"
        "Fun"},
       {}},
      {"closed_months",
       R"(["2027-02","2027-01"])",
       {"2027-01", "2027-02"},
       R"(["2027-01","2027-02"])"},
      {"cancel_marks", R"(["NETFLIX","GYM"])", {"GYM", "NETFLIX"}, R"(["GYM","NETFLIX"])"},
      {"categories.aliases", R"([["Food","Meals"]])", {R"(["Food","Meals"])"}, {}},
      {"side_rules", R"({"acme":"business"})", {"acme"}, {}},
      {"goals", R"([{"id":"g1","name":"Car"}])", {"g1"}, {}},
      // A rule travels without its number here; another computer gives each one of its own, in
      // the order of their names, and puts them in their places.
      {"smart_rules",
       R"([{"gid":"r9","id":4,"name":"Coffee"},{"id":7,"name":"Old"}])",
       {"7",
        "place\x1f"
        "7",
        "place\x1f"
        "r9",
        "r9"},
       R"([{"gid":"r9","id":2,"name":"Coffee"},{"gid":"7","id":1,"name":"Old"}])"},
      {"watch_lists",
       R"([{"gid":"w1","name":"Deli","query":"deli"}])",
       {"place\x1f"
        "w1",
        "w1"},
       {}},
      {"household",
       R"({"people":[{"id":"p1","name":"Ann"}],"state":"CA"})",
       {"people\x1f"
        "p1",
        "state"},
       {}},
  };
  for (const auto& c : cases) {
    const auto parts = parts_of(c.key, c.text);
    std::vector<std::string> names;
    for (const auto& [name, value] : parts) names.push_back(name);
    EXPECT_EQ(names, c.names) << c.key;
    EXPECT_EQ(merged(c.key, std::nullopt, parts), c.back.empty() ? c.text : c.back) << c.key;
  }
  // A set's element and an item travel as they are, an item without its number here.
  const auto rule = parts_of("smart_rules", R"([{"gid":"r9","id":4,"name":"Coffee"}])");
  EXPECT_EQ(text(rule.at("r9")), R"({"name":"Coffee"})");
  EXPECT_EQ(text(parts_of("closed_months", R"(["2027-01"])").at("2027-01")), R"("2027-01")");
  // What has no form to cut travels whole.
  EXPECT_FALSE(cut(json(R"({"a":1})"), rule_of("closed_months"), {}));
  EXPECT_FALSE(cut(json(R"([{"name":"no id"}])"), rule_of("goals"), {}));
  EXPECT_FALSE(cut(json("true"), rule_of("business_enabled"), {}));
}

// A part put in changes only what it names: a removed element or item goes, one new here comes
// after those held, an item keeps its number here and a new one takes the next above every one
// held (the items kept home among them), with its household id.
TEST(SettingParts, APartChangesOnlyWhatItNames) {
  FieldMap parts = parts_of("budgets", R"({"monthly":{"Food":6000},"rollover":["Food"]})");
  parts.insert_or_assign(
      "rollover\x1f"
      "Food",
      Value());
  parts.insert_or_assign(
      "rollover\x1f"
      "Home",
      Value("Home"));
  parts.insert_or_assign(
      "monthly\x1f"
      "Home",
      Value(9000));
  EXPECT_EQ(merged("budgets", R"({"monthly":{"Food":6000},"rollover":["Food"]})", parts),
            R"({"monthly":{"Food":6000,"Home":9000},"rollover":["Home"]})");

  const FieldMap months{{"2027-01", Value()}, {"2026-12", Value("2026-12")}};
  EXPECT_EQ(merged("closed_months", R"(["2027-02","2027-01"])", months),
            R"(["2027-02","2026-12"])");

  const std::string_view rules = R"([{"gid":"mine","id":3,"name":"Mine"},{"id":9,"name":"Home"}])";
  FieldMap rule_parts{{"mine", json(R"({"name":"Mine again"})")},
                      {"theirs", json(R"({"name":"Theirs"})")}};
  EXPECT_EQ(merged("smart_rules", rules, rule_parts),
            R"([{"gid":"mine","id":3,"name":"Mine again"},{"id":9,"name":"Home"},)"
            R"({"gid":"theirs","id":10,"name":"Theirs"}])");
  rule_parts.insert_or_assign("mine", Value());
  EXPECT_EQ(merged("smart_rules", rules, rule_parts),
            R"([{"id":9,"name":"Home"},{"gid":"theirs","id":10,"name":"Theirs"}])");
  // The form an earlier version reads holds no household id of this version's own.
  EXPECT_EQ(text(without_own_ids(json(rules), rule_of("smart_rules"))),
            R"([{"id":3,"name":"Mine"},{"id":9,"name":"Home"}])");
  EXPECT_EQ(text(without_own_ids(json(R"([{"id":"g","name":"Car"}])"), rule_of("goals"))),
            R"([{"id":"g","name":"Car"}])");
}

TEST(SettingParts, APlaceLiesBetweenItsNeighbours) {
  std::mt19937 rng(7);
  std::vector<std::string> places;
  for (int i = 0; i < 400; ++i) {
    const std::size_t at = places.empty() ? 0 : rng() % (places.size() + 1);
    const std::string below = at == 0 ? std::string() : places[at - 1];
    const std::string above = at == places.size() ? std::string() : places[at];
    const std::string place = place_between(below, above);
    ASSERT_FALSE(place.empty());
    ASSERT_NE(place.back(), '0') << place;
    if (!below.empty()) {
      ASSERT_LT(below, place);
    }
    if (!above.empty()) {
      ASSERT_LT(place, above);
    }
    places.insert(places.begin() + static_cast<std::ptrdiff_t>(at), place);
  }
  EXPECT_TRUE(std::is_sorted(places.begin(), places.end()));
  EXPECT_EQ(place_between("", ""), "i");
  EXPECT_EQ(place_between("z", ""), "zi");
  EXPECT_EQ(place_between("", "1"), "0i");
  // Out of order, the place goes after the one below.
  EXPECT_GT(place_between("b", "b"), "b");
}

// A move gives the moved item alone a new place, so that a move on one computer and an add or
// another move on the other both stand, and both computers end in one order.
TEST(SettingParts, AMoveAndAnAddMadeApartBothStand) {
  const std::string_view start =
      R"([{"gid":"a","id":1},{"gid":"b","id":2},{"gid":"c","id":3},{"gid":"d","id":4}])";
  const FieldMap kept = parts_of("smart_rules", start);
  // She moves d to the front; he adds e at the end and moves a below b.
  const FieldMap hers = parts_of(
      "smart_rules",
      R"([{"gid":"d","id":4},{"gid":"a","id":1},{"gid":"b","id":2},{"gid":"c","id":3}])", kept);
  const FieldMap his =
      parts_of("smart_rules",
               R"([{"gid":"b","id":2},{"gid":"a","id":1},{"gid":"c","id":3},{"gid":"d","id":4},)"
               R"({"gid":"e","id":5}])",
               kept);
  const auto changed = [&](const FieldMap& now) {
    std::vector<std::string> names;
    for (const auto& [name, value] : settings::changed_fields(now, kept)) names.push_back(name);
    return names;
  };
  EXPECT_EQ(changed(hers), std::vector<std::string>{"place\x1f"
                                                    "d"});
  const auto his_changes = changed(his);
  EXPECT_EQ(his_changes.size(), 3u);  // e, its place, and one place of a or b
  // Each computer keeps the other's changes over its own text.
  FieldMap all = kept;
  for (const auto& now : {hers, his}) {
    for (const auto& [name, value] : settings::changed_fields(now, kept)) {
      all.insert_or_assign(name, value);
    }
  }
  const auto order = [](const std::string& list) {
    std::string out;
    const Value items = json(list);
    for (const Value& item : items.as_array()) out += item.find("gid")->as_string();
    return out;
  };
  // d and b took the same place before a, and stand by their household ids.
  EXPECT_EQ(order(merged("smart_rules", start, all)), "bdace");
  EXPECT_EQ(order(merged("smart_rules", std::nullopt, all)), "bdace");
}

}  // namespace
}  // namespace fin_sync::setting_parts
