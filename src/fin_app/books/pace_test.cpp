/*
 * Tests the spending, budget, balance sheet and loan sums against results worked out by hand, with
 * the 64-bit limits among the inputs. The PaceTest cases store lines in the app's books and read
 * them back as running totals, where position 0 is the first day of the range. The PaceSteps cases
 * need no books and call the functions directly, mostly from tables, along with the second names
 * that forward to them.
 */
#include "fin_app/books/pace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_db/ledger.h"

namespace fin_app {
namespace {

using namespace test_support;
constexpr Cents kMax = std::numeric_limits<Cents>::max();
constexpr Cents kMin = std::numeric_limits<Cents>::min();

fin_core::Day day(std::string_view text) {
  return fin_core::parse_day(text).value();
}

// Running totals as (position, value) steps: value from that position on.
std::vector<Cents> steps(std::size_t length, std::vector<std::pair<std::size_t, Cents>> changes) {
  // Each change overwrites everything from its position on, so changes must be listed by rising
  // position; places before the first stay 0.
  std::vector<Cents> out(length, 0);
  for (const auto& [from, value] : changes) {
    for (std::size_t i = from; i < length; ++i) out[i] = value;
  }
  return out;
}

class PaceTest : public AppTest {};

TEST_F(PaceTest, EndOfMarchAgainstFebruary) {
  const auto a = add_account("Checking");
  add_line(a, "2026-01-31", -9999, "JANUARY");
  add_line(a, "2026-02-03", -1000, "GROCER");
  add_line(a, "2026-02-28", -500, "GROCER");
  add_line(a, "2026-03-01", -200, "CAFE");
  add_line(a, "2026-03-10", -300, "SHOP");
  // Refunds that outweigh the day's spending add nothing; plain income never counts.
  const auto back = add_line(a, "2026-03-10", 1000, "SHOP");
  // March 10 now sums to -300 + 1000 = 700 and adds 0. Without the mark the 1000 would be plain
  // income and the day would add 300.
  ASSERT_TRUE(fin_db::ledger::set_refund(app.db(), {back}, true).has_value());
  add_line(a, "2026-03-15", 50000, "PAYROLL");
  add_line(a, "2026-03-20", -50, "CAFE");
  add_line(a, "2026-04-01", -7777, "APRIL");

  const auto pace = app.spending_pace(" 2026-03-31 ");
  ASSERT_TRUE(pace.has_value()) << pace.error();
  // The total is 200 from March 1 and 250 from March 20, position 19. February has only 28 days,
  // so last_same_day stops at position 27 and equals last_total.
  EXPECT_EQ(*pace, (SpendingPace{.this_month = "2026-03-01",
                                 .last_month = "2026-02-01",
                                 .this_days = steps(31, {{0, 200}, {19, 250}}),
                                 .last_days = steps(28, {{2, 1000}, {27, 1500}}),
                                 .this_total = 250,
                                 .last_same_day = 1500,  // February's last day
                                 .last_total = 1500}));

  // Mid-month, the same position of last month.
  const auto mid = app.spending_pace("2026-03-3").value();
  // Three days so far make last_same_day position 2 of February, where the 1000 of February 3 has
  // just come in.
  EXPECT_EQ(mid.this_days, (std::vector<Cents>{200, 200, 200}));
  EXPECT_EQ(mid.last_same_day, 1000);
}

TEST_F(PaceTest, FirstOfJanuaryLooksAtDecember) {
  const auto a = add_account("Checking");
  add_line(a, "2025-12-01", -700, "GIFTS");
  add_line(a, "2025-12-31", -100, "PARTY");
  add_line(a, "2026-01-01", -50, "BRUNCH");
  const auto pace = app.spending_pace("2026-01-01").value();
  EXPECT_EQ(pace.this_month, "2026-01-01");
  EXPECT_EQ(pace.last_month, "2025-12-01");
  EXPECT_EQ(pace.this_days, (std::vector<Cents>{50}));
  EXPECT_EQ(pace.last_days, steps(31, {{0, 700}, {30, 800}}));
  EXPECT_EQ(pace.this_total, 50);
  // With one day so far, only December 1 counts here.
  EXPECT_EQ(pace.last_same_day, 700);
  EXPECT_EQ(pace.last_total, 800);
}

TEST_F(PaceTest, BadDaysAndHugeTotals) {
  // The message quotes the text as given, leading space included.
  EXPECT_EQ(app.spending_pace(" 2026-02-30").error(), "not a date:  2026-02-30");
  EXPECT_EQ(app.spending_pace("").error(), "not a date: ");

  const auto a = add_account("Checking");
  // The two amounts fall on different days, so it is the running total that has to clamp: it
  // reaches kMax on the first day and stays there.
  add_line(a, "2026-03-01", -kMax, "BIG");
  add_line(a, "2026-03-02", -kMax, "BIGGER");
  EXPECT_EQ(cumulative_daily_spending(app.db(), day("2026-03-01"), day("2026-03-03")).value(),
            (std::vector<Cents>{kMax, kMax, kMax}));
  EXPECT_TRUE(
      cumulative_daily_spending(app.db(), day("2026-03-02"), day("2026-03-01")).value().empty());
}

TEST_F(PaceTest, RunningSpendingSeries) {
  const auto a = add_account("Checking");
  add_line(a, "2026-05-01", -300, "SHOP");
  add_line(a, "2026-05-02", -400, "SHOP");
  const auto back = add_line(a, "2026-05-02", 900, "SHOP");  // a refund larger than the day
  ASSERT_TRUE(fin_db::ledger::set_refund(app.db(), {back}, true).has_value());
  add_line(a, "2026-05-04", -25, "CAFE");

  // The refund leaves May 2 at -400 + 900 = 500, so that day adds 0: the total stays at 300, and a
  // range of that day alone gives 0.
  const struct {
    std::string_view first, last;
    std::vector<Cents> series;
  } cases[] = {
      {"2026-05-01", "2026-05-05", {300, 300, 300, 325, 325}},  // never falls
      {"2026-05-04", "2026-05-04", {25}},
      {"2026-05-02", "2026-05-02", {0}},
      {"2026-05-05", "2026-05-01", {}},  // reversed: empty, not an error
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.first) + ".." + std::string(c.last));
    EXPECT_EQ(cumulative_daily_spending(app, day(c.first), day(c.last)), c.series);
  }

