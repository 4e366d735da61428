/*
 * Checks how a record with enum-keyed maps is written and read, through the text and through a
 * parsed value, which must agree except for the position that only text errors carry. The sample
 * types stand in their own namespace, with json_enum and json_record beside them so that lookup by
 * the Tag argument's type can find them.
 */
#include <gtest/gtest.h>

#include "fin_json/record.h"
#include "fin_json/test_roads.h"

// Maps keyed by a declared enum, and the field kind whose array form must hold its element.
namespace sample_keys {

enum class Status { single, joint, head };

struct Year {
  std::int32_t year = 0;
  std::map<Status, std::int64_t> base;
  std::map<Status, std::int64_t> extra;  // may be left out of the object, not of the array
  bool operator==(const Year&) const = default;
};

// The texts stand in the order of the enumerators: `joint` is second in both lists.
inline auto json_enum(fin_json::Tag<Status>) {
  return fin_json::enum_texts("single", "joint", "head");
}

inline auto json_record(fin_json::Tag<Year>) {
  using namespace fin_json::fields;
  return fin_json::record<Year>("Year", required("year", &Year::year),
                                required("base", &Year::base),
                                defaulted_held("extra", &Year::extra));
}

}  // namespace sample_keys

namespace fin_json {
namespace {

using sample_keys::Status;
using sample_keys::Year;
using test_roads::text_road;
using test_roads::value_road;

// The map is built with head first, but std::map sorts by enumerator, so single (0) is written
// before head (2).
TEST(EnumMapKeys, KeysAreTheEnumTextsWrittenInEnumOrder) {
  const Year year{2026, {{Status::head, 3}, {Status::single, 1}}, {{Status::joint, 2}}};
  const std::string text = json_to_text(year);
  EXPECT_EQ(text, R"({"year":2026,"base":{"single":1,"head":3},"extra":{"joint":2}})");
  EXPECT_EQ(json_from_text<Year>(text), year);
  EXPECT_EQ(json_from_value<Year>(json_to_value(year)), year);
}

TEST(EnumMapKeys, RepeatedKeyKeepsTheLaterValueOnBothRoads) {
  const char* text = R"({"year":1,"base":{"joint":5,"single":1,"joint":7}})";
  for (const auto& read :
       {json_from_text<Year>(text), json_from_value<Year>(*json_read_value(text))}) {
    // Stops here on a failed read, since the next line dereferences the result.
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(read->base,
              (std::map<Status, std::int64_t>{{Status::single, 1}, {Status::joint, 7}}));
  }
}

TEST(EnumMapKeys, UnknownKeyAndHeldDefault) {
  // Columns count bytes up to and including the error point. In the first case the quote that
  // closes "married" is byte 27, and in the third the literal 1.0 ends at byte 30.
  const struct {
    const char* text;
    const char* text_error;
    const char* value_error;
  } cases[] = {
      {R"({"year":1,"base":{"married":1}})",
       "unknown variant `married`, expected one of `single`, `joint`, `head` at line 1 column 27",
       "unknown variant `married`, expected one of `single`, `joint`, `head`"},
      // A key is matched exactly: no case folding, no trimming.
      {R"({"year":1,"base":{"Single":1}})",
       "unknown variant `Single`, expected one of `single`, `joint`, `head` at line 1 column 26",
       "unknown variant `Single`, expected one of `single`, `joint`, `head`"},
      {R"({"year":1,"base":{"single":1.0}})",
       "invalid type: floating point `1.0`, expected i64 at line 1 column 30",
       "invalid type: floating point `1.0`, expected i64"},
      // The held field may be left out of the object, but the array must reach it.
      {R"({"year":1,"base":{}})", "ok", "ok"},
      {R"([1,{}])", "invalid length 2, expected struct Year with 3 elements at line 1 column 6",
       "invalid length 2, expected struct Year with 3 elements"},
      {R"([1,{},{"head":4}])", "ok", "ok"},
      {R"({"year":1,"base":{},"extra":null})",
       "invalid type: null, expected a map at line 1 column 32",
       "invalid type: null, expected a map"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_road<Year>(c.text), c.text_error) << c.text;
    EXPECT_EQ(value_road<Year>(c.text), c.value_error) << c.text;
  }
  // The road result says only ok, so the left-out map is looked at here: it must come back empty.
  EXPECT_TRUE(json_from_text<Year>(R"({"year":1,"base":{}})")->extra.empty());
}

}  // namespace
}  // namespace fin_json
