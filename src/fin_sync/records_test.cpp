/*
 * Pins down the wire format of the sync records and the rules of the hybrid clock. Tables of texts
 * go through each reader, and the records that come back are compared with ones built in code;
 * written text is compared byte for byte, since computers of a household must agree on it. Where a
 * record can be read or written in two ways, such as a batch whole or in parts, the tests hold one
 * way against the other rather than against a fixed answer. Helpers near the top and before the
 * batch tests turn records into text, and feed text to the reader in pieces of a chosen size.
 */
#include "fin_sync/records.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "fin_json/writer.h"
#include "fin_sync/records_json.h"

namespace fin_sync {
namespace {

constexpr std::uint32_t kMaxN = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kMaxMs = std::numeric_limits<std::uint64_t>::max();

// Copies the characters as unsigned bytes, so "\xff" becomes 255. The result owns its bytes: a
// vector made inside a call's arguments lives until that whole expression ends, which covers the
// time from_slice or feed reads through its span.
std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

// Works for any record with a write_json member and uses a new writer each time, so no text of an
// earlier record can precede this one's.
template <class T>
std::string text_of(const T& record) {
  fin_json::Writer writer;
  record.write_json(writer);
  return writer.take();
}

TEST(OpJson, ReaderTable) {
  const std::string at = R"("at":{"ms":5,"n":1,"dev":"a"})";
  struct Case {
    // One text for the reader and the outcome it must have.
    std::string text;
    std::string error;  // a part of the message; empty when the text reads
  };
  // The refused texts each break one rule. A repeated known key is an error though unknown keys
  // are skipped, and kind is matched by case, so "Set" fails. For n, -1 and 4294967296 (2^32, one
  // more than 32 bits hold) are invalid values, while 1.0 is an invalid type because of its
  // decimal point. Where schema, gid and at are all missing, the message names schema, the first
  // one declared.
  const std::vector<Case> cases = {
      {R"({"schema":1,"table":"txn","gid":"t:1","kind":"set","field":"payee","value":"x",)" + at +
           "}",
       ""},
      // Any key order and white space; keys the record does not have are skipped.
      {" {\n\t\"value\" : \"x\" , " + at + R"(, "zz":[1,{"a":2}],"field":"payee","kind":"set",)" +
           R"("gid":"t:1","table":"txn","schema":1}  )",
       ""},
      {R"({"schema":1,"table":"txn","gid":"t:1","gid":"t:2","kind":"set",)" + at + "}",
       "duplicate field `gid`"},
      {R"({"schema":1,"table":"txn","gid":"t:1","kind":"update",)" + at + "}",
       "unknown variant `update`, expected `set` or `delete`"},
      {R"({"schema":1,"table":"txn","gid":"t:1","kind":"Set",)" + at + "}", "unknown variant"},
      {R"({"schema":-1,"table":"txn","gid":"t:1","kind":"set",)" + at + "}", "invalid value"},
      {R"({"schema":1,"table":"txn","gid":"t:1","kind":"set","at":{"ms":5,"n":-1,"dev":"a"}})",
       "invalid value"},
      {R"({"schema":1,"table":"txn","gid":"t:1","kind":"set","at":{"ms":5,"n":1.0,"dev":"a"}})",
       "invalid type"},
      {R"({"schema":1,"table":"txn","gid":"t:1","kind":"set","at":{"ms":5,"n":4294967296,"dev":"a"}})",
       "invalid value"},
      {R"({"schema":1,"table":"txn","gid":"t:1","kind":"set","at":{"ms":5,"dev":"a"}})",
       "missing field `n`"},
      {R"({"schema":1,"table":"txn","gid":"t:1","kind":"set","field":"payee"})",
       "missing field `at`"},
      {R"({"table":"txn","kind":"set"})", "missing field `schema`"},
      {R"({"schema":1,"table":"txn","gid":"t:1","kind":"set","field":"payee","value":"x",)" + at +
           "} x",
       "trailing characters"},
      {R"(["1"])", "invalid type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto op = Op::read_json(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(op.has_value()) << op.error();
      // Every text that reads describes this same change, so differences of key order, spacing and
      // extra keys must leave no trace in the record.
      EXPECT_EQ(*op, Op::set("txn", "t:1", "payee", "x", Hlc{5, 1, "a"}));
    } else {
      ASSERT_FALSE(op.has_value());
      // A part of the message is enough to match, which leaves the position and wording around it
      // free.
      EXPECT_NE(op.error().find(c.error), std::string::npos) << op.error();
    }
  }
}

TEST(OpJson, DefaultsAndOtherForms) {
  // Without field and value, with "base": null, kind as a one-key object, the array form.
  for (const std::string_view text :
       {R"({"schema":1,"table":"txn","gid":"t:1","kind":"delete","at":{"ms":5,"n":1,"dev":"a"}})",
        R"({"schema":1,"table":"txn","gid":"t:1","kind":{"delete":null},"field":"","value":null,)"
        R"("at":[5,1,"a"],"base":null})",
        R"([1,"txn","t:1","delete","",null,{"ms":5,"n":1,"dev":"a"}])"}) {
    SCOPED_TRACE(text);
    const auto op = Op::read_json(text);
    ASSERT_TRUE(op.has_value()) << op.error();
    // All three texts must give the plain delete. In the first, the absent field and value fall
    // back to empty and null; in the second, "base": null reads as no base; the third, an array of
    // seven items, stops before base, the eighth and last member, which may be missing.
    EXPECT_EQ(*op, Op::delete_("txn", "t:1", Hlc{5, 1, "a"}));
  }
  // An array that ends before "at" is refused.
  EXPECT_FALSE(Op::read_json(R"([1,"txn","t:1","set"])").has_value());
}

TEST(OpJson, WritesKeysInOrderAndBaseOnlyWhenThere) {
  const Hlc at{1767225600000, 0, "a1a1a1a1a1a1a1a1"};
  // zeta goes in before alpha, but the expected text has alpha first: an object's keys come out
  // sorted, so the same value gives the same bytes whatever order it was filled in.
  fin_json::Value value = fin_json::Value::object();
  value.as_object().insert_or_assign("zeta", fin_json::Value(1));
  value.as_object().insert_or_assign("alpha", fin_json::Value("\"q\"\n"));
  const Op set = Op::set("txn", "t:00ff", "payee", value, at);
  EXPECT_EQ(text_of(set),
            R"({"schema":1,"table":"txn","gid":"t:00ff","kind":"set","field":"payee",)"
            R"("value":{"alpha":"\"q\"\n","zeta":1},"at":{"ms":1767225600000,"n":0,)"
            R"("dev":"a1a1a1a1a1a1a1a1"}})");
  // with_base is called on a const object here, so it works on a copy and leaves `set` as it was;
  // the comparison after clearing the base again relies on that.
  const Op based = set.with_base(Hlc{7, kMaxN, "b"});
  EXPECT_TRUE(
      text_of(based).ends_with(R"("at":{"ms":1767225600000,"n":0,"dev":"a1a1a1a1a1a1a1a1"},)"
                               R"("base":{"ms":7,"n":4294967295,"dev":"b"}})"));
  EXPECT_EQ(based.with_base(std::nullopt), set);
  // A delete still writes its empty field and null value. The ms of 18446744073709551615 must
  // appear digit for digit, which it could not if it passed through a double: that has only 53
  // bits of precision.
  EXPECT_EQ(text_of(Op::delete_("account", "a:1", Hlc{kMaxMs, 0, "c"})),
            R"({"schema":1,"table":"account","gid":"a:1","kind":"delete","field":"",)"
            R"("value":null,"at":{"ms":18446744073709551615,"n":0,"dev":"c"}})");
}

// A change is read as the general reader of a list reads it, whatever form its text takes: the
// writer's own (read without the general reader where its value allows) or any other.
TEST(OpJson, ReadsAsAListElementReadsIt) {
  const Hlc at{1767225600000, 3, "a1a1a1a1a1a1a1a1"};
  // A list is among the values so that the writer's form is also tried with a value that is not a
  // plain scalar.
  fin_json::Value parts = fin_json::Value::array();
  parts.as_array().emplace_back(fin_json::Value("Food"));
  std::vector<std::string> texts;
  // The numbers include both ends of the integer range, the highest unsigned 64-bit value and the
  // lowest signed one, and the strings include ones whose text needs escapes. Each value is tried
  // with and without a base, since base comes after the stamp and changes how the text ends.
  for (const fin_json::Value& value :
       {fin_json::Value(), fin_json::Value(true), fin_json::Value(false), fin_json::Value(0),
        fin_json::Value(std::uint64_t{18446744073709551615U}), fin_json::Value(-1250),
        fin_json::Value(std::numeric_limits<std::int64_t>::min()), fin_json::Value(2.5),
        fin_json::Value(""), fin_json::Value("Corner shop #12"), fin_json::Value("caf\u00e9"),
        fin_json::Value("say \"hi\"\n"), fin_json::Value("back\\slash"), parts}) {
    const Op op = Op::set("txn", "h:2026-01-02:00ff", "payee", value, at);
    texts.push_back(text_of(op));
    texts.push_back(text_of(op.with_base(Hlc{7, kMaxN, "b"})));
  }
  texts.push_back(text_of(Op::delete_("account", "a:1", Hlc{kMaxMs, 0, "c"})));
  // Near the writer's form, but not it: numbers it never writes, space, a key left out or
  // added, a stamp of another form, a text after the change.
  const std::string head = R"({"schema":1,"table":"txn","gid":"t:1","kind":"set","field":"cents",)";
  const std::string stamp = R"("at":{"ms":5,"n":1,"dev":"a"})";
  // Each value sits where a reader of the writer's own form could go wrong: -0 and 01 as odd
  // integers, 1e2 and 1.0 as numbers that are not written as integers, then one below the lowest
  // signed and one above the highest unsigned 64-bit number. The last two strings hold a raw tab
  // and a raw two-byte character instead of escapes.
  for (const std::string_view value : {"-0", "01", "1e2", "1.0", "-9223372036854775809",
                                       "18446744073709551616", "\"tab\there\"", "\"\u00e9\""}) {
    texts.push_back(head + R"("value":)" + std::string(value) + "," + stamp + "}");
  }
  texts.push_back(head + R"("value": 5,)" + stamp + "}");
  texts.push_back(head + R"("value":5,)" + stamp + R"(,"base":null})");
  texts.push_back(head + R"("value":5,"at":[5,1,"a"]})");
  texts.push_back(head + R"("value":5,"at":{"ms":5,"n":1,"dev":"a","x":1}})");
  texts.push_back(head + R"("value":5,)" + stamp + R"(,"extra":1})");
  texts.push_back(head + R"("value":5,)" + stamp + "} ");
  texts.push_back(head + R"("value":5,)" + stamp + "}x");
  texts.push_back(R"({"schema":1,"table":"txn","gid":"t:1","kind":"set",)" + stamp + "}");
  // 4294967296 is one more than schema's 32 bits hold; a reader that merely cut off the upper bits
  // would take it for 0.
  texts.push_back(R"({"schema":4294967296,"table":"txn","gid":"t:1","kind":"set","field":"f",)"
                  R"("value":1,)" +
                  stamp + "}");
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const auto alone = Op::read_json(text);
    // Brackets turn the text into a list of one change, which sends it through the list reader.
    // The test asks that both readers agree, not which texts are good, so a text can be added
    // without working out its result.
    const auto listed = read_op_list("[" + text + "]");
    ASSERT_EQ(alone.has_value(), listed.has_value());
    // When both refuse the text, nothing more is compared. The messages are left out of it, as the
    // added bracket alone moves every column by one.
    if (!alone) continue;
    ASSERT_EQ(listed->size(), 1U);
    EXPECT_EQ(*alone, listed->front());
    // The kind is compared separately, so that the test does not depend on whether two values of
    // different number kinds count as equal.
    EXPECT_EQ(alone->value.kind(), listed->front().value.kind());
  }
}

