/*
 * Fills a test app with five accounts of different kinds and checks the whole prefill built from
 * them: sums, listed accounts, spending and its JSON form.
 */
#include "fin_app/household/interview.h"

#include <gtest/gtest.h>

#include "fin_app/app_test_support.h"

namespace fin_app {
namespace {

class InterviewPrefillTest : public test_support::AppTest {};

TEST_F(InterviewPrefillTest, BucketsDebtsAndSpending) {
  const auto card = add_account("Visa", "credit");
  add_line(card, "2026-03-01", -125'000, "STORE");
  const auto checking = add_account("Everyday", "checking");
  // A negative balance: the -5'000 must become 0 in the cash total while the account stays in the
  // list.
  add_line(checking, "2026-03-02", -5'000, "OVERDRAWN");
  const auto roth = add_account("My Roth IRA", "retirement");
  add_line(roth, "2026-03-03", 700'000, "DEPOSIT");
  const auto brokerage = add_account("Stocks", "investment");
  add_line(brokerage, "2026-03-03", 300'000, "DEPOSIT");
  const auto other = add_account("Art", "other");
  add_line(other, "2026-03-03", 900'000, "VALUE");

  auto prefill = app.interview_prefill();
  ASSERT_TRUE(prefill) << prefill.error();
  // The card's balance of -125'000 turns positive here and reduces no bucket.
  EXPECT_EQ(prefill->debts_cents, 125'000);
  EXPECT_EQ(prefill->cash_cents, 0);
  EXPECT_EQ(prefill->roth_cents, 700'000);
  EXPECT_EQ(prefill->taxable_cents, 300'000);
  EXPECT_EQ(prefill->traditional_cents, 0);
  const std::vector<PrefillAccount> listed = {
      {"Everyday", "cash", 0}, {"My Roth IRA", "roth", 700'000}, {"Stocks", "taxable", 300'000}};
  EXPECT_EQ(prefill->accounts, listed);  // neither the card nor the art
  // Only this month has lines: the books show no monthly spending yet.
  EXPECT_EQ(prefill->spending_cents, std::nullopt);
  EXPECT_EQ(prefill->spending_months, 0);
  // An absent spending figure must be written as an explicit null, not left out of the text.
  EXPECT_EQ(fin_json::json_to_text(*prefill).find(R"("spendingCents":null)") != std::string::npos,
            true);
}

}  // namespace
}  // namespace fin_app