  // The calendar's last day ends a walk; a day it cannot hold has no next day.
  using namespace std::chrono;
  const fin_core::Day end{year{32767}, December, std::chrono::day{31}};
  EXPECT_EQ(cumulative_daily_spending(app, fin_core::add_days(end, -1), end),
            (std::vector<Cents>{0, 0}));
  // February 30 compares later than February 27, so the range does not count as reversed and the
  // check for a real day is reached.
  const fin_core::Day impossible{year{2026}, February, std::chrono::day{30}};
  EXPECT_EQ(cumulative_daily_spending(app, day("2026-02-27"), impossible).error(), "bad date");
}

TEST(PaceSteps, ProrateMonthly) {
  struct Case {
    Cents monthly;
    std::string_view grain;
    Cents expected;
  };
  // 60,000 by the week is 60,000 * 33,600 / 146,097, about 13,799.05, which rounds to 13,799. A
  // month's factor equals the divisor, so its amounts pass through unchanged, even kMax.
  const Case cases[] = {
      {60'000, "week", 13'799},
      {100, "week", 23},
      {1'000'000, "week", 229'984},
      {-100, "week", -23},  // halves away from zero, as for positive amounts
      {0, "week", 0},
      {123'457, "month", 123'457},
      {-5, "month", -5},
      {1'000, "quarter", 3'000},
      {1'000, "year", 12'000},
      {kMax, "month", kMax},
      {kMax, "year", kMax},  // saturates instead of wrapping
      {kMin, "year", kMin},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.monthly) + " " + std::string(c.grain));
    EXPECT_EQ(prorate_monthly(c.monthly, c.grain).value(), c.expected);
    EXPECT_EQ(scale_monthly_budget(c.monthly, c.grain).value(), c.expected);
  }
  EXPECT_EQ(prorate_monthly(100, "fortnight").error(), "unknown grain fortnight");
  EXPECT_EQ(prorate_monthly(100, "Month").error(), "unknown grain Month");
  EXPECT_EQ(prorate_monthly(100, fin_core::Grain::Week), 23);
}