TEST(OpList, ReadsAndWritesInOrder) {
  EXPECT_EQ(op_list_to_json({}), "[]");
  EXPECT_EQ(read_op_list(" [ ] ").value(), std::vector<Op>{});
  // The first change has the later stamp, ms 2 before ms 1, so a list that was sorted by stamp on
  // its way would fail the comparison.
  const std::vector<Op> ops = {Op::delete_("txn", "b", Hlc{2, 0, "d"}),
                               Op::set("setting", "budgets", "Food", 5, Hlc{1, 0, "d"})};
  const std::string text = op_list_to_json(ops);
  EXPECT_EQ(read_op_list(text).value(), ops);
  fin_json::Writer writer;
  serialize_op_list(ops, writer);
  EXPECT_EQ(writer.text(), text);
  // One bad element fails the whole list.
  EXPECT_FALSE(read_op_list("[" + text.substr(1, text.size() - 2) + R"(,{"schema":1}])"));
}

// A seeded mix of changes survives write, read, write unchanged.
TEST(BatchJson, SeededRoundTrip) {
  // The seed is fixed, so a round that fails will fail again when the same build is run again.
  std::mt19937_64 random(20260105);
  // Gives a number from 0 to below - 1; `below` must not be 0, as the remainder would then be
  // undefined.
  const auto pick = [&](std::uint64_t below) { return random() % below; };
  const std::vector<std::string> texts = {"",      "Corner Café", "tab\there", "\x01\x1f",
                                          "\"\\/", "日本",        "a:0123"};
  // A lambda has no name for itself inside its body, so it receives itself as `self` in order to
  // recurse. Past depth 2 the choice is among the first six cases, which hold no other values;
  // lists and objects thus occur at depths 0 to 2, and the nesting always ends.
  const auto any_value = [&](auto& self, int depth) -> fin_json::Value {
    switch (pick(depth > 2 ? 6 : 8)) {
      case 0:
        return {};
      case 1:
        return fin_json::Value(pick(2) == 0);
      case 2:
        // The cast makes about half of these negative, while the next case keeps the full unsigned
        // range, including numbers above the signed maximum.
        return fin_json::Value(static_cast<std::int64_t>(random()));
      case 3:
        return fin_json::Value(random());
      case 4:
        // The result is always finite, as JSON has no text for infinity or NaN. Its size is at
        // most 2^63 / 1024 = 2^53, and dividing by a power of two loses no digits, so small ones
        // keep a fraction and large ones are whole.
        return fin_json::Value(static_cast<double>(static_cast<std::int64_t>(random())) / 1024.0);
      case 5:
        return fin_json::Value(texts[pick(texts.size())]);
      case 6: {
        fin_json::Value::Array array;
        for (std::uint64_t i = pick(4); i > 0; --i) array.push_back(self(self, depth + 1));
        return fin_json::Value(std::move(array));
      }
      default: {
        fin_json::Value object = fin_json::Value::object();
        // Up to three entries; a name drawn twice replaces the earlier value, so an object never
        // holds the same key twice and may end up with fewer.
        for (std::uint64_t i = pick(4); i > 0; --i) {
          object.as_object().insert_or_assign(texts[pick(texts.size())], self(self, depth + 1));
        }
        return object;
      }
    }
  };
  const auto any_stamp = [&] {
    // A shift by 0 to 63 spreads ms over all magnitudes, from the full 64 bits down to 0 or 1,
    // where plain random numbers would nearly always have about twenty digits. The shift must stay
    // below 64, the width of the type.
    return Hlc{random() >> pick(64), static_cast<std::uint32_t>(random()),
               texts[pick(texts.size())]};
  };
  for (int round = 0; round < 50; ++round) {
    Batch batch = Batch::new_(texts[pick(texts.size())], "a1a1", random(), {});
    // Schemas 0 to 2 are used, so the round trip also shows that reading hands on the number it
    // finds instead of demanding 1.
    batch.schema = static_cast<std::uint32_t>(pick(3));
    for (std::uint64_t i = pick(6); i > 0; --i) {
      Op op = pick(3) == 0 ? Op::delete_("txn", texts[pick(texts.size())], any_stamp())
                           : Op::set("account", "a:1", texts[pick(texts.size())],
                                     any_value(any_value, 0), any_stamp());
      // Only a set gets a base, because a delete never carries one.
      if (pick(2) == 0 && op.kind == OpKind::set) op = std::move(op).with_base(any_stamp());
      batch.ops.push_back(std::move(op));
    }
    for (std::uint64_t i = pick(3); i > 0; --i) batch.read[texts[pick(texts.size())]] = random();
    const std::string text = text_of(batch);
    const auto back = Batch::from_slice(bytes_of(text));
    ASSERT_TRUE(back.has_value()) << back.error() << "\n" << text;
    // Equal records alone would not show a change of key order or number format, so the text
    // written from the record read back is compared as well.
    EXPECT_EQ(*back, batch);
    EXPECT_EQ(text_of(*back), text);
  }
}

