#include "fin_ingest/receipt.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "fin_ingest/test_support.h"

namespace fin_ingest {
namespace {

using fin_core::Cents;
using fin_ingest::testing::day;

TEST(Receipt, TotalRules) {
  struct Case {
    std::string_view text;
    std::optional<Cents> total;
  };
  const Case cases[] = {
      // Subtotal and tax lines never count, even though they hold "total".
      {"Subtotal 18.50\nTotal Tax 1.48\nTotal 19.98\nSub-Total 3.00\nTotal Savings 2.00", 1998},
      // "grand total" is tried over every line before a later plain "total".
      {"Grand Total 25.00\nTotal 24.00", 2500},
      // The last amount word of the line; "3" has no point and is no amount.
      {"TOTAL 3 ITEMS 12.50 USD", 1250},
      {"Total 2 @ 1.50 3.00", 300},
      // A keyword alone, its amount on the line below (its last amount).
      {"TOTAL\n$19.98\nThank you", 1998},
      {"Total\n1.00 $19.98", 1998},
      // A keyword on the last line with nothing after it gives nothing from that line.
      {"Total 5.00\nBalance due", 500},
      {"Total", std::nullopt},
      // Several "total" lines: the lowest one with an amount.
      {"Total 10.00\nTotal 12.00\nTotal\n", 1200},
      {"Total 10.00\nTotal 12.00\nTotal none\nnothing", 1200},
      // "total due" beats "amount due" wherever they stand; Total Items never counts.
      {"Amount due 3.00\nTotal due 4.00\nTotal items 9.00", 400},
      // Amount words: parentheses and commas trimmed, no sign, three decimals refused.
      {"Total (1,234.50)", 123450},
      {"Total 12.345", std::nullopt},
      {"TOTAL: $7.5", 750},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(receipt_total(c.text).total_cents, c.total) << c.text;
  }
}

TEST(Receipt, Merchant) {
  struct Case {
    std::string_view text;
    std::string_view merchant;
  };
  const Case cases[] = {
      {"#0453\n  Corner Market  \nTotal 3.00", "Corner Market"},
      // Three letters at least, and at least half of the marks that are not blanks.
      {"12 34 AB\nA1 B2 C33 D4\nABC 123\nCafé Noël", "ABC 123"},
      {"\n   \n1234\n", ""},
      {"", ""},
      {"Ünïcödé Bäckerei", "Ünïcödé Bäckerei"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(receipt_total(c.text).merchant, c.merchant) << c.text;
  }
}

TEST(Receipt, Day) {
  struct Case {
    std::string_view text;
    std::optional<fin_core::Day> day;
  };
  const Case cases[] = {
      {"Store\nDate: 03/14/2025 10:22\nTotal 3.00", day(2025, 3, 14)},
      // Three words, trimmed of the comma after the year.
      {"Sold on March 14, 2025, thanks", day(2025, 3, 14)},
      // One word trimmed of its semicolon.
      {"Visit 2025-03-14; again", day(2025, 3, 14)},
      // Glued to other text: only when the date reader takes the whole word.
      {"Ref#03/14/2025", std::nullopt},
      {"Lane 12\nJan 5 2024 x", day(2024, 1, 5)},
      {"no digits here\nJanuary fifth", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(receipt_total(c.text).day, c.day) << c.text;
  }
}

TEST(Receipt, IsReceipt) {
  struct Case {
    std::string_view text;
    bool receipt;
  };
  const Case cases[] = {
      {"Subtotal 3.00\nTotal 3.20", true}, {"Subtotal 3.00", true},  // "subtotal" holds "total"
      {"TOTAL 3.20\nTHANK YOU", true},     {"Receipt\nTOTAL 1.00", true},   {"Total 3.20", false},
      {"Thank you for shopping", false},   {"Change due 0.80 total", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_receipt(c.text), c.receipt) << c.text;
  }
}

}  // namespace
}  // namespace fin_ingest
