// The weekly recap: its week, the bills of the coming days, the money moves and their order, the
// seen mark, and the Monday notice settings with the due check.

#include "fin_app/home/recap.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "fin_app/app_test_support.h"
#include "fin_app/books/accounts.h"
#include "fin_app/books/recurring.h"
#include "fin_app/books/transactions.h"
#include "fin_app/budgets/budgets.h"
#include "fin_app/household/household.h"
#include "fin_app/plan/debts.h"
#include "fin_db/import.h"
#include "fin_db/settings.h"

namespace fin_app {
namespace {

using fin_core::Cents;
using fin_core::Day;
using test_support::AppTest;

// Turns a date literal into a day by unwrapping the parse result unchecked, so it is for dates
// known to parse. Texts that are not days go to the code under test as strings instead.
Day day(std::string_view text) {
  return fin_core::parse_day(text).value();
}

// Tests on this fixture reach the recap through app and its stored settings; the plain TEST cases
// below call the list steps directly on values built in memory. Tests that do not call today() run
// on the base fixture's day, which the expected results place in the week of 2026-03-09 to
// 2026-03-15.
class RecapTest : public AppTest {
 protected:
  // Reads the raw setting text past the app's own parsing, so a test can check exactly what was
  // written. "(none)" stands for a missing key, which keeps it apart from a key holding an empty
  // text.
  std::string stored(std::string_view key) {
    return fin_db::settings::get(app.db(), key).value().value_or("(none)");
  }
  // Cents are signed: money out is negative. The ASSERT inside a void helper ends the helper
  // alone, so after a failed insert the calling test still runs on with the row missing.
  void line(std::int64_t account, std::string_view on, Cents cents, std::string_view payee,
            std::string_view memo = "", std::optional<std::string> category = std::nullopt) {
    fin_db::ledger::NewTxn txn;
    txn.account_id = account;
    txn.day = day(on);
    txn.cents = cents;
    txn.payee = std::string(payee);
    txn.memo = std::string(memo);
    txn.category = std::move(category);
    ASSERT_TRUE(fin_db::ledger::insert_manual_txn(app.db(), txn).has_value());
  }
  // The day is parsed once and captured by value, so the clock stands still until the next call.
  // Calling it again in the middle of a test moves the app to another week over the same data.
  void today(std::string_view on) {
    app.set_clock([d = day(on)] { return d; });
  }
};

// The result is the Monday of the day's own week less seven days. For Sunday 2026-03-15 the own
// week began on 03-09, which gives 03-02; a day later the own week begins on 03-16, which gives
// 03-09. The January case steps back over the year's end.
TEST(RecapWeekTest, TheWeekBeforeTheDaysOwnWeek) {
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"2026-03-16", "2026-03-09"},  // a Monday: the week that ended the day before
      {"2026-03-15", "2026-03-02"},  // a Sunday: not the week ending that day
      {"2026-03-11", "2026-03-02"},
      {"2026-01-01", "2025-12-22"},
  };
  for (const auto& [today, monday] : cases) {
    EXPECT_EQ(fin_core::format_day(recap_week_of(day(today))), monday) << today;
  }
}