TEST(BatchJson, ReadMapIsWrittenSortedAndMayBeAbsent) {
  // The head lacks its closing brace; each case below adds the rest of the object itself.
  const std::string head = R"({"schema":1,"household":"0123456789abcdef","device":"a1","seq":3,)"
                           R"("ops":[])";
  const auto sorted = Batch::from_slice(bytes_of(head + R"(,"read":{"b":2,"a":1}})"));
  ASSERT_TRUE(sorted.has_value()) << sorted.error();
  EXPECT_EQ(text_of(*sorted), head + R"(,"read":{"a":1,"b":2}})");
  // The line end after the brace is white space and is accepted, while the x after a line end
  // further down is not. The absent map is read as empty and then written as {}, so writing a
  // batch that was read need not give back the bytes it came from.
  const auto without = Batch::from_slice(bytes_of(head + "}\r\n"));
  ASSERT_TRUE(without.has_value()) << without.error();
  EXPECT_TRUE(without->read.empty());
  EXPECT_EQ(text_of(*without), head + R"(,"read":{}})");
  EXPECT_FALSE(Batch::from_slice(bytes_of(head + "}\nx")).has_value());
  // ops is required even when there are no changes: leaving the key out is an error, unlike
  // leaving out read.
  EXPECT_FALSE(Batch::from_slice(bytes_of(R"({"schema":1,"household":"h","device":"a1","seq":3})"))
                   .has_value());
}

TEST(PairingJson, InviteAndJoinNeedEveryKey) {
  // The initializers follow the order of Invite's members. Household, key and device_key have the
  // lengths a real invitation uses, 16, 64 and 64 digits.
  const Invite invite{"0123456789abcdef", std::string(64, '1'), "a1", std::string(64, '2'),
                      "2026-01-05"};
  const std::string text = text_of(invite);
  EXPECT_EQ(text, R"({"household":"0123456789abcdef","key":")" + std::string(64, '1') +
                      R"(","device":"a1","device_key":")" + std::string(64, '2') +
                      R"(","made":"2026-01-05"})");
  EXPECT_EQ(Invite::from_slice(bytes_of(text)).value(), invite);
  // The values are far shorter than an invitation's, yet the error has to name the key that is
  // missing.
  const auto no_made =
      Invite::from_slice(bytes_of(R"({"household":"h","key":"k","device":"d","device_key":"p"})"));
  ASSERT_FALSE(no_made.has_value());
  EXPECT_NE(no_made.error().find("missing field `made`"), std::string::npos);

  const Join join{"0123456789abcdef", "b2", std::string(64, '3')};
  EXPECT_EQ(Join::from_slice(bytes_of(text_of(join))).value(), join);
  // Without device_key the answer is refused, and so is a lone byte 0xff, which cannot begin any
  // JSON text.
  EXPECT_FALSE(Join::from_slice(bytes_of(R"({"household":"h","device":"d"})")).has_value());
  EXPECT_FALSE(Join::from_slice(bytes_of("\xff")).has_value());
}

