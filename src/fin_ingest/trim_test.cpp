#include "fin_ingest/trim.h"

#include <gtest/gtest.h>

#include "fin_core/text.h"

namespace fin_ingest {
namespace {

// The fast path must agree with the Unicode trim everywhere, not only on ASCII.
TEST(TrimTest, SameAsTheUnicodeTrim) {
  for (const std::string_view text : {
           std::string_view(""), std::string_view(" \t\r\n\v\f"), std::string_view("  a b  "),
           std::string_view("\xC2\xA0 12.50 \xE3\x80\x80"), std::string_view(" \xC2\x85x\t"),
           std::string_view("Caf\xC3\xA9 "), std::string_view("\xC3\xA9"),
           std::string_view("a\xFF"),
           std::string_view("\x1F"
                            "a\x1C"),
           std::string_view("\xE2\x80\x8B"
                            "a"),  // a zero-width space is not white space
       }) {
    EXPECT_EQ(trim_white_space(text), fin_core::text::trim(text)) << text;
  }
}

}  // namespace
}  // namespace fin_ingest
