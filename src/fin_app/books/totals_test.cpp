// Period totals, the forecast and the month close.

#include "fin_app/books/totals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "fin_app/app_test_support.h"
#include "fin_app/books/categorize.h"
#include "fin_app/books/forecast.h"
#include "fin_app/books/month_close.h"
#include "fin_app/books/splits.h"
#include "fin_app/books/transactions.h"
#include "fin_app/dates.h"
#include "fin_db/ledger.h"
#include "fin_db/settings.h"

namespace fin_app {
namespace {

using fin_db::ledger::CashFlowPeriod;
using test_support::AppTest;

// Dereferences the parse unchecked, so it takes only dates known to be well formed.
fin_core::Day day(std::string_view text) {
  return *fin_core::parse_day(text);
}

class TotalsTest : public AppTest {};

// The expected rows read as period, income, spending, net and line count, with spending positive
// when money goes out.
TEST_F(TotalsTest, PeriodRows) {
  const auto account = add_account("Checking");
  add_line(account, "2026-03-02", -700, "CAFE");      // the Monday of the first week
  add_line(account, "2026-03-16", 5'000, "PAYROLL");  // the week after
  const auto split = add_line(account, "2026-02-10", -10'000, "STORE");
  // The Transfer part is not spending: February counts 6,000 of the 10,000, still as one line.
  ASSERT_TRUE(
      app.set_splits(split,
                     {{"Groceries", -6'000, std::nullopt}, {"Transfer", -4'000, std::nullopt}},
                     false)
          .has_value());
  add_line(account, "2026-01-05", -1'000, "SHOP");
  const auto refund = add_line(account, "2026-01-20", 2'500, "SHOP");
  // A refund lowers spending rather than adding income: 1,000 spent less 2,500 returned makes
  // January's spending -1,500 and its net 1,500, over two lines.
  ASSERT_TRUE(fin_db::ledger::set_refund(app.db(), {refund}, true).has_value());

  // Wednesday to Wednesday: the two whole weeks.
  EXPECT_EQ(app.period_totals(day("2026-03-04"), day("2026-03-11"), "week").value(),
            (std::vector<CashFlowPeriod>{{"2026-W10", 0, 700, -700, 1}, {"2026-W11", 0, 0, 0, 0}}));
  // Months without lines still give rows of zeros, one for each month the range touches, even when
  // it holds just the first day of July.
  EXPECT_EQ(app.period_totals(day("2025-06-09"), day("2025-07-01"), "month").value(),
            (std::vector<CashFlowPeriod>{{"2025-06", 0, 0, 0, 0}, {"2025-07", 0, 0, 0, 0}}));
  // The range widens to whole months: the lines of January 5 and 20 and February 10 lie outside
  // the two days asked for, yet are counted.
  EXPECT_EQ(app.period_totals(day("2026-01-31"), day("2026-02-01"), "month").value(),
            (std::vector<CashFlowPeriod>{{"2026-01", 0, -1'500, 1'500, 2},
                                         {"2026-02", 0, 6'000, -6'000, 1}}));
  EXPECT_EQ(app.period_totals(day("2026-01-01"), day("2026-01-01"), "Month").error(),
            "unknown grain: Month");
}

TEST_F(TotalsTest, ForecastBoundsAndShortHistory) {
  // No account exists yet, so these refusals also show that the bounds are checked ahead of the
  // missing history.
  EXPECT_EQ(app.forecast(0).error(), "Choose between 1 and 60 months.");
  EXPECT_EQ(app.forecast(61).error(), "Choose between 1 and 60 months.");
  const auto account = add_account("Checking");
  ASSERT_TRUE(app.set_opening_balance(account, 10'000).has_value());
  // Activity in the current month alone is no history.
  add_line(account, "2026-03-01", -500, "SHOP");
  add_line(account, "2026-03-02", 300, "GIFT");
  EXPECT_EQ(app.forecast(1).error(),
            "Import at least one full month of statements to see a projection.");

  // Three active whole months: averages 601/3 -> 200 and 1000/3 -> 333 (nearest cent).
  add_line(account, "2025-12-10", 100, "PAYROLL");
  add_line(account, "2025-12-11", -1'000, "RENT");
  add_line(account, "2026-01-10", 200, "PAYROLL");
  add_line(account, "2026-02-10", 301, "PAYROLL");
  const Forecast one = app.forecast(1).value();
  EXPECT_EQ(one.history_months, 3u);
  EXPECT_FALSE(one.seasonal_income);
  // The opening balance plus all the lines, the current month's included: 9,401 cents.
  const fin_core::Cents start = 10'000 - 500 + 300 + 100 - 1'000 + 200 + 301;
  EXPECT_EQ(one.start_balance_cents, start);
  // This month already took in and spent more than the averages: nothing more is expected.
  EXPECT_EQ(one.months, (std::vector<ForecastMonth>{{"2026-03", 0, 0, 0, start}}));

  const Forecast three = app.forecast(3).value();
  ASSERT_EQ(three.months.size(), 3u);
  // The balance carries on from month to month: 200 in less 333 out is -133, so 9,401 falls to
  // 9,268 in April and 9,135 in May.
  EXPECT_EQ(three.months[1], (ForecastMonth{"2026-04", 200, 333, -133, start - 133}));
  EXPECT_EQ(three.months[2], (ForecastMonth{"2026-05", 200, 333, -133, start - 266}));
  EXPECT_EQ(fin_json::json_to_text(three.months[2]),
            R"({"month":"2026-05","incomeCents":200,"spendingCents":333,"netCents":-133,)"
            R"("balanceCents":9135})");
}

TEST_F(TotalsTest, ForecastLeansOnTheSameMonthAYearBefore) {
  const auto account = add_account("Checking");
  // 14 months of history: 2025-01 to 2026-02. The last twelve average 300,001 in income.
  add_line(account, "2025-01-10", 1'000, "PAYROLL");
  // The two small months lie before the last twelve, so they stay out of the average, though they
  // count towards the 14 months of history.
  add_line(account, "2025-02-10", 1'000, "PAYROLL");
  add_line(account, "2025-03-10", 300'012, "PAYROLL");
  add_line(account, "2025-04-10", 400'000, "PAYROLL");
  // (300,012 + 400,000 + 10 x 290,000) / 12 is exactly 300,001, so the average itself needs no
  // rounding.
  for (const char* month : {"2025-05", "2025-06", "2025-07", "2025-08", "2025-09", "2025-10",
                            "2025-11", "2025-12", "2026-01", "2026-02"}) {
    add_line(account, std::string(month) + "-10", 290'000, "PAYROLL");
  }
  // Nothing is recorded in March 2026, so the first month keeps its whole expected income, unlike
  // in the test above, where that month's lines left nothing to expect.
  const Forecast f = app.forecast(14).value();
  EXPECT_EQ(f.history_months, 14u);
  EXPECT_TRUE(f.seasonal_income);
  // March leans on March 2025: (300,012 + 300,001 + 1) / 2.
  EXPECT_EQ(f.months[0].income_cents, 300'007);
  EXPECT_EQ(f.months[1].month, "2026-04");
  // (400,000 + 300,001 + 1) / 2: the added cent rounds the half up, from 350,000.5 to 350,001.
  EXPECT_EQ(f.months[1].income_cents, 350'001);
  EXPECT_EQ(f.months[2].income_cents, (290'000 + 300'001 + 1) / 2);
  // Twelve months ahead finds no month a year back inside the history: the average.
  EXPECT_EQ(f.months[13].month, "2027-04");
  EXPECT_EQ(f.months[13].income_cents, 300'001);
  fin_core::Cents sum = 0;
  for (const auto& m : f.months) sum += m.net_cents;
  EXPECT_EQ(f.months.back().balance_cents, f.start_balance_cents + sum);
}

TEST_F(TotalsTest, MonthTextsAndSummaries) {
  const auto account = add_account("Checking");
  struct Case {
    std::string month;
    std::string want;  // the month examined, or the refusal
  };
  // Spaces around the text are dropped and a one-digit month is padded to two; a month 13, a month
  // name and an empty text are refused.
  for (const Case& c : std::vector<Case>{{" 2026-1 ", "2026-01"},
                                         {"2026-01", "2026-01"},
                                         {"2026-13", "Use a month like 2026-10."},
                                         {"Oct 2026", "Use a month like 2026-10."},
                                         {"", "Use a month like 2026-10."}}) {
    const auto check = app.month_close_check(c.month);
    EXPECT_EQ(check ? check->month : check.error(), c.want) << c.month;
  }

  EXPECT_EQ(app.month_close_check("2025-01").value().summary,
            "Nothing was recorded for January 2025.");
  add_line(account, "2025-11-03", 1'000, "PAYROLL", "Salary");
  add_line(account, "2025-11-04", -1'000, "SHOP", "Groceries");
  EXPECT_EQ(app.month_close_check("2025-11").value().summary,
            "November 2025: $10 came in, $10 went out, and you kept $0.");
  add_line(account, "2025-12-03", 123'456, "PAYROLL", "Salary");
  add_line(account, "2025-12-04", -250'099, "RENT", "Rent");
  const MonthClose december = app.month_close_check("2025-12").value();
  // Cents are cut, not rounded: 123,456 reads $1,234, where rounding would give $1,235.
  EXPECT_EQ(december.summary,
            "December 2025: $1,234 came in and $2,500 went out, so you spent $1,266 more than "
            "you earned.");
  // A month that is over counts as finished but stays open until someone closes it: the two flags
  // are separate.
  EXPECT_EQ(fin_json::json_to_text(december),
            R"({"month":"2025-12","closed":false,"finished":true,"incomeCents":123456,)"
            R"("spendingCents":250099,"netCents":-126643,"count":2,"issues":[],"summary":)"
            R"("December 2025: $1,234 came in and $2,500 went out, so you spent $1,266 more )"
            R"(than you earned."})");
}

TEST_F(TotalsTest, CloseIssues) {
  const auto small = add_account("Everyday");
  const auto big = add_account("Bills");
  const auto quiet = add_account("Savings");
  const auto four = add_account("Four lines");
  // Activity in January and none in February makes this account quiet. Its category keeps it out
  // of January's uncategorised count below.
  add_line(quiet, "2026-01-20", -100, "FEE", "Fees");
  for (const auto cents : {-1'000, -2'000, -3'000, -4'000, -10'000}) {
    add_line(small, "2026-02-02", cents, "SHOP");  // median 3,000: the floor of 200 dollars holds
  }
  // Magnitudes are weighed, so the +10,000 line counts as the fifth amount. The median is 10,000,
  // and the 50,000 line stands out, being above the floor of 20,000 cents as well.
  for (const auto cents : {-10'000, -10'000, 10'000, -10'000, -50'000}) {
    add_line(big, "2026-02-09", cents, "POWER CO", "Utilities");
  }
  // Four amounts are too few to call one unusual: 9,000,000 against a median of 100 raises no
  // issue.
  for (const auto cents : {-100, -100, -100, -9'000'000}) {
    add_line(four, "2026-02-10", cents, "SHOP", "Other");
  }
  const MonthClose check = app.month_close_check("2026-02").value();
  EXPECT_EQ(
      check.issues,
      (std::vector<CloseIssue>{
          {"uncategorized", "5 transactions still need a category."},
          {"quiet_account",
           "Savings had activity last month but none in this one. Is a statement missing?"},
          {"unusual_amount", "POWER CO on Feb 9 in Bills is much larger than usual ($500)."}}));
  add_line(small, "2026-01-03", -1, "ONE");
  EXPECT_EQ(app.month_close_check("2026-01").value().issues.front(),
            (CloseIssue{"uncategorized", "1 transaction still needs a category."}));
  // Amounts are kept as unsigned magnitudes, so even INT64_MIN, which has no positive Cents, has a
  // size to weigh.
  EXPECT_EQ(
      account_amounts_in_month({{1, small, day("2026-01-01"), INT64_MIN, "X", "", {}, {}}}, small),
      (std::vector<std::uint64_t>{9'223'372'036'854'775'808u}));
}

TEST_F(TotalsTest, ClosingAndReopening) {
  const auto account = add_account("Checking");
  const auto october = add_line(account, "2026-10-05", -500, "SHOP");
  // The current month is not over; on the first day of the next it is.
  app.set_clock([] { return day("2026-10-31"); });
  EXPECT_FALSE(app.month_close_check("2026-10").value().finished);
  EXPECT_EQ(app.close_month("2026-10").error(), "That month isn't over yet.");
  EXPECT_EQ(app.read_setting("closed_months").value(), "");
  app.set_clock([] { return day("2026-11-01"); });

  EXPECT_TRUE(app.close_month(" 2026-10 ").value().closed);
  // Closing a closed month succeeds and adds no second entry, as the stored list below shows.
  EXPECT_TRUE(app.close_month("2026-10").value().closed);
  EXPECT_TRUE(app.close_month("2026-9").value().closed);
  // The setting keeps the order of closing; closed_months_sorted gives calendar order.
  EXPECT_EQ(app.read_setting("closed_months").value(), R"(["2026-10","2026-09"])");
  EXPECT_EQ(app.closed_months_sorted().value(), (std::vector<std::string>{"2026-09", "2026-10"}));
  EXPECT_EQ(app.set_category(october, "Groceries", false).error(),
            "October 2026 is closed. Reopen it on the Close page to change it.");

  EXPECT_FALSE(app.reopen_month("2026-10").value().closed);
  EXPECT_TRUE(app.reopen_month("2026-08").has_value());  // not closed: the list is unchanged
  EXPECT_EQ(app.read_setting("closed_months").value(), R"(["2026-09"])");
  // The edit refused above goes through once the month is reopened.
  EXPECT_TRUE(app.set_category(october, "Groceries", false).has_value());
  EXPECT_EQ(app.reopen_month("2026-13").error(), "Use a month like 2026-10.");

  // An unreadable list blocks the check, closing and every guarded edit alike.
  put_setting("closed_months", "[1]");
  // The stored text is valid JSON, but its entry is a number instead of a month text. The message
  // is taken from closed_months and must come back unchanged from the other paths.
  const std::string unreadable = app.closed_months().error();
  EXPECT_EQ(app.month_close_check("2026-10").error(), unreadable);
  EXPECT_EQ(app.close_month("2026-10").error(), unreadable);
  EXPECT_EQ(app.set_category(october, "Rent", false).error(), unreadable);
}

TEST(TotalsSteps, TakeLastRevAndOrderBySize) {
  const std::vector<CashFlowPeriod> rows = {
      {"2026-01", 1, 0, 1, 1}, {"2026-02", 2, 0, 2, 1}, {"2026-02", 3, 0, 3, 1}};
  const auto two = take_last_rev(rows, 2);
  ASSERT_EQ(two.size(), 2u);
  // The results are pointers into rows, latest first, so they hold only while that vector lives
  // unchanged.
  EXPECT_EQ(two[0], &rows[2]);
  EXPECT_EQ(two[1], &rows[1]);
  EXPECT_EQ(take_last_rev(rows, 12).size(), 3u);
  EXPECT_EQ(income_by_period(rows).at("2026-02"), 3);  // the later value

  std::vector<TxnView> lines(4);
  // The magnitudes are 5, 7, 2^63 and 5: ids 0 and 3 tie despite opposite signs, and the stable
  // sort keeps 0 ahead of 3.
  const fin_core::Cents amounts[] = {-5, 7, INT64_MIN, 5};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    lines[i].id = static_cast<std::int64_t>(i);
    lines[i].amount_cents = amounts[i];
  }
  order_txns_by_size(lines);
  std::vector<std::int64_t> ids;
  for (const auto& line : lines) ids.push_back(line.id);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{2, 1, 0, 3}));
}

}  // namespace
}  // namespace fin_app
