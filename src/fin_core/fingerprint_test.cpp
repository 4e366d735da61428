#include "fin_core/fingerprint.h"

#include <gtest/gtest.h>

#include <string_view>

namespace fin_core {
namespace {

std::string print(std::string_view text) {
  return content_fingerprint(
      std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

TEST(ContentFingerprint, IsTheStandardSha256Prefix) {
  // The first 16 bytes of the FIPS 180-4 digests of "" and "abc".
  EXPECT_EQ(print(""), "e3b0c44298fc1c149afbf4c8996fb924");
  EXPECT_EQ(print("abc"), "ba7816bf8f01cfea414140de5dae2223");
  // 56 bytes: the padding spills into a second block.
  EXPECT_EQ(print("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039");
}

TEST(ContentFingerprint, FollowsTheBytesOnly) {
  const std::string bytes("receipt\0\xff\x80 body", 16);
  std::string changed = bytes;
  changed[7] = '\x01';
  EXPECT_EQ(print(bytes), print(std::string(bytes)));
  EXPECT_NE(print(bytes), print(changed));
  const std::string text = print(bytes);
  ASSERT_EQ(text.size(), 32u);
  EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos) << text;
}

}  // namespace
}  // namespace fin_core