TEST(HlcJson, StampTextsAreTheGeneralWritersAndReadersOwn) {
  // The device texts walk along the border between characters written as they are and those that
  // need more care. "~ !#" holds the last printable ASCII character, the first one, and the two
  // neighbours of the quotation mark; the later entries have a quote, a backslash, a control
  // character, a two-byte character and a byte that is not valid UTF-8.
  const std::vector<Hlc> stamps = {{0, 0, ""},
                                   {1767225600000, 7, "a1a1a1a1a1a1a1a1"},
                                   {kMaxMs, kMaxN, "~ !#"},
                                   {5, 1, "quo\"te"},
                                   {5, 1, "back\\slash"},
                                   {5, 1, "tab\there"},
                                   {5, 1, "Caf\xc3\xa9"},
                                   {5, 1, "bad \xff byte"}};
  for (const Hlc& stamp : stamps) {
    EXPECT_EQ(stamp.json_text(), text_of(stamp)) << stamp.dev;
    const auto back = Hlc::read_json(stamp.json_text());
    ASSERT_TRUE(back.has_value()) << back.error();
    // The expected device is what the general reader makes of the general writer's text, not
    // stamp.dev itself, because a device with an invalid byte need not come back as it went in. ms
    // and n must come back exactly.
    EXPECT_EQ(*back, (Hlc{stamp.ms, stamp.n, fin_json::json_from_text<Hlc>(text_of(stamp))->dev}));
  }
  // Texts of other forms read as the general reader reads them, or fail as it fails.
  const std::vector<std::string_view> texts = {
      R"({"ms":5,"n":1,"dev":"a"})",
      R"({"ms":05,"n":1,"dev":"a"})",
      R"({"ms":5,"n":01,"dev":"a"})",
      R"({"ms":5.0,"n":1,"dev":"a"})",
      R"({"ms":-5,"n":1,"dev":"a"})",
      R"({"ms":18446744073709551616,"n":1,"dev":"a"})",
      R"({"ms":5,"n":4294967296,"dev":"a"})",
      R"({"ms":5,"n":1e2,"dev":"a"})",
      R"({"ms":5,"n":1,"dev":"a\u0062"})",
      R"({"ms":5,"n":1,"dev":"a"} )",
      R"( {"ms":5,"n":1,"dev":"a"})",
      R"({"n":1,"ms":5,"dev":"a"})",
      R"({"ms":5,"n":1,"dev":"a","x":1})",
      R"({"ms":5,"n":1,"dev":"a"}})",
      R"({"ms":5,"n":1,"dev":"a""})",
      R"({"ms":5,"n":1,"dev":"a)",
      R"({"ms":,"n":1,"dev":"a"})",
      R"({"ms":5,"n":1,"dev":5})",
      "{\"ms\":5,\"n\":1,\"dev\":\"\xc3\xa9\"}",
      "{\"ms\":5,\"n\":1,\"dev\":\"a\x01\"}",
  };
  for (const std::string_view text : texts) {
    // json_from_text reads through the record declaration in records_json.h and serves as the
    // measure for Hlc::read_json. Both must accept or refuse the same texts and give equal stamps.
    const auto general = fin_json::json_from_text<Hlc>(text);
    const auto read = Hlc::read_json(text);
    ASSERT_EQ(read.has_value(), general.has_value()) << text;
    if (read) {
      EXPECT_EQ(*read, *general) << text;
    }
  }
}

TEST(HlcOrder, MsThenNThenDeviceBytes) {
  // Each step up rests on one rule: 5,0,"b" is below 5,1,"a" because n counts before dev, "a" is
  // below "ab" as its prefix, and any stamp of ms 5 is below 6,0,"". "b" before "\xc3\xa9" needs
  // bytes compared as unsigned; as signed characters 0xc3 would be -61 and sort first.
  const std::vector<Hlc> ascending = {{5, 0, "b"},  {5, 1, "a"},         {5, 2, "a"},
                                      {5, 2, "ab"}, {5, 2, "b"},         {5, 2, "\xc3\xa9"},
                                      {6, 0, ""},   {kMaxMs, kMaxN, "a"}};
  for (std::size_t i = 0; i < ascending.size(); ++i) {
    for (std::size_t j = 0; j < ascending.size(); ++j) {
      // The position in the list is the expected order, so all 64 pairs are checked, including
      // each stamp against itself and each pair both ways round.
      EXPECT_EQ(Hlc::cmp(ascending[i], ascending[j]), i <=> j) << i << " " << j;
    }
  }
}

TEST(ClockTick, Table) {
  struct Case {
    Hlc last;
    std::uint64_t now;
    Hlc stamp;
  };
  const std::vector<Case> cases = {
      {{0, 0, "d"}, 100, {100, 0, "d"}},            // the wall clock moved on
      {{100, 7, "d"}, 101, {101, 0, "d"}},          // n starts again
      {{100, 7, "d"}, 100, {100, 8, "d"}},          // same millisecond
      {{100, 7, "d"}, 3, {100, 8, "d"}},            // the wall clock went back
      {{100, kMaxN, "d"}, 100, {100, kMaxN, "d"}},  // n stays at its highest
      {{100, kMaxN, "d"}, 101, {101, 0, "d"}},
  };
  // The stamp returned and the one kept in last must be the same, since the next tick counts on
  // from last. From 100,7 with the wall clock back at 3, the result is 100,8: stamps don't follow
  // the clock backwards.
  for (const auto& c : cases) {
    Clock clock{c.last};
    EXPECT_EQ(clock.tick(c.now), c.stamp) << c.last.ms << " " << c.last.n << " " << c.now;
    EXPECT_EQ(clock.last, c.stamp);
  }
  Clock fresh = Clock::new_("a1");
  EXPECT_EQ(fresh.last, (Hlc{0, 0, "a1"}));
  // Time 0 is not past the new clock's ms of 0, so n goes up instead, and even the first stamp is
  // above the one the clock began with.
  EXPECT_EQ(fresh.tick(0), (Hlc{0, 1, "a1"}));
}

