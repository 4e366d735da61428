/*
 * Checks the hexadecimal writer with chosen bytes and with all 256 values, under both names it can
 * be called by.
 */
#include "fin_core/hex.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(PushHex, AppendsTwoLowerCaseDigitsPerByte) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string start;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{}, "", ""},
      {{}, "keep", "keep"},
      {{0x00}, "", "00"},
      {{0x0f, 0xf0}, "", "0ff0"},
      {{0xab, 0xcd, 0xef, 0x01, 0x9a}, "x=", "x=abcdef019a"},
      {{0xff}, "", "ff"},
  };
  for (const auto& c : cases) {
    // The text starts out filled in two of the cases, which shows that push_hex adds to it and
    // clears nothing.
    std::string text = c.start;
    fin_core::push_hex(c.bytes, text);
    EXPECT_EQ(text, c.expected);
  }
}

TEST(PushHex, CoversEveryByteValueUnderTheApplicationName) {
  std::array<std::uint8_t, 256> all{};
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i);
  std::string text;
  fin_app::push_hex(all, text);
  ASSERT_EQ(text.size(), 512u);
  EXPECT_EQ(text.substr(0, 6), "000102");
  // Byte i is written at offset 2 * i, so these four characters are 7f and 80, where the high
  // digit changes.
  EXPECT_EQ(text.substr(2 * 0x7f, 4), "7f80");
  EXPECT_EQ(text.substr(508), "feff");
  EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