TEST_F(RecapTest, WeekSpendingAndSeen) {
  const auto checking = add_account("Checking");
  Cents amount = 1000;
  // The days sit on both edges of the weeks involved, and each has its own amount, from 1000 on
  // 03-01 to 6000 on 03-16. An edge day that slips into the wrong week changes a total.
  for (const char* on :
       {"2026-03-01", "2026-03-02", "2026-03-08", "2026-03-09", "2026-03-15", "2026-03-16"}) {
    line(checking, on, -amount, "SHOP");
    amount += 1000;
  }
  today("2026-03-16");
  WeeklyRecap monday = app.weekly_recap().value();
  EXPECT_EQ(monday.week_of, "2026-03-09");
  // The week of 03-09 to 03-15 holds 4000 + 5000, and the week before it 2000 + 3000. The 6000
  // spent today belongs to the running week and stays out.
  EXPECT_EQ(monday.spent_cents, 9000);
  EXPECT_EQ(monday.prior_week_cents, 5000);
  EXPECT_FALSE(monday.seen);
  EXPECT_EQ(monday.budget, std::nullopt);

  today("2026-03-15");
  const WeeklyRecap sunday = app.weekly_recap().value();
  EXPECT_EQ(sunday.week_of, "2026-03-02");
  // One day earlier the recap moves back a whole week: 2000 + 3000 is now the recap week, and the
  // 1000 of 03-01 is the prior week.
  EXPECT_EQ(sunday.spent_cents, 5000);
  EXPECT_EQ(sunday.prior_week_cents, 1000);

  // The mark is the text as given; a text that is no day keeps the earlier mark.
  ASSERT_TRUE(app.mark_recap_seen("2026-03-02").has_value());
  // The mark equals the Monday of the recap shown on 2026-03-15, which is what turns seen on.
  EXPECT_TRUE(app.weekly_recap().value().seen);
  // The error repeats the text with its outer blanks, so the double space after the colon is
  // expected.
  EXPECT_EQ(app.mark_recap_seen(" 2026-3-32 ").error(), "not a date:  2026-3-32 ");
  EXPECT_EQ(stored("recap.seen"), "2026-03-02");
  // A leading blank still passes as a date, and the stored mark keeps that blank.
  ASSERT_TRUE(app.mark_recap_seen(" 2026-03-09").has_value());
  EXPECT_EQ(stored("recap.seen"), " 2026-03-09");

  // This month's overall budget with the share of the month gone (16 of 31 days).
  today("2026-03-16");
  ASSERT_TRUE(app.set_budget("*", 100'000, std::nullopt).has_value());
  monday = app.weekly_recap().value();
  // All six lines fall in March, today's included, so spent is 1000 + 2000 + ... + 6000 = 21,000.
  // The share of the month is cut down, not rounded: 16 / 31 is 51.6 percent and gives 51.
  EXPECT_EQ(monday.budget, (RecapBudget{21'000, 100'000, 51}));
}

// With today at 03-15 the window runs from 03-15 to 03-21, both ends included; 03-14 and 03-22 are
// the nearest days outside it.
TEST(RecapBillsTest, TheComingSevenDays) {
  const auto payee = [](std::string name, Cents typical, std::string next) {
    RecurringPayee p;
    p.payee = std::move(name);
    p.cadence = "monthly";
    p.typical_cents = typical;
    p.next_expected = std::move(next);
    return p;
  };
  // Each payee is kept or dropped for one reason, and the kept ones come back in input order:
  // Power, Today, Water. The amounts turn positive on the way, so -5000 becomes a bill of 5000.
  auto bills = bills_due_this_week(
      {
          payee("Power", -5000, "2026-03-21"),
          payee("Today", -100, "2026-03-15"),
          payee("In seven days", -100, "2026-03-22"),
          payee("Yesterday", -100, "2026-03-14"),
          payee("Wages", 250'000, "2026-03-16"),  // money in is never a bill
          payee("Not a day", -100, "soon"),
          payee("Water", -2000, "2026-03-15"),
      },
      day("2026-03-15"));
  // Sorting is a separate step and must be stable: Today and Water share 03-15 and have to stay in
  // the order they were collected.
  order_recap_bills(bills);
  EXPECT_EQ(bills, (std::vector<RecapItem>{{"Today", 100, "2026-03-15"},
                                           {"Water", 2000, "2026-03-15"},
                                           {"Power", 5000, "2026-03-21"}}));
}

// All six bills fall within the coming days, so the limit of five is what removes one. The sort by
// day has to come before the cut: cutting the recurring list first, largest amount on top, would
// lose ALPHA, the earliest bill, instead of FOXTROT.
TEST_F(RecapTest, SixBillsListFiveByDate) {
  const auto checking = add_account("Checking");
  const std::vector<std::string> names = {"ALPHA", "BRAVO", "CHARLIE", "DELTA", "ECHO", "FOXTROT"};
  for (int k = 0; k < 6; ++k) {
    // Larger amounts later in the week, so the recurring list (largest first) runs backwards.
    const Cents cents = -1000 - 100 * k;
    // The three dates of a payee lie 30 days apart, so the next one is expected 30 days after the
    // last: 2026-02-13 leads to 2026-03-15, and each later name follows one day on.
    line(checking, fin_core::format_day(fin_core::add_days(day("2025-12-15"), k)), cents, names[k]);
    line(checking, fin_core::format_day(fin_core::add_days(day("2026-01-14"), k)), cents, names[k]);
    line(checking, fin_core::format_day(fin_core::add_days(day("2026-02-13"), k)), cents, names[k]);
  }
  const WeeklyRecap recap = app.weekly_recap().value();
  // An ASSERT rather than an EXPECT, because the loop below indexes five entries and must not run
  // on a shorter list.
  ASSERT_EQ(recap.bills.size(), 5U);
  for (std::size_t k = 0; k < 5; ++k) {
    EXPECT_EQ(recap.bills[k].payee, names[k]);
    EXPECT_EQ(recap.bills[k].day,
              fin_core::format_day(fin_core::add_days(day("2026-03-15"), static_cast<int>(k))));
    EXPECT_EQ(recap.bills[k].cents, 1000 + 100 * static_cast<Cents>(k));
  }
}

// Fee words are matched as whole words, without regard to case, in the payee or the memo. A hyphen
// separates words, so "nsf-fee" counts, while "late" needs "charge" beside it here: "Late Charge"
// counts and "late" alone does not.
TEST(RecapFeesTest, BankFeeWords) {
  const auto row = [](std::string payee, std::string memo, Cents cents,
                      std::optional<std::string> category = std::nullopt) {
    TxnView view;
    view.payee = std::move(payee);
    view.memo = std::move(memo);
    view.amount_cents = cents;
    view.category = std::move(category);
    return view;
  };
  struct Case {
    TxnView row;
    Cents counted;
  };
  // The Transfer category overrides a matching memo, whereas an empty category or "Fees" does not
  // stop a row from counting.
  const std::vector<Case> cases = {
      {row("FIRST BANK", "NSF ITEM", -3500), 3500},
      {row("FIRST BANK", "NSF ITEM", -3500, "Transfer"), 0},
      {row("FIRST BANK", "NSF ITEM", 3500), 0},  // money back never counts
      {row("Online transfer", "", -50'000), 0},  // "nsf" inside a word is no fee
      {row("TRANSFER TO SAVINGS", "", -50'000, "Savings"), 0},
      {row("Bank", "nsf-fee", -2500, ""), 2500},
      {row("Bank", "Overdraft Fee", -3400), 3400},
      {row("ATM", "ATM FEE", -300, "Fees"), 300},
      {row("BANK", "MONTHLY MAINTENANCE FEE", -1200), 1200},
      {row("Gas", "Late Charge", -900), 900},
      {row("FIRST BANK", "Service Fee", -1500), 1500},
      {row("Coffee", "late", -500), 0},
  };
  std::vector<TxnView> all;
  Cents sum = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(bank_fees_total({c.row}), c.counted) << c.row.payee << " / " << c.row.memo;
    all.push_back(c.row);
    sum += c.counted;
  }
  // Summing all rows together shows that they do not affect each other: the 3500 that came back
  // does not cancel the 3500 fee, and the total stays at 13,300.
  EXPECT_EQ(bank_fees_total(all), sum);
}

// The move needs three charges, a monthly or yearly cadence, a payee of money out, and a rise that
// passes both thresholds. Its yearly value is the rise times the charges in a year.
TEST(RecapPriceRiseTest, RiseOfADollarAndATenth) {
  RecurringPayee gym;
  gym.payee = "Gym";
  gym.cadence = "monthly";
  // The negative typical amount marks the payee as an outflow, while the charges below are
  // positive amounts out.
  gym.typical_cents = -999;
  using Charges = std::vector<std::pair<std::string, Cents>>;
  const auto rise = [&](const RecurringPayee& payee, Charges charges) {
    return price_rise_move(payee, std::move(charges));
  };

  // Out of order on purpose: the oldest and the newest are found by day.
  EXPECT_EQ(rise(gym, {{"2026-03-01", 1299}, {"2026-01-01", 999}, {"2026-02-01", 999}}),
            (RecapMove{"price_rise",
                       "Gym went up from $9.99 to $12.99. Worth checking for a cheaper plan or "
                       "cancelling.",
                       3600, "Transactions"}));
  // The same rise from 999 to 1299, but with two charges, which is too short a history.
  EXPECT_EQ(rise(gym, {{"2026-01-01", 999}, {"2026-03-01", 1299}}), std::nullopt);
  // A rise of 900 is well over a dollar but under a tenth of 10,000, so it gives no move. The next
  // check rises by 1000, exactly a tenth, and passes with 1000 * 12 = 12,000 a year.
  EXPECT_EQ(rise(gym, {{"2026-01-01", 10'000}, {"2026-02-01", 10'000}, {"2026-03-01", 10'900}}),
            std::nullopt);
  EXPECT_EQ(rise(gym, {{"2026-01-01", 10'000}, {"2026-02-01", 10'000}, {"2026-03-01", 11'000}})
                .value()
                .yearly_cents,
            12'000);
  // Two charges on one day: the smaller is the oldest, the larger the newest.
  EXPECT_EQ(
      rise(gym, {{"2026-01-01", 1000}, {"2026-01-01", 500}, {"2026-02-01", 600}}).value().text,
      "Gym went up from $5 to $6. Worth checking for a cheaper plan or cancelling.");

  RecurringPayee yearly = gym;
  yearly.cadence = "yearly";
  // A yearly charge comes once a year, so the rise of 300 is counted once, not twelve times.
  EXPECT_EQ(rise(yearly, {{"2024-01-01", 999}, {"2025-01-01", 999}, {"2026-01-01", 1299}})
                .value()
                .yearly_cents,
            300);
  RecurringPayee weekly = gym;
  weekly.cadence = "weekly";
  EXPECT_EQ(rise(weekly, {{"2026-01-01", 999}, {"2026-01-08", 999}, {"2026-01-15", 1299}}),
            std::nullopt);
  RecurringPayee income = gym;
  // The sign alone changes here: the same charges give no move once the payee stands for money
  // coming in.
  income.typical_cents = 999;
  EXPECT_EQ(rise(income, {{"2026-01-01", 999}, {"2026-02-01", 999}, {"2026-03-01", 1299}}),
            std::nullopt);
}

TEST(RecapDebtTest, HighestRateWithTerms) {
  const auto debt = [](std::string name, Cents balance, std::int64_t apr, bool terms) {
    DebtRow row;
    row.name = std::move(name);
    row.balance_cents = balance;
    row.apr_bp = apr;
    row.has_terms = terms;
    return row;
  };
  // None qualifies: 999 basis points is just under the 10% floor, and a rate without terms does
  // not count, however high it is.
  EXPECT_EQ(highest_rate_debt({debt("Low", 50'000, 999, true), debt("No terms", 50'000, 0, false),
                               debt("Untermed", 50'000, 3000, false)}),
            std::nullopt);
  // Card and Store tie at 24.99% and the later one wins. Paid has the highest rate but owes
  // nothing, and Car at exactly 10% qualifies but ranks lower.
  EXPECT_EQ(highest_rate_debt({debt("Card", 50'000, 2499, true), debt("Store", 50'000, 2499, true),
                               debt("Paid", 0, 3000, true), debt("Car", 900'000, 1000, true)})
                .value()
                .name,
            "Store");
  // Trailing zeros of the fraction go, and the point with them when nothing is left, but an inner
  // zero must stay: 1005 is "10.05", not "10.5".
  const std::vector<std::pair<std::int64_t, std::string_view>> rates = {
      {2499, "24.99"}, {1250, "12.5"}, {1000, "10"}, {1005, "10.05"}, {0, "0"}};
  for (const auto& [bp, text] : rates) EXPECT_EQ(percent_text(bp), text);
}

// Cash is 900,000 in checking plus 600,000 in savings. Less the 400,000 of counted spending,
// 1,100,000 is left, the $11,000 in the text. That covers the whole Visa balance, so the saving is
// 300,000 * 24.99% = 74,970.
TEST_F(RecapTest, DebtVersusCash) {
  const auto checking = add_account("Checking");
  const auto savings = add_account("Savings", "savings");
  ASSERT_TRUE(app.set_opening_balance(checking, 1'300'000).has_value());
  ASSERT_TRUE(app.set_opening_balance(savings, 600'000).has_value());
  // Spending of February counts too: the last 30 days reach back into it.
  line(checking, "2026-02-14", -150'000, "RENT");
  line(checking, "2026-03-10", -250'000, "RENT");
  line(checking, "2026-01-31", -999'999, "OLD");  // a month the window does not touch
  const auto overdrawn = add_account("Spare", "checking");
  line(overdrawn, "2026-01-05", -70'000, "CASH");  // a balance below 1 cent adds no cash
  // Replaces the first opening balance and raises it by exactly the January line, so that line
  // cancels out of the balance and could change the result only by being counted as spending.
  ASSERT_TRUE(app.set_opening_balance(checking, 1'300'000 + 999'999).has_value());
  ASSERT_TRUE(app.add_debt({"Visa", "credit card", 300'000, 2499, 0, std::nullopt}).has_value());
  // At 9.99% this larger debt stays below the 10% floor, so Visa is the one named.
  ASSERT_TRUE(
      app.add_debt({"Store card", "credit card", 900'000, 999, 0, std::nullopt}).has_value());

  const auto moves = app.recap_moves().value();
  ASSERT_EQ(moves.size(), 1U);
  EXPECT_EQ(moves[0], (RecapMove{"debt_vs_cash",
                                 "Visa charges 24.99% while $11,000 sits in cash beyond a month "
                                 "of spending. Paying $3,000 off saves interest.",
                                 74'970, "Overview"}));
}

// An unreadable household costs the recap its owner names only: the recap is made, says so
// first among its notices, and writes nothing; other features still report the reading error.
TEST_F(RecapTest, AnUnreadableHouseholdStillGivesTheRecap) {
  const auto checking = add_account("Checking");
  line(checking, "2026-03-10", -2500, "SHOP");
  today("2026-03-16");
  struct Case {
    const char* label;
    std::string household;
    bool unreadable;
  };
  // Two kinds of damage are covered: text that does not parse, and valid JSON of the wrong shape.
  // The readable case shows that the notice does not appear without cause.
  const Case cases[] = {
      {"readable", test_support::household_text_with({{"pa", "Ann"}}), false},
      {"not JSON", "{not a household", true},
      {"wrong shape", R"({"people":5})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    put_setting("household", c.household);
    const auto recap = app.weekly_recap();
    ASSERT_TRUE(recap.has_value()) << recap.error();
    EXPECT_EQ(recap->spent_cents, 2500);
    // The emptiness check must come first, since front() on an empty vector is undefined and the
    // readable case may have no moves.
    const bool says = !recap->moves.empty() && recap->moves.front().kind == "household_unreadable";
    EXPECT_EQ(says, c.unreadable);
    if (says) {
      EXPECT_EQ(recap->moves.front().text,
                "Your household could not be read, so this recap leaves out whose money is "
                "whose.");
    }
    // Making the recap must leave the damaged text in place and set no copy aside, unlike saving
    // the notice settings, which keeps the old text before replacing it.
    EXPECT_EQ(stored("household"), c.household);
    EXPECT_EQ(stored("household.unreadable"), "(none)");
    EXPECT_EQ(app.accounts().has_value(), !c.unreadable);
  }
}

// Four moves qualify, worth 450,000, 24,333, 18,000 and 3,600 a year, so the smallest, the price
// rise, is cut. As in the bills, ordering comes before the limit.
TEST_F(RecapTest, FourMovesKeepThree) {
  const auto checking = add_account("Checking");
  ASSERT_TRUE(app.set_opening_balance(checking, 1'000'000).has_value());
  // Fees of 90 days are scaled to a year and cut to whole cents: 6000 * 365 / 90 = 24,333. The
  // transfer on the next line must not add to them, although its payee contains the letters "nsf".
  line(checking, "2026-02-20", -6000, "FIRST BANK", "NSF ITEM");  // 24,333 a year
  line(checking, "2026-02-21", -50'000, "Online transfer");
  for (const char* on : {"2025-12-01", "2026-01-01", "2026-02-01"}) line(checking, on, -999, "Gym");
  line(checking, "2026-03-01", -1299, "Gym");  // 3,600 a year
  ASSERT_TRUE(app.add_debt({"Card", "credit card", 100'000, 1800, 0, std::nullopt}).has_value());
  Household household = Household::example();
  household.streams.front().contribution_cents = 0;
  household.streams.front().employer_match_cents = 450'000;
  put_setting("household", household.to_text());

  const auto found = app.recap_moves();
  ASSERT_TRUE(found.has_value()) << found.error();
  const auto& moves = *found;
  ASSERT_EQ(moves.size(), 3U);
  EXPECT_EQ(moves[0], (RecapMove{"employer_match",
                                 "Salary offers a $4,500 a year match, but nothing goes into the "
                                 "401(k). Saving enough to get the match is free money.",
                                 450'000, "Retirement"}));
  EXPECT_EQ(moves[1], (RecapMove{"fees",
                                 "You paid $60 in bank fees in the last 90 days. A fee-free "
                                 "account or overdraft alerts could stop them.",
                                 24'333, "Transactions"}));
  EXPECT_EQ(moves[2].kind, "debt_vs_cash");
  // The debt of 100,000 at 18% costs 18,000 a year.
  EXPECT_EQ(moves[2].yearly_cents, 18'000);

  // A contribution of its own takes the match off the list; the fourth move comes in.
  household.streams.front().contribution_cents = 1;
  put_setting("household", household.to_text());
  const auto without = app.recap_moves().value();
  ASSERT_EQ(without.size(), 3U);
  EXPECT_EQ(without[0].kind, "fees");
  EXPECT_EQ(without[2].kind, "price_rise");
  EXPECT_EQ(without[2].yearly_cents, 3600);
}

// The fee lies within the 90 days but beneath 520 newer rows, so a search that stopped after a
// limited number of recent rows would miss it. Its yearly value is 3500 * 365 / 90, cut to 14,194.
TEST_F(RecapTest, FeesBehindManyNewerLines) {
  const auto checking = add_account("Checking");
  line(checking, "2026-01-02", -3500, "FIRST BANK", "NSF ITEM");
  for (int i = 0; i < 520; ++i) line(checking, "2026-03-01", -100, "CAFE");
  const auto moves = app.recap_moves().value();
  ASSERT_EQ(moves.size(), 1U);
  EXPECT_EQ(moves[0].kind, "fees");
  EXPECT_EQ(moves[0].yearly_cents, 14'194);
}

TEST_F(RecapTest, NoticeSettings) {
  EXPECT_EQ(app.recap_notice().value(), RecapNotice{});
  // The text is valid JSON but lacks the required email, so it cannot be read as a notice, and
  // "on" is not taken from it either.
  put_setting("recap.notice", "{\"on\":true}");  // unreadable: the default, no error
  EXPECT_EQ(app.recap_notice().value(), RecapNotice{});
  EXPECT_EQ(app.due_recap_notice().value(), std::nullopt);

  const std::string refused = "Enter the email address for the Monday notice.";
  // Refused are an empty text, a missing @, and blanks inside the address, the no-break space
  // included. The check below adds an address of 202 characters, refused for its length.
  for (std::string_view bad :
       {"", "sam example.com", "sam@example .com", "sam", "sam\u00a0x@example.com"}) {
    EXPECT_EQ(app.set_recap_notice(true, bad).error(), refused) << bad;
  }
  EXPECT_EQ(app.set_recap_notice(true, std::string(190, 'a') + "@example.com").error(), refused);
  // Refused calls must write nothing, so even the damaged text is still there untouched.
  EXPECT_EQ(stored("recap.notice"), "{\"on\":true}");

  // The damaged text is kept aside before the first write replaces it.
  EXPECT_EQ(app.set_recap_notice(true, "  Sam@Example.com \n").value(),
            (RecapNotice{true, "Sam@Example.com", std::nullopt, false}));
  EXPECT_EQ(stored("recap.notice.unreadable"), "{\"on\":true}");
  EXPECT_EQ(stored("recap.notice"),
            R"({"on":true,"email":"Sam@Example.com","lastSent":null,"confirmed":false})");

  // Due from the recap week on; sending marks the week and confirms the address.
  EXPECT_EQ(app.due_recap_notice().value(), (DueNotice{"Sam@Example.com", "2026-03-02"}));
  // Sending for the current recap week stops a second notice for it. On 2026-03-16 the recap week
  // moves to 03-09, which differs from the week sent, and a notice is due again.
  ASSERT_TRUE(app.mark_recap_notice_sent("2026-03-02").has_value());
  EXPECT_EQ(app.due_recap_notice().value(), std::nullopt);
  today("2026-03-16");
  EXPECT_EQ(app.due_recap_notice().value(), (DueNotice{"Sam@Example.com", "2026-03-09"}));

  // The same address in other letters keeps the confirmation; another address loses it.
  EXPECT_TRUE(app.set_recap_notice(true, "sam@example.COM").value().confirmed);
  EXPECT_FALSE(app.set_recap_notice(true, "kim@example.com").value().confirmed);
  // Confirms the new address first, so that the next step can show that switching off clears it.
  ASSERT_TRUE(app.confirm_recap_notice().has_value());
  // Off clears the confirmation, takes any address (even none) and keeps the week sent.
  EXPECT_EQ(app.set_recap_notice(false, " no address ").value(),
            (RecapNotice{false, "no address", "2026-03-02", false}));
  EXPECT_EQ(app.set_recap_notice(false, "").value(), (RecapNotice{false, "", "2026-03-02", false}));
  EXPECT_EQ(app.due_recap_notice().value(), std::nullopt);
  ASSERT_TRUE(app.set_recap_notice(true, "kim@example.com").has_value());
  // The week kept through the off state is 03-02, so after switching on again the recap week of
  // 03-09 is still due.
  EXPECT_EQ(app.due_recap_notice().value(), (DueNotice{"kim@example.com", "2026-03-09"}));
}

TEST(RecapRecordsTest, JsonForms) {
  WeeklyRecap recap;
  recap.week_of = "2026-03-02";
  recap.bills = {{"Power", 5000, "2026-03-21"}};
  // An absent budget is written as null rather than left out, and the keys follow the order of the
  // record's declaration.
  EXPECT_EQ(fin_json::json_to_text(recap),
            R"({"weekOf":"2026-03-02","spentCents":0,"priorWeekCents":0,)"
            R"("bills":[{"payee":"Power","cents":5000,"day":"2026-03-21"}],"budget":null,)"
            R"("moves":[],"seen":false})");
  recap.budget = RecapBudget{1, 2, 3};
  // Searches for the budget part alone, since the rest of the text was compared in full above.
  EXPECT_NE(fin_json::json_to_text(recap).find(
                R"("budget":{"spentCents":1,"budgetCents":2,"monthGonePct":3})"),
            std::string::npos);

  // The stored notice: "on" and "email" are needed, in the object and in the array form.
  const std::vector<std::pair<std::string_view, std::string>> reads = {
      {R"({"on":true,"email":"a@b"})",
       R"({"on":true,"email":"a@b","lastSent":null,"confirmed":false})"},
      {R"([false,"a@b","2026-03-02"])",
       R"({"on":false,"email":"a@b","lastSent":"2026-03-02","confirmed":false})"},
      {R"([true])",
       "invalid length 1, expected struct RecapNotice with 4 elements at line 1 column 6"},
      {R"({"email":"a@b"})", "missing field `on` at line 1 column 15"},
  };
  // One table serves both outcomes: a text that reads is written back and compared, which shows
  // the defaults filled in, and one that fails is compared by its error text. The array form may
  // stop after the third element, but one element is too few.
  for (const auto& [text, out] : reads) {
    auto read = fin_json::json_from_text<RecapNotice>(text);
    EXPECT_EQ(read ? fin_json::json_to_text(*read) : fin_json::json_error_text(read.error()), out)
        << text;
  }
}

}  // namespace
}  // namespace fin_app
