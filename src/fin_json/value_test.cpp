#include "fin_json/value.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "fin_json/reader.h"
#include "fin_json/writer.h"

namespace fin_json {
namespace {

// Keys up to 15 bytes are compared as words: every order a byte-by-byte comparison gives must
// come out, around the inside/outside edge, with prefixes, zero bytes and bytes above ASCII.
TEST(ObjectKeys, ByteOrderWhateverOrderTheyCameIn) {
  const std::vector<std::string> keys = {
      "",
      "a",
      std::string("a\0", 2),
      std::string("a\0b", 3),
      std::string("a\0\0", 3),
      "ab",
      "abcdefg",
      "abcdefgh",
      "abcdefghi",
      "abcdefghijklmn",
      "abcdefghijklmno",
      "abcdefghijklmnp",
      "abcdefghijklmnop",
      "abcdefghijklmnoa",
      "abcdefghijklmnopq",
      "abcdefghijklm\xc3\xa9",
      "b",
      "B",
      "~",
      "\x7f",
      "\xc3\xa9",
      "\xf4\x8f\xbf\xbf",
      "\xef\xbf\xbf\xef\xbf\xbf\xef\xbf\xbf\xef\xbf\xbf\xef\xbf\xbf",
      "\xf4\x8f\xbf\xbf\xf4\x8f\xbf\xbf\xf4\x8f\xbf\xbf\xf4\x8f\xbf\xbf",
  };
  std::map<std::string, int> by_bytes;
  for (std::size_t i = 0; i < keys.size(); ++i) by_bytes[keys[i]] = static_cast<int>(i);
  const std::vector<std::pair<std::string, int>> expected(by_bytes.begin(), by_bytes.end());
  std::mt19937 shuffle(7);
  for (int round = 0; round < 20; ++round) {
    std::vector<std::size_t> order(keys.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), shuffle);
    Value built = Value::object();
    for (const std::size_t i : order) built.set(keys[i], static_cast<int>(i));
    // The same members read from a text in that order.
    Writer writer;
    writer.begin_object();
    for (const std::size_t i : order) {
      writer.key(keys[i]);
      writer.unsigned_integer(i);
    }
    writer.end_object();
    const auto read = json_read_value(writer.take());
    ASSERT_TRUE(read) << read.error().text();
    for (const Value* v : {static_cast<const Value*>(&built), &*read}) {
      std::vector<std::pair<std::string, int>> got;
      for (const auto& [key, member] : v->as_object()) {
        got.emplace_back(std::string(key), static_cast<int>(member.as_unsigned()));
      }
      EXPECT_EQ(got, expected);
      for (const auto& key : keys) EXPECT_NE(v->find(key), nullptr) << key;
      EXPECT_EQ(v->find("abcdefghijklmnopqr"), nullptr);
      EXPECT_EQ(v->find(std::string("a\0\0\0", 4)), nullptr);
    }
    EXPECT_EQ(built, *read);
  }
}

// The members sit in one block, so every change moves members about; what the map form gave
// (one member per key, the member's value found again after other keys come and go) holds.
TEST(ObjectKeys, ChangesKeepOneMemberPerKey) {
  Value::Object object;
  EXPECT_TRUE(object.try_emplace("m", 1).second);
  EXPECT_FALSE(object.try_emplace("m", 2).second);
  EXPECT_FALSE(object.insert_or_assign("m", "now a text of some length").second);
  EXPECT_TRUE(object.emplace(std::string("a"), Value::array()).second);
  object["z"] = Value(true);
  object.insert({MemberKey("k"), Value(3)});
  EXPECT_EQ(object.at("m"), Value("now a text of some length"));
  EXPECT_THROW((void)object.at("missing"), std::out_of_range);
  // A key taken from a member's own short text, while that member moves to make room.
  object["b"] = Value("short key");
  object[object.at("b").as_string()] = Value(9);
  const Value copy(object);
  EXPECT_EQ(object.erase("m"), 1U);
  EXPECT_EQ(object.erase("m"), 0U);
  object.erase(object.find("a"));
  EXPECT_EQ(json_value_to_string(Value(object)),
            R"({"b":"short key","k":3,"short key":9,"z":true})");
  // The copy is whole and apart.
  EXPECT_EQ(json_value_to_string(copy),
            R"({"a":[],"b":"short key","k":3,"m":"now a text of some length","short key":9,)"
            R"("z":true})");
  object.erase(object.begin(), object.end());
  EXPECT_TRUE(object.empty());
}

TEST(FreeValue, TextsAroundTheInsideEdgeAndMovesIntoTheirOwnHolder) {
  for (std::size_t n = 0; n <= 18; ++n) {
    const std::string text(n, static_cast<char>('a' + n));
    const Value v(text);
    const Value copy = v;
    EXPECT_EQ(copy.as_string(), text);
    EXPECT_EQ(copy, v);
    EXPECT_NE(Value(text + "x"), v);
  }
  Value moved_from("a text longer than the inside holds");
  const Value moved = std::move(moved_from);
  EXPECT_TRUE(moved_from.is_null());  // NOLINT: a moved-from value is null
  EXPECT_EQ(moved.as_string(), "a text longer than the inside holds");

  // A value given a part of itself takes the part whole.
  auto nested = json_read_value(R"([{"k":["a text longer than the inside holds",{"x":1}]}])");
  ASSERT_TRUE(nested);
  Value v = std::move(*nested);
  v = std::move(v.as_array()[0]);
  v = std::move(v.as_object()["k"]);
  EXPECT_EQ(json_value_to_string(v), R"(["a text longer than the inside holds",{"x":1}])");
  v = v.as_array()[1];
  EXPECT_EQ(json_value_to_string(v), R"({"x":1})");

  // An empty array holds nothing until it is changed.
  Value empty = Value::array();
  EXPECT_TRUE(std::as_const(empty).as_array().empty());
  EXPECT_EQ(empty, Value(Value::Array{}));
  empty.as_array().push_back(Value(1));
  EXPECT_EQ(json_value_to_string(empty), "[1]");
}

}  // namespace
}  // namespace fin_json