TEST(ClockObserve, Table) {
  // The day is written out instead of taken from kObserveLimitMs, so the expected results do not
  // move along with that constant.
  constexpr std::uint64_t day = 86'400'000;
  struct Case {
    Hlc last;
    Hlc stamp;
    std::uint64_t now;
    Hlc after;
  };
  // With now at 1000 the last ms taken over is 86401000, and 86401001 is ignored. In the last case
  // now + day does not fit in 64 bits: it would wrap round to 86399994, and the partner's stamp
  // would look far too new. The limit stops at the highest value instead, so the stamp is taken.
  const std::vector<Case> cases = {
      {{10, 3, "me"}, {1000 + day, 4, "p"}, 1000, {1000 + day, 4, "me"}},  // exactly a day ahead
      {{10, 3, "me"}, {1001 + day, 4, "p"}, 1000, {10, 3, "me"}},          // one ms past it
      {{10, 3, "me"}, {10, 9, "p"}, 1000, {10, 9, "me"}},                  // same ms, larger n
      {{10, 3, "me"}, {10, 3, "p"}, 1000, {10, 3, "me"}},                  // same ms and n
      {{10, 3, "me"}, {10, 1, "p"}, 1000, {10, 3, "me"}},                  // same ms, smaller n
      {{10, 3, "me"}, {9, kMaxN, "p"}, 1000, {10, 3, "me"}},               // older
      {{10, 3, "me"}, {kMaxMs, 1, "p"}, kMaxMs - 5, {kMaxMs, 1, "me"}},    // the limit saturates
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stamp.ms);
    Clock clock{c.last};
    clock.observe(c.stamp, c.now);
    EXPECT_EQ(clock.last, c.after);
    // Whether or not the clock moved, a stamp it took over is below the next tick.
    if (clock.last != c.last) {
      // In the first case the clock stands at 86401000,4 after observing, while now is still 1000,
      // so the tick raises n to 5 and passes the partner's stamp.
      EXPECT_GT(clock.tick(c.now), c.stamp);
    }
  }
  Clock clock{{10, 3, "me"}};
  // The partner's stamp has the same ms and n but a device that sorts after "me", so it is above
  // last and yet leaves it unchanged. The tick is still above it: n becomes 4, and n is compared
  // before the device.
  clock.observe({10, 3, "zz"}, 10);
  EXPECT_GT(clock.tick(10), (Hlc{10, 3, "zz"}));
}

TEST(ClockJson, WritesAndReadsLast) {
  const Clock clock{{7, 2, "pc"}};
  EXPECT_EQ(text_of(clock), R"({"last":{"ms":7,"n":2,"dev":"pc"}})");
  // An unknown key is skipped and the stamp inside may be an array; in the next line the clock
  // itself is an array of its one member.
  EXPECT_EQ(Clock::read_json(R"( {"x":1,"last":[7,2,"pc"]} )").value(), clock);
  EXPECT_EQ(Clock::read_json(R"([{"ms":7,"n":2,"dev":"pc"}])").value(), clock);
  // A second "last" is refused as a duplicate, even though its value is null.
  EXPECT_FALSE(Clock::read_json(R"({"last":{"ms":7,"n":2,"dev":"pc"},"last":null})"));
  EXPECT_FALSE(Clock::read_json("{}"));
}

// --- Batches in parts -------------------------------------------------------------------------

// A batch read by BatchTextReader in parts of `part` bytes: what from_slice would give.
std::expected<Batch, std::string> read_in_parts(std::string_view text, std::size_t part) {
  std::vector<Op> ops;
  // The sink takes each change over by moving it, so the reader hands it on without keeping a
  // copy.
  BatchTextReader reader([&](Op&& op) -> std::expected<void, std::string> {
    ops.push_back(std::move(op));
    return {};
  });
  // `part` must be above 0, or the loop would not advance.
  for (std::size_t at = 0; at < text.size(); at += part) {
    // The piece is destroyed at the end of each round. A value that spans several pieces therefore
    // reads correctly only if the reader keeps its own copy of the text it still needs.
    const auto piece = bytes_of(text.substr(at, part));
    if (auto fed = reader.feed(piece); !fed) return std::unexpected(fed.error().text);
  }
  auto head = reader.finish();
  if (!head) return std::unexpected(head.error().text);
  // The head's count has to match what reached the sink; it is checked before the changes are
  // moved away.
  if (head->ops != ops.size()) return std::unexpected(std::string("miscounted"));
  // new_ sets the schema to 1 and leaves the rest at defaults, so the values read are copied over
  // afterwards. A member added to both Batch and BatchHead needs a line here too, or the
  // comparisons with from_slice will miss it.
  Batch batch = Batch::new_(head->household, head->device, head->seq, std::move(ops));
  batch.schema = head->schema;
  batch.read = head->read;
  batch.skipped = head->skipped;
  batch.setting_parts = head->setting_parts;
  return batch;
}

TEST(BatchInParts, WrittenAsTheWholeBatchIsWritten) {
  // The quote in the device name checks that the head escapes its texts as the whole writer does.
  // skipped stays 0 throughout, since tail takes no such number and the texts could not match
  // otherwise.
  Batch batch = Batch::new_("h#snapshot", "d\"1", 7, {});
  for (const auto& read :
       std::vector<std::map<std::string, std::uint64_t>>{{}, {{"b", 3}, {"a", 0}}}) {
    for (const std::size_t count : {0, 1, 3}) {
      batch.ops.clear();
      for (std::size_t i = 0; i < count; ++i) {
        batch.ops.push_back(
            Op::set("txn", "t:" + std::to_string(i), "payee", "Caf\xc3\xa9", Hlc{i, 1, "d"}));
      }
      batch.read = read;
      // Counts of 0 get setting_parts 1 and counts of 1 and 3 get 0, so the tail is tried both
      // with the key and without it.
      batch.setting_parts = count % 2 == 0 ? 1 : 0;
      BatchTextParts parts;
      // The calls must come in this order: head opens the list of changes, add puts in each one
      // with its comma, and tail closes the list and the object. The text is not valid JSON before
      // the tail is there.
      std::string text =
          BatchTextParts::head(batch.schema, batch.household, batch.device, batch.seq);
      for (const auto& op : batch.ops) parts.add(op, text);
      text += BatchTextParts::tail(batch.read, batch.setting_parts);
      EXPECT_EQ(text, text_of(batch));
      // Pieces of five bytes cut keys, numbers and escapes at arbitrary places.
      EXPECT_EQ(read_in_parts(text, 5).value(), batch);
      EXPECT_EQ(parts.count(), count);
    }
  }
}

