/*
 * Pins the exact bytes the JSON writers produce for floats, integers, strings and whole values.
 * Expected texts are mostly literals, so a change of layout, key order or escaping shows up as a
 * failed comparison. The test of top-level scalars instead compares the free functions with a
 * Writer given the same value.
 */
#include "fin_json/writer.h"

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "fin_json/error.h"

namespace fin_json {
namespace {

// The rows sit on both sides of each switch: 1e15 is still plain with its sixteen digits while
// 1e16 takes an exponent, and 0.00001 is plain while 0.000001 becomes 1e-6.
TEST(FloatText, PlainBetweenExponentsMinusFiveAndFifteenElseSignedExponent) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {100.0, "100.0"},
      {12.5, "12.5"},
      {0.1, "0.1"},
      {0.25, "0.25"},
      {-0.5, "-0.5"},
      {123456.789, "123456.789"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {1e21, "1e+21"},
      {1.2345678901234568e20, "1.2345678901234568e+20"},
      {0.00001, "0.00001"},
      {0.000015, "0.000015"},
      {0.000001, "1e-6"},
      {0.0000015, "1.5e-6"},
      {1e-7, "1e-7"},
      {0.00000012345, "1.2345e-7"},
      {5e-324, "5e-324"},
      {DBL_MAX, "1.7976931348623157e+308"},
      {-DBL_MAX, "-1.7976931348623157e+308"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  // The expected text is streamed so that a failure names its row.
  for (const auto& c : cases) EXPECT_EQ(format_f64(c.value), c.text) << c.text;
}

// Error texts quote floats with the same digits and layout as the writers, but an exponent
// without its plus sign.
TEST(FloatText, ErrorTextsDropThePlusOfTheExponent) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {2.0, "floating point `2.0`"},
      {0.1, "floating point `0.1`"},
      {-0.0, "floating point `-0.0`"},
      {1e15, "floating point `1000000000000000.0`"},
      {18446744073709551616.0, "floating point `1.8446744073709552e19`"},
      {1e16, "floating point `1e16`"},
      {-DBL_MAX, "floating point `-1.7976931348623157e308`"},
      {1e-7, "floating point `1e-7`"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_float(c.value), c.text) << c.text;
  // The same value through the writer keeps its plus, so the two layouts can't be merged into one.
  EXPECT_EQ(format_f64(1e16), "1e+16");
}

// The unsigned maximum doesn't fit a signed 64-bit integer and the signed minimum doesn't fit an
// unsigned one, so each needs its own method. Both texts are 20 characters long, the minus sign
// included.
TEST(IntegerText, EdgesOfBothWidths) {
  Writer w;
  w.begin_array();
  w.integer(std::numeric_limits<std::int64_t>::min());
  w.integer(0);
  w.unsigned_integer(std::numeric_limits<std::uint64_t>::max());
  w.end_array();
  EXPECT_EQ(w.text(), "[-9223372036854775808,0,18446744073709551615]");
}

TEST(StringEscapes, OnlyQuoteBackslashAndControlBytes) {
  const struct {
    // A std::string can hold a zero byte, which would end a plain C string; the row with \x00
    // therefore gives its length, 4. The literal after \xff is split because a hex escape would
    // otherwise take the following b as another digit.
    std::string in;
    const char* out;
  } cases[] = {
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x0b\x1f", 4), R"("\u0000\u0001\u000b\u001f")"},
      {"a/b\x7f", "\"a/b\x7f\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"line\xe2\x80\xa8sep", "\"line\xe2\x80\xa8sep\""},  // U+2028 stays raw
      // Payees from statements may not be UTF-8: each bad sequence becomes U+FFFD.
      {"a\xff"
       "b",
       "\"a\xef\xbf\xbd"
       "b\""},
      {"\xc3", "\"\xef\xbf\xbd\""},
  };
  for (const auto& c : cases) {
    // A new string for each row, since json_write_str appends.
    std::string out;
    json_write_str(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

// Members are set out of order to show the sorting: "B" (0x42) comes before "a" (0x61), and
// "debts" before "debtsCents" because a prefix sorts first.
TEST(FreeValue, CompactObjectsInKeyByteOrder) {
  Value v = Value::object();
  v.set("b", 1);
  v.set("a", Value::Array{Value(-2), Value(1.5), Value(), Value(true)});
  v.set("B", "x");
  v.set("debtsCents", 3);
  v.set("debts", Value::array());
  EXPECT_EQ(json_value_to_string(v),
            R"({"B":"x","a":[-2,1.5,null,true],"b":1,"debts":[],"debtsCents":3})");
  // A signed and an unsigned 5 are the same value.
  EXPECT_EQ(Value(std::int64_t{5}), Value(std::uint64_t{5}));
  // A whole float stays apart from the integer, just as their texts differ: 5.0 and 5.
  EXPECT_NE(Value(5.0), Value(5));
  EXPECT_EQ(json_value_to_string(Value::object()), "{}");
}

// Values that hold no other are written without a Writer: the text must be the one a Writer
// writes, and json_write_value adds it to what the buffer holds.
TEST(FreeValue, TopLevelScalarsAsAWriterWritesThem) {
  // The last row, 300 characters, is longer than the 128 bytes a Writer starts with.
  const Value values[] = {
      Value(),
      Value(true),
      Value(false),
      Value(0),
      Value(std::numeric_limits<std::uint64_t>::max()),
      Value(std::numeric_limits<std::int64_t>::min()),
      Value(-7),
      Value(1e16),
      Value(0.5),
      Value(std::nan("")),
      Value(""),
      Value("plain"),
      Value("a \"quote\", a tab\t and a line\nbreak"),
      Value(std::string("bad \xff byte")),
      Value(std::string(300, 'x')),
  };
  for (const Value& value : values) {
    Writer writer;
    writer.value(value);
    EXPECT_EQ(json_value_to_string(value), writer.text());
    // Starting with a bracket shows that existing text is kept and that no comma is put after it.
    std::string out = "[";
    json_write_value(out, value);
    EXPECT_EQ(out, "[" + writer.text());
  }
}

// Covers an object inside an array inside an object, where each level adds two spaces. Empty
// containers stay on one line, and the members come out sorted although "list" is set before
// "empty".
TEST(FreeValue, PrettyNestedByteForByte) {
  Value inner = Value::object();
  inner.set("b", Value());
  inner.set("a", Value::Array{Value(1), Value("two")});
  Value v = Value::object();
  v.set("list", Value::Array{Value(1), inner, Value::array()});
  v.set("empty", Value::object());
  v.set("n", 0.5);
  EXPECT_EQ(json_value_to_string_pretty(v),
            "{\n"
            "  \"empty\": {},\n"
            "  \"list\": [\n"
            "    1,\n"
            "    {\n"
            "      \"a\": [\n"
            "        1,\n"
            "        \"two\"\n"
            "      ],\n"
            "      \"b\": null\n"
            "    },\n"
            "    []\n"
            "  ],\n"
            "  \"n\": 0.5\n"
            "}");
  // Outside a container there is no indent and no line break, so a bare scalar reads the same as
  // in compact form.
  EXPECT_EQ(json_value_to_string_pretty(Value("bare")), "\"bare\"");
  EXPECT_EQ(json_value_to_string_pretty(Value(1e16)), "1e+16");
}

}  // namespace
}  // namespace fin_json
