/*
 * Pins down the wording of import errors, the words that mark a payee as a payment, and the guess
 * that a statement's signs are reversed. The sign cases build on one payment of -50000 and a few
 * charges, changing a line or two at a time to show where the answer flips.
 */
#include "fin_ingest/statement.h"

#include <gtest/gtest.h>

#include "fin_ingest/test_support.h"

namespace fin_ingest {
namespace {

using testing::day;

TEST(ImportErrorTest, Texts) {
  EXPECT_EQ(ImportError::no_date_column().text(), "could not find a date column");
  EXPECT_EQ(ImportError::no_amount_column().text(), "could not find an amount column");
  EXPECT_EQ(ImportError::at_row(7, "bad date '31/31/2024'").text(), "row 7: bad date '31/31/2024'");
  EXPECT_EQ(ImportError::empty().text(), "file is empty");
  EXPECT_EQ(ImportError::not_ofx().text(), "not a recognized OFX file");
  EXPECT_EQ(ImportError::with_message("Could not read this PDF: the file is damaged.").text(),
            "Could not read this PDF: the file is damaged.");
}

// Whole words count, in either case: CREDIT matches but CREDITS doesn't, and a digit joined to the
// word (PAYMENT2) also spoils it. In these cases THANK YOU needs a single space between its words;
// a hyphen or a second space isn't accepted.
TEST(LooksLikePaymentTest, Words) {
  const struct {
    const char* payee;
    bool payment;
  } cases[] = {
      {"AUTOPAY PAYMENT - THANK YOU", true},
      {"Payment received", true},
      {"ONLINE CREDIT", true},
      {"autopay 0142", true},
      {"CREDITS APPLIED", false},
      {"thank you for shopping", true},
      {"Thank-you", false},
      {"THANK  YOU", false},
      {"PAYMENTS", false},
      {"PAYMENT2", false},
      // Every non-ASCII character separates words.
      {"\xC3\x89PAYMENT\xC3\x89", true},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(looks_like_payment(c.payee), c.payment) << c.payee;
}

TEST(SignsLookReversedTest, PaymentsAndCharges) {
  const auto line = [](const char* payee, fin_core::Cents cents) {
    return StatementLine{payee, "", cents, day(2024, 1, 5)};
  };
  const StatementLine payment = line("PAYMENT THANK YOU", -50000);
  const std::vector<StatementLine> charges = {line("GROCER", 2000), line("FUEL", 3510),
                                              line("BOOKS", 1200), line("REFUND BOOKS", -300)};
  std::vector<StatementLine> card = charges;
  card.insert(card.begin() + 1, payment);
  EXPECT_TRUE(signs_look_reversed(card));  // three of four other lines above zero
  // Without a payment line there is nothing to judge by, so the same charges alone say no.
  EXPECT_FALSE(signs_look_reversed(charges));
  // One charge beside the payment isn't enough, though it is above zero.
  EXPECT_FALSE(signs_look_reversed({payment, line("GROCER", 2000)}));
  EXPECT_FALSE(signs_look_reversed({line("PAYMENT", 50000), line("A", 1), line("B", 2)}));
  // Zero is neither side: a zero payment says no, and a zero charge counts against.
  EXPECT_FALSE(signs_look_reversed({line("PAYMENT", 0), line("A", 1), line("B", 2)}));
  // Two of four is only half, which isn't enough; the next case has three of four.
  EXPECT_FALSE(
      signs_look_reversed({payment, line("A", 1), line("B", 2), line("C", 0), line("D", 0)}));
  EXPECT_TRUE(
      signs_look_reversed({payment, line("A", 1), line("B", 2), line("C", 3), line("D", 0)}));
  EXPECT_FALSE(signs_look_reversed({}));
}

}  // namespace
}  // namespace fin_ingest