TEST(BatchInParts, ReadAsFromSliceReadsIt) {
  // The value has brackets and braces inside its strings, and an escaped quote before one of them.
  // A scan that counted them as structure would end the change too early.
  const std::string op =
      R"({"schema":1,"table":"txn","gid":"t:1","kind":"set","field":"payee",)"
      R"("value":{"b":[1,{"c":"]}"}],"a":"x\"]"},"at":{"ms":5,"n":0,"dev":"d"}})";
  const std::vector<std::string> texts = {
      // Read alike.
      R"({"schema":1,"household":"h","device":"d","seq":3,"ops":[],"read":{}})",
      " { \"ops\" : [ " + op + " , " + op +
          " ] ,\n\"seq\":3 ,\"device\":\"d\",\"household\":\"h\","
          "\"schema\":2 } \r\n",
      R"({"schema":1,"household":"h","device":"d","seq":3,"ops":[)" + op + "]}",
      R"({"x":{"ops":[1,2]},"schema":1,"household":"h","device":"d","y":"}","seq":3,"ops":[]})",
      R"({"schema":1,"household":"h\u0041","device":"d","seq":18446744073709551615,"ops":[],)"
      R"("read":{"b":1,"a":2}})",
      // Refused alike.
      R"({"schema":1,"household":"h","device":"d","seq":3})",
      R"({"schema":1,"household":"h","device":"d","seq":3,"ops":[],"seq":4})",
      R"({"schema":1,"household":"h","device":"d","seq":18446744073709551616,"ops":[]})",
      R"({"schema":4294967296,"household":"h","device":"d","seq":3,"ops":[]})",
      R"({"schema":1,"household":"h","device":"d","seq":3,"ops":[]} x)",
      R"({"schema":1,"household":"h","device":"d","seq":3,"ops":[],})",
      R"({"schema":1,"household":"h","device":"d","seq":3,"ops":[1]})",
      R"({"schema":1,"household":"h","device":"d","seq":3,"ops":[)" + op + ",]}",
      R"({"schema":1,"household":"h","device":"d","seq":3,"ops":{}})",
      R"({"schema":1,"household":"h","device":"d","seq":3,"ops":[],"x":[1,}})",
      R"({"schema":1,"household":"h","device":"d","seq":3,"ops":[],"read":{"a":-1}})",
      R"({"schema":1,"household":"h","device":"d","seq":3,"ops":[])",
      R"({"schema":1,"household":"h","device":"d","seq":3,"ops":[)" + op,
      "",
      "{} ",
      "null",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    const auto whole = Batch::from_slice(bytes_of(text));
    // One byte at a time, five bytes, and everything in one piece. For the empty text nothing is
    // fed at all, so finish alone has to refuse it.
    for (const std::size_t part : {std::size_t{1}, std::size_t{5}, text.size() + 1}) {
      const auto parts = read_in_parts(text, part);
      // Both readers must agree on whether the text is a batch; their messages may differ.
      ASSERT_EQ(parts.has_value(), whole.has_value()) << (parts ? "" : parts.error());
      if (whole) {
        EXPECT_EQ(*parts, *whole);
      }
    }
  }
  // Nested past the reader's allowance inside a change, as the whole read counts it.
  const auto nested = [](int depth) {
    return R"({"schema":1,"household":"h","device":"d","seq":3,"ops":[{"schema":1,"table":"t",)"
           R"("gid":"g","kind":"set","value":)" +
           std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']') +
           R"(,"at":{"ms":1,"n":0,"dev":"d"}}]})";
  };
  // The value lies inside the batch, its list and the change, three levels down, so 125 brackets
  // make 128 levels in all. A reader that handles each change by itself has to count those outer
  // three, or it would accept deeper texts than from_slice does.
  for (const int depth : {100, 124, 125, 126}) {
    SCOPED_TRACE(depth);
    EXPECT_EQ(read_in_parts(nested(depth), 3).has_value(),
              Batch::from_slice(bytes_of(nested(depth))).has_value());
  }
}

TEST(BatchInParts, TheSinksFailureStopsTheReadAsItsOwn) {
  const std::string text =
      R"({"schema":1,"household":"h","device":"d","seq":3,"ops":[{"schema":1,"table":"t",)"
      R"("gid":"g","kind":"delete","at":{"ms":1,"n":0,"dev":"d"}}]})";
  BatchTextReader reader([](Op&&) -> std::expected<void, std::string> {
    return std::unexpected(std::string("full"));
  });
  // The error comes out of the feed that completes the change, without waiting for finish, and
  // carries the sink's text unaltered. by_sink lets a caller tell it from a text that is not a
  // batch.
  const auto fed = reader.feed(bytes_of(text));
  ASSERT_FALSE(fed.has_value());
  EXPECT_TRUE(fed.error().by_sink);
  EXPECT_EQ(fed.error().text, "full");
}

