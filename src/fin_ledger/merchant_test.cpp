#include "fin_ledger/merchant.h"

#include <gtest/gtest.h>

#include "fin_core/text.h"

namespace fin_ledger {
namespace {

struct MerchantCase {
  std::string payee;
  std::string name;
  std::string key;
};

TEST(MerchantTest, NamesAndKeys) {
  const MerchantCase cases[] = {
      {"CHECKCARD 0312 STARBUCKS STORE 0123 SEATTLE WA", "starbucks store seattle wa",
       "starbucks store seattle"},
      {"AMAZON MKTPLACE PMTS*2K4TZ1A", "amazon mktplace pmts 2k4tz1a", "amazon mktplace pmts"},
      {"PG&E/WEB ONLINE", "pg&e online", "pg&e online"},
      {"Trader Joe's #552", "trader joe's", "trader joe's"},
      {"-Netflix.com-", "netflix.com", "netflix.com"},
      {"ACH WITHDRAWAL", "", ""},
      {"POS DEBIT 123456", "", ""},
      {"***", "", ""},
      {"SQ *BLUE BOTTLE", "sq blue bottle", "sq blue bottle"},
      {"T-MOBILE AT&T MCDONALD'S", "t-mobile at&t mcdonald's", "t-mobile at&t mcdonald's"},
      // A digit with fewer than two letters is a store or reference number.
      {"7-ELEVEN X1234 H2O 12A", "7-eleven h2o", "7-eleven h2o"},
      // White space beyond ASCII separates too: a no-break space and an ideographic space.
      {"WHOLE\u00A0FOODS\u3000MARKET", "whole foods market", "whole foods market"},
      // Upper-case accented letters are lowered and count as letters next to a digit.
      {"CAFÉ DE FLORE PARIS É1 ÉÉ1", "café de flore paris éé1", "café de flore"},
      {"", "", ""},
      {" / * \t", "", ""},
  };
  for (const MerchantCase& c : cases) {
    EXPECT_EQ(normalize_merchant(c.payee), c.name) << c.payee;
    EXPECT_EQ(merchant_key(c.payee), c.key) << c.payee;
  }
}

TEST(MerchantTest, InvalidUtf8NeverBreaksTheName) {
  const std::string payees[] = {"CAF\xC3 SHOP", "\xFF\xFE", "ABC\xE2\x82", "\x80SHELL"};
  for (const std::string& payee : payees) {
    const std::string name = normalize_merchant(payee);
    EXPECT_TRUE(fin_core::text::is_valid_utf8(name)) << name;
    EXPECT_TRUE(fin_core::text::is_valid_utf8(merchant_key(payee)));
  }
  EXPECT_EQ(normalize_merchant("CAF\xC3 SHOP"), "caf shop");
}

}  // namespace
}  // namespace fin_ledger
