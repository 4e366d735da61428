/*
 * Checks the text helpers against tables of inputs and expected results, mostly written as escaped
 * bytes so that invalid UTF-8 can be spelled exactly. Most tests walk a table, call one helper or
 * a few related ones on each row, and print the input on failure. The decoding tests also hold the
 * helpers to one another: validity check, repair, and decoding followed by encoding must agree on
 * the same bytes. The tests share no mutable state, so they can run in any order. Where a helper
 * returns views, pointer comparisons confirm that the result lies inside the caller's text.
 */
#include "fin_core/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace fin_core::text {
namespace {

using namespace std::string_view_literals;

using Words = std::vector<std::string_view>;
using List = std::vector<std::string>;

constexpr char32_t kFffd = 0xFFFD;

// --- Code points -------------------------------------------------------------------------------

TEST(Utf8Test, InvalidBytesReadAsOneReplacementPerMaximalSubpart) {
  struct Case {
    std::string_view bytes;
    std::size_t replacements;
  };
  // A subpart ends at the first byte that can't continue a valid form. E2 82 is a good start, so
  // it counts once, but E0 allows only A0 to BF as its second byte, so E0 80 AF breaks at once and
  // counts three. The last row gives F1 80 80, E1 80 and C2 before "b", one byte after it and two
  // after "c": six. Literals are split before a letter such as "A" or "b" because a hex escape
  // would otherwise take it in as a further digit.
  const Case cases[] = {
      {"\x80"sv, 1},          // lone continuation byte
      {"\xBF\x80"sv, 2},      // two lone continuation bytes
      {"\xC2"sv, 1},          // lead byte at the end
      {"\xE2\x82"sv, 1},      // truncated three-byte form (euro sign)
      {"\xF0\x9F\x98"sv, 1},  // truncated four-byte form
      {"\xE2\x82"
       "A"sv,
       1},                                // truncated form followed by ASCII
      {"\xC0\xAF"sv, 2},                  // overlong "/"
      {"\xC1\xBF"sv, 2},                  // overlong two-byte form
      {"\xE0\x80\xAF"sv, 3},              // overlong three-byte form
      {"\xF0\x80\x80\xAF"sv, 4},          // overlong four-byte form
      {"\xED\xA0\x80"sv, 3},              // surrogate U+D800
      {"\xED\xBF\xBF"sv, 3},              // surrogate U+DFFF
      {"\xED\xA0\xBD\xED\xB8\x80"sv, 6},  // surrogate pair written as two forms
      {"\xF4\x90\x80\x80"sv, 4},          // past U+10FFFF
      {"\xF5\x80\x80\x80"sv, 4},          // lead byte that never occurs
      {"\xF8\x88\x80\x80\x80"sv, 5},      // old five-byte form
      {"\xFE"sv, 1},
      {"\xFF"sv, 1},
      {"\xFF\xFE\xFD"sv, 3},
      {"a\xF1\x80\x80\xE1\x80\xC2"
       "b\x80"
       "c\x80\xBF"
       "d"sv,
       6},
  };
  // No input holds an encoded U+FFFD, so each one counted stands for invalid bytes.
  for (const auto& [bytes, replacements] : cases) {
    const std::u32string decoded = decode_utf8(bytes);
    EXPECT_EQ(static_cast<std::size_t>(std::count(decoded.begin(), decoded.end(), kFffd)),
              replacements)
        << testing::PrintToString(std::string(bytes));
    EXPECT_FALSE(is_valid_utf8(bytes)) << testing::PrintToString(std::string(bytes));
    const std::string valid = to_valid_utf8(bytes);
    EXPECT_TRUE(is_valid_utf8(valid));
    // Repairing the bytes directly must give the same text as decoding and encoding again, so
    // callers can use either path.
    EXPECT_EQ(valid, encode_utf8(decoded));
  }
}

// The table above only counts replacements; these cases compare the whole result, so a replacement
// in the wrong place or a swallowed neighbour fails too.
TEST(Utf8Test, ReplacementsKeepTheValidCharactersAroundThem) {
  // The worked example of the Unicode standard for maximal subparts.
  EXPECT_EQ(decode_utf8("a\xF1\x80\x80\xE1\x80\xC2"
                        "b\x80"
                        "c\x80\xBF"
                        "d"),
            U"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd");
  // The truncated form ends where "A" appears, and "A" must be read afresh rather than skipped;
  // the complete E2 82 AC after it still decodes to the euro sign.
  EXPECT_EQ(decode_utf8("\xE2\x82"
                        "A\xE2\x82\xAC"),
            U"\uFFFDA\u20AC");
  // E9 opens a three-byte form, but the space can't continue it, so E9 alone is replaced and the
  // space stays.
  EXPECT_EQ(to_valid_utf8("caf\xE9 ok"), "caf\uFFFD ok");
}

TEST(Utf8Test, ValidTextIsKeptAsIs) {
  // The sv suffix carries the length, which keeps the NUL inside "a\0b"; a view made from a plain
  // literal would stop after "a".
  const std::string_view cases[] = {
      ""sv,
      "plain"sv,
      "a\0b"sv,
      "\u00E9\u20AC\U0001F600"sv,
      "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80"sv,  // edges of the one-, two- and three-byte forms
      "\xED\x9F\xBF\xEE\x80\x80"sv,          // U+D7FF and U+E000 beside the surrogates
      "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"sv,  // U+10000 and U+10FFFF
      "\xEF\xBF\xBD"sv,                      // a real U+FFFD
  };
  for (const std::string_view text : cases) {
    // A genuine U+FFFD in the input is valid text, so validity can't be judged by looking for
    // U+FFFD in the decoded result.
    EXPECT_TRUE(is_valid_utf8(text)) << testing::PrintToString(std::string(text));
    EXPECT_EQ(to_valid_utf8(text), text);
    EXPECT_EQ(encode_utf8(decode_utf8(text)), text);
  }
  EXPECT_EQ(decode_utf8("\u00E9\U0001F600"), U"\u00E9\U0001F600");
}

TEST(Utf8Test, EncodesScalarValuesAndReplacesTheRest) {
  EXPECT_EQ(encode_utf8(U"\u0041\u00E9\u20AC\U0010FFFF"), "A\u00E9\u20AC\U0010FFFF");
  // Both ends of the surrogate range, the first value past U+10FFFF, and the largest 32-bit value.
  const char32_t no_form[] = {0xD800, 0xDFFF, 0x110000, 0xFFFFFFFF};
  for (const char32_t c : no_form) {
    // Starting from "x" shows that the code point is added after the existing content.
    std::string out = "x";
    append_utf8(out, c);
    EXPECT_EQ(out, "x\uFFFD") << static_cast<unsigned>(c);
  }
}

// --- Unicode classes ---------------------------------------------------------------------------

TEST(ClassesTest, WhiteSpaceIsTheWhiteSpaceProperty) {
  const char32_t spaces[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,
                             0x1680, 0x2000, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (const char32_t c : spaces) EXPECT_TRUE(is_white_space(c)) << std::hex << unsigned(c);
  // Zero-width space, word joiner, byte-order mark and Mongolian vowel separator only look empty.
  const char32_t not_spaces[] = {'a', 0x00, 0x1C, 0x180E, 0x200B, 0x2060, 0xFEFF, 0x110000};
  for (const char32_t c : not_spaces) EXPECT_FALSE(is_white_space(c)) << std::hex << unsigned(c);
}

// The two classes overlap: the Roman numeral is in both, while a combining accent is in neither.
TEST(ClassesTest, AlphabeticAndNumeric) {
  struct Case {
    char32_t c;
    bool alphabetic;
    bool numeric;
  };
  const Case cases[] = {
      {'a', true, false},        {U'\u00C9', true, false},
      {U'\u0436', true, false},  {U'\u4E2D', true, false},  // CJK ideograph
      {'7', false, true},        {U'\u0663', false, true},  // Arabic-Indic three (Nd)
      {U'\u2160', true, true},                              // Roman numeral one (Nl, Alphabetic)
      {U'\u00BD', false, true},  {U'\u00B2', false, true},  // one half, superscript two (No)
      {'$', false, false},       {' ', false, false},
      {U'\u0301', false, false}, {0x110000, false, false},
  };
  for (const auto& [c, alphabetic, numeric] : cases) {
    EXPECT_EQ(is_alphabetic(c), alphabetic) << std::hex << unsigned(c);
    EXPECT_EQ(is_numeric(c), numeric) << std::hex << unsigned(c);
    EXPECT_EQ(is_alphanumeric(c), alphabetic || numeric) << std::hex << unsigned(c);
  }
}

// --- Unicode case and trimming -----------------------------------------------------------------

TEST(CaseTest, FullLowerAndUpperCasing) {
  const std::pair<std::string_view, std::string_view> lower[] = {
      {"\u0130", "i\u0307"},     // capital I with dot above
      {"\u1E9E", "\u00DF"},      // capital sharp s
      {"ISTANBUL", "istanbul"},  // the root locale has no dotless i
      {"\u00C9COLE", "\u00E9cole"},
      {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2"},  // final sigma
      {"", ""},
      {"A\xFF"
       "B",
       "a\uFFFDb"},
  };
  for (const auto& [in, out] : lower) EXPECT_EQ(to_lower(in), out) << in;

  // Upper-casing can lengthen the text in characters, as sharp s becomes "SS".
  const std::pair<std::string_view, std::string_view> upper[] = {
      {"stra\u00DFe", "STRASSE"},
      {"\uFB01le", "FILE"},  // ligature fi
      {"\u00E9cole", "\u00C9COLE"},
      {"\xC3", "\uFFFD"},
  };
  for (const auto& [in, out] : upper) EXPECT_EQ(to_upper(in), out) << in;
}

TEST(TrimTest, TrimsUnicodeWhiteSpace) {
  struct Case {
    std::string_view in, both, start, end;
  };
  // In the last row E3 80 is the start of U+3000 (E3 80 80) with its final byte missing. The space
  // after it is trimmed, yet the two bytes stay unreplaced, since a view can't alter its input.
  const Case cases[] = {
      {" \u00A0\u3000abc d\u3000\t\n", "abc d", "abc d\u3000\t\n", " \u00A0\u3000abc d"},
      {"\u00A0", "", "", ""},
      {"", "", "", ""},
      {"x", "x", "x", "x"},
      {"\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B"},
      // Invalid bytes are not white space, even a cut-off ideographic space.
      {" \xFF ", "\xFF", "\xFF ", " \xFF"},
      {"\xE3\x80 ", "\xE3\x80", "\xE3\x80 ", "\xE3\x80"},
  };
  for (const auto& [in, both, start, end] : cases) {
    EXPECT_EQ(trim(in), both) << testing::PrintToString(std::string(in));
    EXPECT_EQ(trim_start(in), start) << testing::PrintToString(std::string(in));
    EXPECT_EQ(trim_end(in), end) << testing::PrintToString(std::string(in));
  }
  const std::string_view text = "\u3000value ";
  // U+3000 takes three bytes, so the view must begin at offset 3 of the same buffer; the caller
  // has to keep that buffer alive.
  EXPECT_EQ(trim(text).data(), text.data() + 3);
}

// --- ASCII-only steps --------------------------------------------------------------------------

TEST(AsciiCaseTest, OnlyAsciiLettersChange) {
  struct Case {
    std::string_view in, lower, upper;
  };
  // The characters "@", "[", "`" and "{" sit directly outside A-Z and a-z, so a range wrong by one
  // would change them.
  const Case cases[] = {
      {"Hello, World 42", "hello, world 42", "HELLO, WORLD 42"},
      {"\u00C9COLE \u00E9t\u00E9", "\u00C9cole \u00E9t\u00E9", "\u00C9COLE \u00E9T\u00E9"},
      {"\u0130I\u0131i", "\u0130i\u0131i", "\u0130I\u0131I"},
      {"@[`{", "@[`{", "@[`{"},
      {"\xC0\xFF"
       "Az",
       "\xC0\xFF"
       "az",
       "\xC0\xFF"
       "AZ"},
      {"", "", ""},
  };
  for (const auto& [in, lower, upper] : cases) {
    EXPECT_EQ(ascii_lowercase(in), lower) << in;
    EXPECT_EQ(ascii_uppercase(in), upper) << in;
  }
}

// --- List steps --------------------------------------------------------------------------------

TEST(RemoveTextTest, RemovesEveryEqualEntry) {
  struct Case {
    List list;
    std::string_view text;
    List expected;
  };
  // Whole entries are compared, case included: "ab" leaves "abc" alone, and an empty text removes
  // the empty entries.
  const Case cases[] = {
      {{"a", "b", "c"}, "x", {"a", "b", "c"}},
      {{"Food", "Rent", "Food", "Gas"}, "Food", {"Rent", "Gas"}},
      {{"Food", "food", "FOOD"}, "food", {"Food", "FOOD"}},
      {{"ab", "abc", "a"}, "ab", {"abc", "a"}},
      {{"", "a", ""}, "", {"a"}},
      {{}, "a", {}},
  };
  for (const auto& c : cases) {
    List list = c.list;
    remove_text(list, c.text);
    EXPECT_EQ(list, c.expected) << c.text;
  }
}

TEST(DedupStringsTest, RemovesOnlyRepeatedNeighbours) {
  // In the first row the last "a" stays because the entry kept before it is "b". A caller who
  // wants each text once must bring equal entries together first, for instance by sorting.
  const std::pair<List, List> cases[] = {
      {{"a", "a", "b", "a"}, {"a", "b", "a"}},
      {{"a", "a", "b", "b", "b", "c"}, {"a", "b", "c"}},
      {{"x", "x", "x"}, {"x"}},
      {{"a", "A", "a"}, {"a", "A", "a"}},
      {{"ab", "abc"}, {"ab", "abc"}},
      {{}, {}},
  };
  for (const auto& [input, expected] : cases) {
    List list = input;
    dedup_strings(list);
    EXPECT_EQ(list, expected);
  }
}

TEST(CollectWordsTest, SplitsAtUnicodeWhiteSpace) {
  const std::pair<std::string_view, Words> cases[] = {
      {"", {}},
      {" \t\r\n\u00A0\u3000", {}},
      {"Total due 12.50", {"Total", "due", "12.50"}},
      {"  padded  ", {"padded"}},
      {"a\tb\nc\r\nd", {"a", "b", "c", "d"}},
      {"12\u00A0345", {"12", "345"}},
      {"\u6771\u4EAC\u3000\u5927\u962A", {"\u6771\u4EAC", "\u5927\u962A"}},
      {"a\u0085b\u2028c\u202Fd", {"a", "b", "c", "d"}},
      {"zero\u200Bwidth", {"zero\u200Bwidth"}},
      {"\xFF \xE3\x80 x", {"\xFF", "\xE3\x80", "x"}},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(collect_words(text), expected) << testing::PrintToString(std::string(text));
  }
  const std::string_view text = "one\u3000two";
  const Words words = collect_words(text);
  // Stops the test here on a wrong count, as the next line indexes the second word.
  ASSERT_EQ(words.size(), 2u);
  // Three bytes of "one" and three of U+3000 put the second word at offset 6.
  EXPECT_EQ(words[1].data(), text.data() + 6);
}

TEST(CollectWordsTest, NotDotsDropsWordsOfOnlyDots) {
  // Words are dropped whole or kept whole: "2024." and ".x." keep their dots.
  const std::pair<std::string_view, Words> cases[] = {
      {". .. ...", {}},
      {"Statement ... 2024.", {"Statement", "2024."}},
      {".5 a.b .x. ..", {".5", "a.b", ".x."}},
      {"\u00A0.\u3000", {}},
      {"", {}},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(collect_words_not_dots(text), expected) << text;
  }
}

}  // namespace
}  // namespace fin_core::text