TEST(BatchInParts, AChangeTooLongToHoldIsPassedOverAndNamed) {
  const std::string small =
      R"({"schema":1,"table":"txn","gid":"t:1","kind":"set","field":"memo","value":"ok",)"
      R"("at":{"ms":5,"n":0,"dev":"d"}})";
  const std::string payee(300, 'p');
  // The payee is followed by an escaped quote, a bracket and a brace, all still within the string,
  // so the change must not be taken to end there while it is being passed over.
  const std::string long_one =
      R"({"schema":1,"table":"txn","gid":"t:2","kind":"set","field":"payee","value":")" + payee +
      R"(\"]}","at":{"ms":6,"n":0,"dev":"d"}})";
  // One whose value comes first: its first bytes may name none of it.
  const std::string unnamed = R"({"value":[")" + payee + R"("],"table":"txn","gid":"t:3"})";
  const std::string text = R"({"schema":1,"household":"h","device":"d","seq":3,"ops":[)" +
                           long_one + "," + small + "," + unnamed + "," + long_one +
                           R"(],"read":{"b":2},"skipped":4})";
  for (const std::size_t part : {std::size_t{1}, std::size_t{7}, std::size_t{64}, text.size()}) {
    SCOPED_TRACE(part);
    std::vector<Op> ops;
    std::vector<OversizedOp> passed;
    BatchTextReader reader(
        [&](Op&& op) -> std::expected<void, std::string> {
          ops.push_back(std::move(op));
          return {};
        },
        [&](OversizedOp&& op) -> std::expected<void, std::string> {
          passed.push_back(std::move(op));
          return {};
        },
        200);
    for (std::size_t at = 0; at < text.size(); at += part) {
      ASSERT_TRUE(reader.feed(bytes_of(std::string_view(text).substr(at, part))));
    }
    const auto head = reader.finish();
    ASSERT_TRUE(head.has_value()) << head.error().text;
    // The count covers each change in the list, the one kept and the three passed over.
    EXPECT_EQ(head->ops, 4u);
    EXPECT_EQ(head->skipped, 4u);
    EXPECT_EQ(head->read, (std::map<std::string, std::uint64_t>{{"b", 2}}));
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].field, "memo");
    // bytes is the length of the change's own text from brace to brace, without the commas around
    // it.
    const OversizedOp named{"txn", "t:2", "payee", long_one.size()};
    ASSERT_EQ(passed.size(), 3u);
    EXPECT_EQ(passed[0], named);
    EXPECT_EQ(passed[1].bytes, unnamed.size());
    // The record has no field key at all, so field is empty. Its table and gid come after 300
    // bytes of value, and whether they are found is left open.
    EXPECT_EQ(passed[1].field, "");
    EXPECT_EQ(passed[2], named);
  }
  // Without a sink for them, a change too long fails the read as any value too long does; and
  // one cut short is the end of the text.
  BatchTextReader refusing([](Op&&) -> std::expected<void, std::string> { return {}; }, {}, 200);
  const auto fed = refusing.feed(bytes_of(text));
  ASSERT_FALSE(fed.has_value());
  EXPECT_EQ(fed.error().text, "a value too large to read");
  BatchTextReader cut([](Op&&) -> std::expected<void, std::string> { return {}; },
                      [](OversizedOp&&) -> std::expected<void, std::string> { return {}; }, 200);
  // The head takes 56 bytes and the first change 76 more up to its payee, so 400 bytes end in the
  // middle of those 300 characters. That is no error for feed, as more could follow; finish knows
  // the text is over and refuses it.
  ASSERT_TRUE(cut.feed(bytes_of(std::string_view(text).substr(0, 400))));
  EXPECT_FALSE(cut.finish().has_value());
}

// The changes handed on unkept, each as "table|gid|field|why".
std::vector<std::string> named(const std::vector<UnkeptOp>& ops) {
  std::vector<std::string> out;
  for (const auto& op : ops)
    out.push_back(fmt::format("{}|{}|{}|{}", op.table, op.gid, op.field, op.why));
  return out;
}

// A partner's change file read with checks: what it kept, and what it handed on unkept.
struct CheckedRead {
  std::vector<Op> ops;
  std::vector<UnkeptOp> unkept;
  std::vector<OpFront> checked;     // their values' texts, which last only as long as
  std::vector<std::string> values;  // the check, in `values`
  // Begins as an error, so a read that never reaches finish cannot pass for a good one.
  std::expected<BatchHead, BatchReadStop> head = std::unexpected(BatchReadStop{});
};

CheckedRead read_checked_in_parts(std::string_view text, std::size_t part,
                                  const ChangeChecks::Check& check = {}) {
  CheckedRead out;
  BatchTextReader reader(
      [&](Op&& op) -> std::expected<void, std::string> {
        out.ops.push_back(std::move(op));
        return {};
      },
      {}, BatchTextReader::kLargestValue,
      ChangeChecks{[&](UnkeptOp&& op) -> std::expected<void, std::string> {
                     out.unkept.push_back(std::move(op));
                     return {};
                   },
                   [&](const OpFront& front) -> std::optional<std::string> {
                     out.checked.push_back(front);
                     // The front's value is a view into text the reader holds only during the
                     // check. It is cleared in the copy, and the characters are copied into a
                     // string of their own, so nothing is left pointing at released text.
                     out.checked.back().value = {};
                     out.values.emplace_back(front.value);
                     return check ? check(front) : std::nullopt;
                   }});
  for (std::size_t at = 0; at < text.size(); at += part) {
    if (auto fed = reader.feed(bytes_of(text.substr(at, part))); !fed) {
      // What was kept before the failure stays in the result next to the error.
      out.head = std::unexpected(std::move(fed).error());
      return out;
    }
  }
  out.head = reader.finish();
  return out;
}

// The read map comes after the changes, so a test that finds b at 2 knows the reader got past the
// last change.
std::string batch_text(const std::vector<std::string>& ops) {
  std::string text = R"({"schema":1,"household":"h","device":"d","seq":3,"ops":[)";
  for (std::size_t i = 0; i < ops.size(); ++i) text += (i > 0 ? "," : "") + ops[i];
  return text + R"(],"read":{"b":2}})";
}

// The value goes in as raw JSON text with no escaping, which lets a caller put in a broken one; a
// string has to bring its own quotes. The doubled braces are how fmt writes a single one.
std::string change_with(std::string_view field, std::string_view value) {
  return fmt::format(R"({{"schema":1,"table":"txn","gid":"t:1","kind":"set","field":"{}",)"
                     R"("value":{},"at":{{"ms":5,"n":0,"dev":"d"}}}})",
                     field, value);
}

TEST(BatchInParts, AChangeThatDoesntReadIsHandedOnAndTheChangesAfterItAreRead) {
  struct Case {
    std::string change;
    std::string why;
  };
  const std::vector<Case> cases{
      {change_with("cents", "1e400"),
       "a change in it can't be read: number out of range at line 1 column 80"},
      {change_with("memo", R"("\ud800")"),
       "a change in it can't be read: unexpected end of hex escape at line 1 column 82"},
      {change_with("memo", "\"\xc0\xaf\""),
       "a change in it can't be read: invalid unicode code point at line 1 column 78"},
      {R"({"schema":1,"table":"txn","gid":"t:1","kind":"set","field":"memo","value":"a",)"
       R"("value":"b","at":{"ms":5,"n":0,"dev":"d"}})",
       "a change in it can't be read: duplicate field `value` at line 1 column 85"},
      {"5",
       "a change in it can't be read: invalid type: integer `5`, expected struct Op at line 1 "
       "column 1"},
  };
  const std::string good = change_with("memo", R"("ok")");
  for (const auto& bad : cases) {
    SCOPED_TRACE(bad.change);
    // The good change stands between two bad ones, so the reader must recover once before a change
    // and once before the end of the list.
    const std::string text = batch_text({bad.change, good, bad.change});
    for (const std::size_t part : {std::size_t{1}, std::size_t{9}, text.size()}) {
      const auto read = read_checked_in_parts(text, part);
      ASSERT_TRUE(read.head.has_value()) << read.head.error().text;
      EXPECT_EQ(read.head->ops, 3u);
      EXPECT_EQ(read.head->read, (std::map<std::string, std::uint64_t>{{"b", 2}}));
      ASSERT_EQ(read.ops.size(), 1u);
      EXPECT_EQ(read.ops[0].value, fin_json::Value("ok"));
      // Table, gid and field are empty for a change that does not read, even where its text has
      // them. Both copies give the same message, so the column starts anew with each change.
      EXPECT_EQ(named(read.unkept), (std::vector<std::string>{"|||" + bad.why, "|||" + bad.why}));
    }
    // Read without checks, the change stops the read as before.
    EXPECT_FALSE(read_in_parts(text, 7).has_value());
  }
}

