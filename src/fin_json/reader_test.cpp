/*
 * The tests feed short JSON texts to the reader and compare exact results: the kind and written
 * form of an accepted value, or the error text with its line and column. Most go through
 * json_read_value by way of error_of, which folds both outcomes into one string, so that one table
 * can mix accepted and refused texts. The last test carries a read value on into the byte-list
 * codec, whose errors are compared by message alone.
 */
#include "fin_json/reader.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "fin_json/record.h"
#include "fin_json/writer.h"

namespace fin_json {
namespace {

// The "ok: " prefix keeps an accepted value from passing for an error text. What follows it is the
// writer's form, not the input's: white space is gone and keys are sorted, so expected strings
// must be spelled that way.
std::string error_of(std::string_view text) {
  auto v = json_read_value(text);
  if (v) return "ok: " + json_value_to_string(*v);
  return json_error_text(v.error());
}

// An integer literal stays an integer while it fits 64 bits, unsigned or negative. One step
// beyond, it becomes floating and loses digits: 18446744073709551616 is written
// 1.8446744073709552e+19. A fraction or an exponent makes a float even of a whole number, as with
// 5.0 and 1E3.
TEST(NumberForms, IntegersAtTheEdgesAndFloats) {
  const struct {
    const char* text;
    Value::Kind kind;
    const char* written;
  } cases[] = {
      {"0", Value::Kind::unsigned_integer, "0"},
      {"18446744073709551615", Value::Kind::unsigned_integer, "18446744073709551615"},
      {"18446744073709551616", Value::Kind::floating, "1.8446744073709552e+19"},
      {"-9223372036854775808", Value::Kind::negative_integer, "-9223372036854775808"},
      {"-9223372036854775809", Value::Kind::floating, "-9.223372036854776e+18"},
      {"-0", Value::Kind::floating, "-0.0"},
      {"5.0", Value::Kind::floating, "5.0"},
      {"1E3", Value::Kind::floating, "1000.0"},
      {"2.5e-3", Value::Kind::floating, "0.0025"},
      {"1e-400", Value::Kind::floating, "0.0"},  // underflow reads as zero
      {"-1e-400", Value::Kind::floating, "-0.0"},
  };
  for (const auto& c : cases) {
    auto v = json_read_value(c.text);
    // Stops the test before a failed result is dereferenced below.
    ASSERT_TRUE(v) << c.text << ": " << v.error().text();
    EXPECT_EQ(v->kind(), c.kind) << c.text;
    EXPECT_EQ(json_value_to_string(*v), c.written) << c.text;
  }
  // Negative zero compares equal to zero, so only the sign bit can show that the minus survived.
  EXPECT_TRUE(std::signbit(json_read_value("-0")->as_floating()));
}

// Overflow is an error although underflow is not, and it is reported at the literal's last byte:
// column 5 for 1e400. A wrong byte inside a literal is reported at that byte, so 01 fails at
// column 2. A text that ends after "1." or "1e" gives the EOF error, but a lone "-" gives "invalid
// number".
TEST(NumberForms, MalformedLiterals) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "invalid number at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"+1", "expected value at line 1 column 1"},
      {".5", "expected value at line 1 column 1"},
      {"NaN", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

// Columns count bytes of the JSON text, not decoded characters. A surrogate pair joins into one
// code point: d83d gives 0x3d, shifted left by ten bits 0xf400; de00 adds 0x200, and with 0x10000
// the sum is U+1F600, four bytes in UTF-8.
TEST(StringEscapes, DecodedAndRefused) {
  const struct {
    // Passed on as a zero-terminated pointer, so a raw zero byte in a row would cut its text
    // short; the U+0000 row spells it as an escape.
    const char* text;
    const char* result;
  } cases[] = {
      {R"("a\"\\\/\b\f\n\r\t")", R"(ok: "a\"\\/\b\f\n\r\t")"},
      {R"("\u00e9\u00E9")", "ok: \"\xc3\xa9\xc3\xa9\""},
      {R"("\ud83d\ude00")", "ok: \"\xf0\x9f\x98\x80\""},
      {R"("\u2028")", "ok: \"\xe2\x80\xa8\""},
      {R"("\u0000")", R"(ok: "\u0000")"},
      {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\ud800x")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\ud800)", "EOF while parsing a string at line 1 column 7"},
      {R"("\q")", "invalid escape at line 1 column 3"},
      {R"("\u12G4")", "invalid escape at line 1 column 6"},
      {R"("\u12)", "EOF while parsing a string at line 1 column 5"},
      {"\"tab\there\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 5"},
      {"\"open", "EOF while parsing a string at line 1 column 5"},
      {"\"bad \xff\"", "invalid unicode code point at line 1 column 7"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.result) << c.text;
}

TEST(SyntaxErrors, TextsAndPositions) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \t", "EOF while parsing a value at line 1 column 3"},
      {"\n", "EOF while parsing a value at line 2 column 0"},
      {"\xef\xbb\xbf{}", "expected value at line 1 column 1"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nux", "expected ident at line 1 column 3"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"[,1]", "expected value at line 1 column 2"},
      {"[\n  1,\n  x]", "expected value at line 3 column 3"},
      {"\x0c", "expected value at line 1 column 1"},  // form feed is no white space
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

TEST(FreeValue, RepeatedKeyKeepsTheLaterValueAndKeysSort) {
  EXPECT_EQ(error_of(R"({"b":1,"a":2,"b":3})"), R"(ok: {"a":2,"b":3})");
  EXPECT_EQ(error_of(R"( [ 1 , { } , [ ] ] )"), "ok: [1,{},[]]");
}

// Long strings are swept several bytes at a time: whatever ends or breaks a plain run must be
// found at every offset, with the same text and position as a byte-by-byte read gives.
TEST(Strings, EveryStopByteIsFoundAtEveryOffset) {
  // Lengths 0 to 23 move the stop byte through each alignment of any block of up to 24 bytes.
  for (std::size_t k = 0; k < 24; ++k) {
    SCOPED_TRACE(k);
    const std::string plain(k, 'a');
    const auto column = [](std::size_t c) { return " at line 1 column " + std::to_string(c); };
    // The quote is column 1 and the plain run takes k more, so the control byte stands at k + 2:
    // column 5 for k = 3.
    EXPECT_EQ(error_of("\"" + plain + "\x01" + plain + "\""),
              "control character (\\u0000-\\u001F) found while parsing a string" + column(k + 2));
    EXPECT_EQ(error_of("\"" + plain), "EOF while parsing a string" + column(k + 1));
    // A plain run follows the first escape too, so the sweep must resume correctly after decoding.
    // The writer escapes the line feed again but writes the accented letter as raw UTF-8.
    EXPECT_EQ(error_of("\"" + plain + "\\n" + plain + "\\u00e9\""),
              "ok: \"" + plain + "\\n" + plain + "\xc3\xa9\"");
    EXPECT_EQ(error_of("[\"" + plain + "\xc3\xa9" + plain + "\"]"),
              "ok: [\"" + plain + "\xc3\xa9" + plain + "\"]");
    // A bad byte anywhere in a long run is refused once the string has been read.
    EXPECT_EQ(error_of("\"" + plain + "\xff" + plain + "xxxxxxxx\""),
              "invalid unicode code point" + column(2 * k + 11));
    // Here the bad byte begins a multi-byte sequence that the closing quote cuts off, right at the
    // end of the run.
    EXPECT_EQ(error_of("\"" + plain + "xxxxxxxx\xe9\""),
              "invalid unicode code point" + column(k + 11));
  }
}

TEST(Nesting, TheHundredTwentyEighthLevelIsRefused) {
  // Each open bracket takes one from the allowance of 128, and 127 levels are the most that pass.
  const std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(json_read_value(ok));
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(error_of(deep), "recursion limit exceeded at line 1 column 128");
  std::string objects;
  for (int i = 0; i < 128; ++i) objects += "{\"a\":";
  // Each level is five bytes long, so 127 of them fill 635 and the refused brace is byte 636. The
  // objects are never closed: the refusal comes before the end of the text is met.
  EXPECT_EQ(error_of(objects), "recursion limit exceeded at line 1 column 636");
  // No input can run the stack out.
  EXPECT_FALSE(json_read_value(std::string(1'000'000, '[')));
}

// File bytes come as arrays of integers 0 to 255 and are held one byte per element; every
// other array, and every error, is what the general steps give.
TEST(ByteArrays, CompactOnlyWhenEveryElementIsAByte) {
  const struct {
    const char* text;
    // False covers both an array held as ordinary elements and a text that is refused. 1e2 is 100
    // and would fit a byte, but its exponent makes it floating.
    bool compact;
  } cases[] = {
      {"[0,1,255]", true},
      {"[ 7 ]", true},
      {"[\n10 ,\t20\r\n]", true},
      {"[]", false},
      {"[256]", false},
      {"[1,2,-1]", false},
      {"[1,1.5]", false},
      {"[1,1e2]", false},
      {"[1,\"2\"]", false},
      {"[1,[2]]", false},
      {"[0255]", false},  // a leading zero: the general reader refuses it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = json_read_value(c.text);
    // A refusal fits only rows not marked compact; the exact error for the leading zero is checked
    // after the loop.
    if (!v) {
      EXPECT_FALSE(c.compact);
      continue;
    }
    EXPECT_EQ(v->compact_bytes() != nullptr, c.compact);
    EXPECT_TRUE(v->is_array());
    // The same value however it is held: equal, written alike, elements on demand.
    Value copy = *v;
    const std::string text = json_value_to_string(*v);
    // Asking the copy for its array expands it into elements, while the value read is left as it
    // was. For compact rows the comparison that follows therefore sets one form against the other.
    EXPECT_EQ(copy.as_array().empty(), std::string_view(c.text) == "[]");
    EXPECT_EQ(copy, *v);
    EXPECT_EQ(json_value_to_string(copy), text);
    EXPECT_EQ(copy.compact_bytes(), nullptr);
  }
  // These texts begin like byte arrays, yet their errors and columns must match those of the
  // general steps.
  EXPECT_EQ(error_of("[0255]"), "invalid number at line 1 column 3");
  EXPECT_EQ(error_of("[1,2"), "EOF while parsing a list at line 1 column 4");
  EXPECT_EQ(error_of("[1,2,]"), "trailing comma at line 1 column 6");
  EXPECT_EQ(error_of(R"({"bytes":[1, 2 ,3]})"), R"(ok: {"bytes":[1,2,3]})");
  // Three ways to differ: another byte at the same length, a longer array with the same start, and
  // a compact array against one held as elements, since -2 is no byte.
  EXPECT_NE(*json_read_value("[1,2]"), *json_read_value("[1,3]"));
  EXPECT_NE(*json_read_value("[1,2]"), *json_read_value("[1,2,3]"));
  EXPECT_NE(*json_read_value("[1,2]"), *json_read_value("[1,-2]"));
}

TEST(ByteArrays, TheByteListCodecTakesTheCompactFormWholeAndRefusesOtherElements) {
  std::string text = "[";
  // The values run from 0 to 255 and start over, so the last of the 300 is 43; it takes the
  // closing bracket instead of a comma.
  for (int i = 0; i < 300; ++i) text += std::to_string(i % 256) + (i < 299 ? "," : "]");
  auto v = json_read_value(text);
  ASSERT_TRUE(v);
  // Without the compact form here, the codec call below would not exercise the path this test is
  // about.
  ASSERT_NE(v->compact_bytes(), nullptr);
  std::vector<std::uint8_t> bytes;
  ValueRoad road;
  ASSERT_TRUE(Codec<std::vector<std::uint8_t>>::from_value(*v, bytes, road));
  ASSERT_EQ(bytes.size(), 300u);
  EXPECT_EQ(bytes[299], 299 % 256);
  EXPECT_NE(v->compact_bytes(), nullptr);  // read without turning it into elements

  // Each row is valid JSON with an element that is no byte, so the array is held as elements and
  // the codec does the refusing. An integer outside 0 to 255 is an invalid value; any other kind
  // is an invalid type.
  const struct {
    const char* text;
    const char* error;
  } refused[] = {
      {"[1,256]", "invalid value: integer `256`, expected u8"},
      {"[-1]", "invalid value: integer `-1`, expected u8"},
      {"[1.5]", "invalid type: floating point `1.5`, expected u8"},
      {"[\"1\"]", "invalid type: string \"1\", expected u8"},
  };
  for (const auto& c : refused) {
    auto value = json_read_value(c.text);
    ASSERT_TRUE(value) << c.text;
    auto status = Codec<std::vector<std::uint8_t>>::from_value(*value, bytes, road);
    ASSERT_FALSE(status) << c.text;
    EXPECT_EQ(status.error().message, c.error) << c.text;
  }
}

}  // namespace
}  // namespace fin_json
