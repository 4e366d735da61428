#include "fin_db/dupes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fin_db::dupes {
namespace {

using Words = std::vector<std::string>;

TEST(StripChannelWords, CutsOnlyTheLeadingRun) {
  struct Case {
    Words words;
    Words prefix;
    Words rest;
  };
  const std::vector<Case> cases = {
      {{}, {}, {}},
      {{"pos", "purchase", "shell", "to", "oil"}, {"pos", "purchase"}, {"shell", "to", "oil"}},
      {{"zelle", "to", "from"}, {"zelle", "to", "from"}, {}},
      {{"shell", "pos"}, {}, {"shell", "pos"}},
      // Matching is exact: the caller lower-cases.
      {{"POS", "shell"}, {}, {"POS", "shell"}},
  };
  for (const Case& c : cases) {
    const auto [prefix, rest] = strip_channel_words(c.words);
    EXPECT_EQ(prefix, c.prefix) << ::testing::PrintToString(c.words);
    EXPECT_EQ(rest, c.rest) << ::testing::PrintToString(c.words);
  }
}

TEST(PayeesMatch, Table) {
  struct Case {
    const char* a;
    const char* b;
    bool match;
  };
  const Case cases[] = {
      // First words share only "am": no common word either.
      {"AMZN Mktp", "AMAZON MARKETPLACE", false},
      // Direction conflicts only when one side is plainly out and the other plainly in.
      {"ZELLE TO JOHN SMITH", "Zelle from John Smith", false},
      {"Zelle from John Smith", "ZELLE TO JOHN SMITH", false},
      {"ZELLE JOHN SMITH", "Zelle from John Smith", true},
      {"Zelle sent to Ann", "Zelle received Ann", false},
      {"Zelle to from Ann", "Zelle received Ann", true},
      // Channel words only: number tokens decide, then the prefixes as sets.
      {"POS PURCHASE 4411", "POS PURCHASE 9921", false},
      {"POS PURCHASE 4411", "POS PURCHASE 4411", true},
      {"ATM WITHDRAWAL 0042", "withdrawal atm 42", true},
      {"POS PURCHASE 4411", "POS PURCHASE", true},
      {"POS", "CARD", false},
      {"POS PURCHASE", "Shell", false},
      // First words: at least min(4, shorter word) leading characters in common.
      {"STARBUCKS 1234", "Starbucks Coffee", true},
      {"STAR", "Starbucks Coffee", true},
      {"STA", "Starbucks Coffee", true},
      {"STARK", "Starbucks Coffee", true},
      {"STAB", "Starbucks Coffee", false},
      {"PAYPAL *NETFLIX", "NETFLIX.COM", true},
      // Shared words: 2F >= |A| + |B| - F.
      {"The Home Depot", "Home Depot Store", true},
      {"Shell Oil 123", "BP Oil", false},
      // Different channel prefixes do not matter once the rests agree.
      {"Online Transfer Savings", "Transfer to Savings", true},
      // No words at all (digits and single letters are not words).
      {"", "", true},
      {"1234", "5678", true},
      {"A 1", "", true},
      {"", "Shell", false},
      // Unicode letters lower-case and count as characters, not bytes.
      {"CAFÉ MÜLLER", "café müller", true},
      {"寿司 新宿", "寿司 渋谷", true},
      {"寿司", "天ぷら", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(payees_match(c.a, c.b), c.match) << c.a << " / " << c.b;
  }
}

}  // namespace
}  // namespace fin_db::dupes