TEST(BatchInParts, AValueIsCheckedByItsFrontBeforeItIsRead) {
  // Keys in any order: the front names the change whatever comes first.
  const std::string reordered =
      R"({"value":[{"cents":1},{"cents":2}],"at":{"ms":5,"n":0,"dev":"d"},"kind":"set",)"
      R"("field":"splits","gid":"t:9","table":"txn","schema":2})";
  const std::string text = batch_text({reordered, change_with("memo", R"({"a":[1,2]})")});
  const auto read = read_checked_in_parts(text, 5, [](const OpFront& front) {
    if (front.field != "splits") return std::optional<std::string>();
    return std::optional<std::string>("too many parts");
  });
  ASSERT_TRUE(read.head.has_value()) << read.head.error().text;
  // The check is asked about both changes, and each time gets the value's text just as it stands
  // in the file, before a tree is made of it.
  ASSERT_EQ(read.checked.size(), 2u);
  EXPECT_EQ(read.checked[0].schema, 2u);
  EXPECT_EQ(read.checked[0].table, "txn");
  EXPECT_EQ(read.checked[0].gid, "t:9");
  EXPECT_EQ(read.values,
            (std::vector<std::string>{R"([{"cents":1},{"cents":2}])", R"({"a":[1,2]})"}));
  // The refused change carries the check's own reason and the names from its front, although its
  // value came first in the text. It doesn't reach the ops sink.
  EXPECT_EQ(named(read.unkept), (std::vector<std::string>{"txn|t:9|splits|too many parts"}));
  ASSERT_EQ(read.ops.size(), 1u);
  EXPECT_EQ(read.ops[0].field, "memo");
}

TEST(BatchInParts, TheItemsOfAFilesValuesAreBoundedByItsSize) {
  // Three bytes an item: far more items than a file of this size may hold, refused part way.
  std::string many = "[";
  // The list comes to 4,500,001 bytes, well below kLargestValue, so it is the number of items that
  // gets it refused and not its length.
  for (int i = 0; i < 1'500'000; ++i) many += i > 0 ? ",{}" : "{}";
  many += "]";
  const std::string text = batch_text(
      {change_with("note", many), change_with("memo", R"("ok")"), change_with("tags", "[[],[]]")});
  const auto read = read_checked_in_parts(text, std::size_t{1} << 20);
  ASSERT_TRUE(read.head.has_value()) << read.head.error().text;
  EXPECT_EQ(named(read.unkept),
            (std::vector<std::string>{
                "txn|t:1|note|a value of more items than the size of its file allows"}));
  // What was refused counts for nothing: the values after it are read.
  ASSERT_EQ(read.ops.size(), 2u);
  // The two inner lists are accepted although a value over the bound came earlier in the same
  // file.
  EXPECT_EQ(read.ops[1].value.as_array().size(), 2u);
  // A read map longer than any device writes fails the file.
  std::string map = R"({"schema":1,"household":"h","device":"d","seq":3,"ops":[],"read":{)";
  // The names are all different, so none is refused as a duplicate. The map comes to about 1.9
  // million bytes, again far below kLargestValue, so the error must come from a limit of its own.
  for (int i = 0; i < 100'000; ++i) map += fmt::format(R"({}"device{:08}":1)", i > 0 ? "," : "", i);
  map += "}}";
  const auto long_map = read_checked_in_parts(map, std::size_t{1} << 16);
  ASSERT_FALSE(long_map.head.has_value());
  EXPECT_EQ(long_map.head.error().text, "a read map too large to read");
}

TEST(BatchJson, SkippedNumbersAreWrittenLastAndOnlyWhenThere) {
  Batch batch = Batch::new_("h", "d", 5, {});
  EXPECT_EQ(text_of(batch),
            R"({"schema":1,"household":"h","device":"d","seq":5,"ops":[],"read":{}})");
  batch.skipped = 3;
  const std::string text = text_of(batch);
  EXPECT_EQ(text,
            R"({"schema":1,"household":"h","device":"d","seq":5,"ops":[],"read":{},"skipped":3})");
  EXPECT_EQ(Batch::from_slice(bytes_of(text)).value(), batch);
  EXPECT_EQ(read_in_parts(text, 3).value().skipped, 3u);
  // skipped is unsigned, so -1 is refused instead of wrapping round to a huge count.
  EXPECT_FALSE(Batch::from_slice(bytes_of(R"({"schema":1,"household":"h","device":"d","seq":5,)"
                                          R"("ops":[],"skipped":-1})"))
                   .has_value());
}

// A batch that sends the settings in parts says so last; a reader of an earlier version skips
// the key as one it doesn't know.
TEST(BatchJson, SettingPartsAreNamedLastAndOnlyWhenSent) {
  Batch batch = Batch::new_("h", "d", 5, {});
  // With both numbers set, the expected text also fixes their order: skipped, then setting_parts.
  batch.skipped = 3;
  batch.setting_parts = 1;
  const std::string text = text_of(batch);
  EXPECT_EQ(text, R"({"schema":1,"household":"h","device":"d","seq":5,"ops":[],"read":{},)"
                  R"("skipped":3,"setting_parts":1})");
  EXPECT_EQ(Batch::from_slice(bytes_of(text)).value(), batch);
  EXPECT_EQ(read_in_parts(text, 4).value(), batch);
  // A number in quotes is a string and is not converted, so the batch is refused.
  EXPECT_FALSE(Batch::from_slice(bytes_of(R"({"schema":1,"household":"h","device":"d","seq":5,)"
                                          R"("ops":[],"setting_parts":"1"})"))
                   .has_value());
}

}  // namespace
}  // namespace fin_sync