TEST(PaceSteps, NeedsAndWants) {
  // Keywords match anywhere in a name, so Parenting and Rental income count through rent. Car
  // alone does not, since its keyword is the whole of car payment.
  for (std::string_view need : {"Gas & electric", "Car insurance", "Rental income", "Parenting",
                                "GROCERIES", "Child Care", "Car payment", "Phone"}) {
    EXPECT_TRUE(looks_like_need(need)) << need;
  }
  for (std::string_view want : {"Dining", "Travel", "Car", "Hobbies", ""}) {
    EXPECT_FALSE(looks_like_need(want)) << want;
    EXPECT_FALSE(guess_need(want)) << want;
  }

  const std::map<std::string, Cents> totals = {
      {"Dining", 1'000}, {"Rent", 300'000}, {"Utilities", 100}, {"Huge", kMax}};
  const std::map<std::string, bool> marks = {{"Rent", false}, {"Dining", true}};
  // A stored mark wins over the name both ways: Rent is marked a want and Dining a need, both with
  // guessed false. Rows follow the map's order, not the order written above. Dining is (12,000 +
  // 1) / 3, cut to 4,000, and Huge clamps at kMax.
  EXPECT_EQ(needs_wants_rows(totals, 3, marks),
            (std::vector<NeedRow>{{"Dining", 4'000, true, false},
                                  {"Huge", kMax, false, true},
                                  {"Rent", 1'200'000, false, false},
                                  {"Utilities", 400, true, true}}));
  EXPECT_EQ(needs_wants_rows({{"Dining", 1'000}}, 0, {}),
            (std::vector<NeedRow>{{"Dining", 12'000, false, true}}));
  EXPECT_EQ(needs_wants_rows({{"Dining", 100}}, 7, {})[0].annual_cents, 171);  // (1200 + 3) / 7
  EXPECT_EQ(needs_wants_rows({{"Dining", 1}}, 8, {})[0].annual_cents, 2);      // 1.5 rounds up
}

TEST(PaceSteps, BalanceSheetGroups) {
  using Lines = std::vector<BalanceSheetEntry>;
  // A list without a single group gives no catch-all entry either.
  EXPECT_TRUE(group_balance_sheet(Lines{{"Checking", std::nullopt, 100, false}}).empty());
  EXPECT_TRUE(group_balance_sheet({}).empty());

  const auto groups = group_balance_sheet(Lines{
      {"Wallet", std::nullopt, 900'000, false},
      {"Brokerage", "Savings", 9'000, false},
      {"Card", "Savings", 4'000, true},
      {"Checking", "Cash", 7'000, false},
      {"Coins", "Coins", 7'000, false},
      {"Loan", "Debts", 2'000, true},
      {"Vault", "Cash", 0, false},
  });
  // Savings nets 9,000 - 4,000 = 5,000. Cash and Coins tie at 7,000 and stand by name. Wallet has
  // the highest net, yet its catch-all group stays last.
  EXPECT_EQ(groups, (std::vector<BalanceSheetGroup>{
                        {"Cash", 7'000, 0, 7'000, {"Checking", "Vault"}},
                        {"Coins", 7'000, 0, 7'000, {"Coins"}},
                        {"Savings", 9'000, 4'000, 5'000, {"Brokerage", "Card"}},
                        {"Debts", 0, 2'000, -2'000, {"Loan"}},
                        {"Not in a group", 900'000, 0, 900'000, {"Wallet"}},
                    }));
  // The first debt takes the net to -kMax, one above kMin; the second would pass the range, so it
  // clamps to kMin.
  EXPECT_EQ(balance_sheet_groups(Lines{{"Debt", "A", kMax, true}, {"More", "A", kMax, true}})[0]
                .net_cents,
            kMin);
}

TEST(PaceSteps, MonthlyPayment) {
  struct Case {
    Cents balance;
    std::int64_t bp, months;
    std::optional<Cents> expected;
  };
  // At 100,000 basis points over one month the payment is about 1.83 times the balance, which
  // passes 64 bits for kMax and kMin alike. At no interest kMax comes back exact, because that
  // branch uses whole numbers.
  const Case cases[] = {
      {1'000'000, 0, 12, 83'334},
      {30'000'000, 600, 360, 179'866},
      {1'200, 0, 12, 100},
      {-1'000'000, 0, 12, -83'333},
      {0, 500, 12, 0},
      {1'000'000, 0, 0, std::nullopt},
      {1'000'000, 600, -1, std::nullopt},
      {kMax, 0, 1, kMax},
      {kMax, 100'000, 1, kMax},  // beyond 64 bits: saturates
      {kMin, 100'000, 1, kMin},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.balance) + " at " + std::to_string(c.bp) + " over " +
                 std::to_string(c.months));
    EXPECT_EQ(monthly_payment(c.balance, c.bp, c.months), c.expected);
    EXPECT_EQ(loan_monthly_payment(c.balance, c.bp, c.months), c.expected);
  }
}

}  // namespace
}  // namespace fin_app
