/*
 * Checks how a settings value is compared with its state at the last exchange, cut into named
 * fields and merged back. Values are written as JSON text, parsed by json() and mostly compared as
 * text again through text(). A null field value stands for a removed field throughout. The last
 * test chains split, diff and merge; the ones before it try the single steps on chosen input.
 */
#include "fin_sync/settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fin_json/reader.h"
#include "fin_json/writer.h"

namespace fin_sync::settings {
namespace {

using fin_json::Value;

// Bad JSON marks the test failed with the offending text but doesn't stop it; the caller gets a
// default Value instead of the content of an empty optional.
Value json(std::string_view text) {
  auto value = fin_json::json_read_value(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(*value) : Value();
}

std::string text(const Value& value) {
  return fin_json::json_value_to_string(value);
}

TEST(SettingsFields, IdTextOfAnItem) {
  // A string id is taken without its quotes; other values become compact JSON, so 7 gives "7" and
  // the object comes out with its keys sorted. Null, a missing key and an item that is no object
  // give no id.
  const std::vector<std::pair<std::string_view, std::optional<std::string>>> cases{
      {R"({"name":"Car"})", "Car"},       {R"({"name":7})", "7"},
      {R"({"name":true})", "true"},       {R"({"name":{"b":1,"a":[2]}})", R"({"a":[2],"b":1})"},
      {R"({"name":null})", std::nullopt}, {R"({"other":"Car"})", std::nullopt},
      {R"("Car")", std::nullopt},
  };
  for (const auto& [item, id] : cases) {
    EXPECT_EQ(item_id_text(json(item), "name"), id) << item;
  }
}

TEST(SettingsFields, ChangedFieldsSendsNewChangedAndRemoved) {
  // "a" is equal on both sides, and "was-null" is null here and absent below, which counts as no
  // change, so neither is sent.
  const FieldMap old{
      {"a", json("1")}, {"b", json("[1]")}, {"gone", json(R"({"x":1})")}, {"was-null", Value()}};
  const FieldMap now{{"a", json("1")}, {"b", json("[2]")}, {"c", json("true")}};
  const auto changed = changed_fields(now, old);
  ASSERT_EQ(changed.size(), 3u);
  EXPECT_EQ(changed[0].first, "b");
  EXPECT_EQ(text(changed[0].second), "[2]");
  EXPECT_EQ(changed[1].first, "c");
  EXPECT_EQ(changed[2].first, "gone");
  EXPECT_TRUE(changed[2].second.is_null());
  EXPECT_TRUE(changed_fields(now, now).empty());
}

TEST(SettingsFields, PutKeyedItemReplacesRemovesOrAppends) {
  // Each call parses its own copy of the list, so one edit doesn't carry over to the next; the
  // value null asks for removal.
  const auto after = [](std::string_view list_text, std::string_view id, std::string_view value) {
    Value list = json(list_text);
    put_keyed_item(list.as_array(), "name", id, json(value));
    return text(list);
  };
  const std::string two = R"([{"name":"A","v":1},{"name":"B"},{"name":"A","v":2}])";
  // Only the first of two items with one id is touched.
  EXPECT_EQ(after(two, "A", R"({"name":"A","v":9})"),
            R"([{"name":"A","v":9},{"name":"B"},{"name":"A","v":2}])");
  EXPECT_EQ(after(two, "A", "null"), R"([{"name":"B"},{"name":"A","v":2}])");
  EXPECT_EQ(after(two, "C", R"({"name":"C"})"),
            R"([{"name":"A","v":1},{"name":"B"},{"name":"A","v":2},{"name":"C"}])");
  EXPECT_EQ(after(two, "C", "null"), two);
}

TEST(SettingsFields, MergeKeysMakesRoomForInnerKeysAndListedItems) {
  const SettingMerge rule = SettingMerge::keys(kHouseholdLists);
  const std::string us(1, kFieldSeparator);
  // "people" is a string and "pets" a number, so neither can hold the inner fields below; the
  // merge must replace them with a list and an object.
  const Value local = json(R"({"city":"Oslo","people":"not a list","pets":3})");
  const FieldMap fields{{"city", Value()},
                        {"people" + us + "a", json(R"({"id":"a","name":"Ann"})")},
                        {"pets" + us + "cat", json("1")}};
  EXPECT_EQ(text(merge_fields(&local, fields, rule)),
            R"({"people":[{"id":"a","name":"Ann"}],"pets":{"cat":1}})");
}

// A key that turns from a cut object or list into one value sends the value and nulls for
// what was cut; the nulls must not take the new value apart.
TEST(SettingsFields, MergeKeepsAKeyThatNowTravelsWhole) {
  const std::string us(1, kFieldSeparator);
  const Value local = json(R"({"Food":{"monthly":1},"people":[{"id":"a"}]})");
  // One item of "people" has no id to name a field by, and the list comes as one value. "Rent" has
  // only a null inner field and no local value, so it must not show up as an empty object.
  const FieldMap fields{{"Food", json("5")},
                        {"Food" + us + "monthly", Value()},
                        {"people", json(R"([{"id":"a"},{"name":"no id"}])")},
                        {"people" + us + "a", Value()},
                        {"Rent" + us + "monthly", Value()}};
  EXPECT_EQ(text(merge_fields(&local, fields, SettingMerge::keys(kHouseholdLists))),
            R"({"Food":5,"people":[{"id":"a"},{"name":"no id"}]})");
}

// Each computer's text, sent as fields since the last exchange and merged into the other's,
// ends equal to the sender's, empty inner objects and lists included.
TEST(SettingsFields, KeysTextsConvergeThroughEmptiedInnerValues) {
  const SettingMerge rule = SettingMerge::keys(kHouseholdLists);
  struct Case {
    std::string_view before, after;
  };
  const Case cases[] = {
      {R"({"Food":{"monthly":1}})", R"({"Food":{}})"},
      {R"({})", R"({"Food":{}})"},
      {R"({"Food":{}})", R"({"Food":{"monthly":2}})"},
      {R"({"Food":{}})", R"({})"},
      {R"({"people":[{"id":"a"}]})", R"({"people":[]})"},
      {R"({"people":[]})", R"({"people":[{"id":"b"}]})"},
      {R"({"Food":5})", R"({"Food":{}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.after);
    const FieldMap old = split_value(json(c.before), rule);
    // The other computer holds every field as last exchanged, then the changes on top.
    FieldMap there = old;
    for (auto& [name, value] : changed_fields(split_value(json(c.after), rule), old)) {
      // Replaces the old value with the new one or with the null of a removed field; a plain
      // insert would keep the old value.
      there.insert_or_assign(name, std::move(value));
    }
    const Value local = json(c.before);
    EXPECT_EQ(text(merge_fields(&local, there, rule)), text(json(c.after)));
  }
}

}  // namespace
}  // namespace fin_sync::settings
