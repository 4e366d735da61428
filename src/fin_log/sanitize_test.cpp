#include "fin_log/sanitize.h"

#include <gtest/gtest.h>

#include <string>

namespace fin_log::sanitize {
namespace {

struct Case {
  std::string input;
  std::string expected;
};

TEST(Sanitize, MasksTokensByTheRulesInOrder) {
  const Case cases[] = {
      // Key and value: the key as written, its separator, then "[redacted]".
      {"password=hunter2,", "password=[redacted],"},
      {"api_key:abc123", "api_key:[redacted]"},
      {"(PASSWORD=Hunter2)", "(PASSWORD=[redacted])"},
      {"monkey=banana", "monkey=[redacted]"},          // "key" is a substring test
      {"token=//cdn.example", "token=//cdn.example"},  // the rest of a URL is no secret
      {"password=a@b.co", "password=[redacted]"},      // the key rule comes before e-mail
      {":password=abc", ":password=abc"},              // the first separator may not lead
      {"colour=blue", "colour=blue"},
      {"Passphrase=a LICENCE=b license:c apikey=d Authorization=e",
       "Passphrase=[redacted] LICENCE=[redacted] license:[redacted] apikey=[redacted] "
       "Authorization=[redacted]"},
      {"token=/", "token=[redacted]"},       // one slash is no URL
      {"secret=//x@y.z", "[email]"},         // a URL value goes on to the later rules
      {"note:token=abc", "note:token=abc"},  // only the first separator splits
      {"token:a=b", "token:[redacted]"},
      // A keyword token ending in ":" or "=" redacts the next token whole, once.
      {"password: hunter2 more", "password: [redacted] more"},
      {"Authorization: Bearer abc.def", "Authorization: [redacted] abc.def"},
      {"key=\t  value next", "key=\t  [redacted] next"},
      {"password: token: x", "password: [redacted] x"},  // a redacted token sets nothing
      {"\"secret\": \"s3cr3t\"", "\"secret\": [redacted]"},
      {"password:\u00A0hunter2", "password:\u00A0[redacted]"},  // Unicode white space
      {"password:", "password:"},
      {"token=, next", "token=, next"},  // the whole token must end in the separator
      {"password:\u3000x\u2028y", "password:\u3000[redacted]\u2028y"},
      {"password:\u200Bx", "password:[redacted]"},  // a zero-width space is no white space
      // E-mail, amounts, dates, numbers.
      {"(alice@example.com)", "([email])"},
      {"user@host", "user@host"},
      {"$1,234.56", "[amt]"},
      {"-$5", "[amt]"},
      {"$", "$"},
      {"(12.50)", "([amt])"},
      {"-1,234.56;", "[amt];"},
      {"12.5", "12.5"},
      {"12.345", "12.345"},
      {".50", ".50"},
      {"--1.50", "--1.50"},     // only one leading minus is dropped
      {"1234567.89", "[amt]"},  // an amount before a number
      {"$1234567", "[amt]"},
      {"123456@bank.com", "[email]"},
      {",12.50", ",[amt]"},
      {"2026-03-01", "2026-03-01"},
      {"(2026-03-01),", "(2026-03-01),"},
      {"20260301", "[num]"},
      {"a1b2c3d4e5f6", "[num]"},
      {"12345", "12345"},
      {"id:123456", "[num]"},
      // Card numbers in groups of four, across white space too.
      {"card 4111 1111 1111 1111 declined", "card [num] declined"},
      {"(4111-1111-1111-1111)", "([num])"},
      {"4111 1111 1111 1", "[num]"},                     // 13 digits
      {"4111 1111 1111 1111 111", "[num]"},              // 19 digits
      {"4111 1111-1111 1111", "4111 [num] 1111"},        // mixed separators: the token rule only
      {"1111 2222 3333", "1111 2222 3333"},              // too few groups
      {"1111 2222 3333 44445", "1111 2222 3333 44445"},  // a group of five
      {"x4111 1111 1111 1111", "x4111 1111 1111 1111"},  // part of a word
      // Secret-like: 24 or more of letters, digits and "+/_=.-", with a letter and a digit.
      {"abcd_efgh-ijkl_mnop-qrs1_t2", "[secret]"},
      {"abcdefghijklmnopqrstuvwxyzabcd", "abcdefghijklmnopqrstuvwxyzabcd"},
      {"abcdefghijklmnopqrstuv1", "abcdefghijklmnopqrstuv1"},  // 23 characters
      {"abcdefghijklmnopqrstuv12", "[secret]"},                // 24 characters
      {"abcdefghijklmnopqrstuv1!", "abcdefghijklmnopqrstuv1!"},
      {"QWxhZGRpbjpvcGVuIHNlc2FtZQ==", "[secret]"},  // "=" with no keyword before it
      {"ab+cd/ef+gh/ij+kl/mn+op/q1", "[secret]"},
      {"abcdefghijklmnopqrst123456", "[num]"},                   // a number before a secret
      {"12345-+/_.-+/_.-+/_.-+/_", "12345-+/_.-+/_.-+/_.-+/_"},  // no letter
      // Tokens and white space otherwise pass as they are.
      {"()", "()"},
      {"", ""},
      {"  two  words \n", "  two  words \n"},
      {"café au lait", "café au lait"},
      {"bad\xff", "bad\uFFFD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sanitize(c.input), c.expected) << "input: " << c.input;
  }
}

TEST(Sanitize, TrimPunctuationKeepsFullStopAndColonInTheCore) {
  const TrimmedToken parts = trim_punctuation("(['x.y:'])");
  EXPECT_EQ(parts.prefix, "(['");
  EXPECT_EQ(parts.core, "x.y:");
  EXPECT_EQ(parts.suffix, "'])");
  const TrimmedToken only = trim_punctuation("{;}");
  EXPECT_EQ(only.prefix, "{;}");
  EXPECT_TRUE(only.core.empty());
  EXPECT_TRUE(only.suffix.empty());
}

}  // namespace
}  // namespace fin_log::sanitize
