// The net worth history, the months entered by hand and the reader of pasted month figures.

#include "fin_app/books/net_worth.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include <tuple>
#include "fin_app/account_words.h"
#include "fin_app/app_test_support.h"
#include "fin_db/ledger.h"
#include "fin_db/settings.h"
#include "fin_db/sides.h"

namespace fin_app {
namespace {

using std::chrono::March;
using std::chrono::year;
using test_support::AppTest;

// A day in mid-month, so the tests can tell a month cut at today from one that runs to its last
// day.
constexpr fin_core::Day kToday = year{2026} / March / 15;

// Pins the app's clock to kToday, so expected months and cut-offs do not depend on the day the
// tests run.
class NetWorthTest : public AppTest {
 protected:
  void SetUp() override {
    app.set_clock([] { return kToday; });
  }
  // On failure the test is marked failed and gets an empty list to go on with. The error text is
  // read only then, since the message is streamed just for a failed check.
  std::vector<NetWorthPoint> history(std::uint32_t months) {
    auto points = app.net_worth_history(months);
    EXPECT_TRUE(points.has_value()) << points.error();
    return points.value_or(std::vector<NetWorthPoint>{});
  }
};

TEST_F(NetWorthTest, HistoryFromTheBooks) {
  // Empty books still give one point per month, at zero. The flag at the end of a point tells an
  // entered figure from one worked out.
  EXPECT_EQ(history(2), (std::vector<NetWorthPoint>{{"2026-02", 0, false}, {"2026-03", 0, false}}));
  // The nearest refused values on either side of 1 to 120.
  for (const std::uint32_t bad : {0u, 121u}) {
    EXPECT_EQ(app.net_worth_history(bad).error(), "Choose between 1 and 120 months.");
  }
  // The current month is one of the 120, so the window opens in April 2016 and not in March.
  EXPECT_EQ(history(120).front().month, "2016-04");
  EXPECT_EQ(history(1).size(), 1u);

  const auto savings = add_account("Savings", "savings");
  ASSERT_TRUE(app.set_opening_balance(savings, 100'000).has_value());
  const auto checking = add_account("Checking");
  // This line and the next sit on both sides of a month's edge: January must end at 97,500 and
  // February at 96,800.
  add_line(checking, "2026-01-31", -500, "LAST DAY");
  add_line(checking, "2026-02-01", -700, "FIRST DAY");
  // Today's 300 counts, giving 97,100 for March, while the 9,000 dated tomorrow must not.
  add_line(checking, "2026-03-15", 300, "TODAY");
  add_line(checking, "2026-03-16", 9'000, "TOMORROW");
  const auto closed = add_account("Old card", "credit");
  ASSERT_TRUE(app.set_opening_balance(closed, 50'000).has_value());
  add_line(closed, "2025-11-03", -2'000, "OLD");
  // The opening of 50,000 drops out once the account is closed, but its -2,000 line still takes
  // November from 100,000 to 98,000.
  ASSERT_TRUE(app.db().execute("UPDATE account SET closed=1 WHERE id=?1", {closed}).has_value());

  // The opening counts before any line; the closed account's line counts but not its opening.
  EXPECT_EQ(history(6), (std::vector<NetWorthPoint>{{"2025-10", 100'000, false},
                                                    {"2025-11", 98'000, false},
                                                    {"2025-12", 98'000, false},
                                                    {"2026-01", 97'500, false},
                                                    {"2026-02", 96'800, false},
                                                    {"2026-03", 97'100, false}}));

  // An entered month shows its figure; the months after it still come from the books.
  put_setting("past_balances", R"([{"month":"2026-01","netWorthCents":5},)"
                               R"({"month":"2020-01","netWorthCents":7}])");
  // January shows 5 in place of 97,500, yet February is 96,800 and not built on the 5. The 2020
  // entry lies outside the three months and changes nothing.
  EXPECT_EQ(history(3),
            (std::vector<NetWorthPoint>{
                {"2026-01", 5, true}, {"2026-02", 96'800, false}, {"2026-03", 97'100, false}}));
  // A stored entry without its figure makes the history fail with the same error as reading the
  // entries themselves, and that error names the field.
  put_setting("past_balances", R"([{"month":"2026-01"}])");
  EXPECT_EQ(app.net_worth_history(3).error(), app.past_balances().error());
  EXPECT_NE(app.past_balances().error().find("netWorthCents"), std::string::npos);
}

// Seeded books against the walk over every line, day by day, that the history once made.
TEST_F(NetWorthTest, HistoryMatchesAWalkOverEveryLine) {
  const auto checking = add_account("Checking");
  const auto card = add_account("Card", "credit");
  ASSERT_TRUE(app.set_opening_balance(checking, 12'345).has_value());
  // A fixed seed gives the same books on each run, so a mismatch can be repeated. The unsigned
  // state wraps on overflow by design of the language.
  std::uint64_t state = 7;
  for (int i = 0; i < 400; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // Days from 2022-12 to 2026-05, so some lines fall before the window and some after today.
    const fin_core::Day day =
        fin_core::Day{std::chrono::sys_days{year{2022} / std::chrono::December / 1} +
                      std::chrono::days((state >> 33) % 1260)};
    // Gives -100,000 to 100,000 cents, both ends included. The cast comes before the subtraction,
    // so that small values turn negative instead of wrapping.
    const auto cents = static_cast<fin_core::Cents>((state >> 13) % 200'001) - 100'000;
    // Every third line goes to the card, so the history has to add up more than one account.
    add_line(i % 3 == 0 ? card : checking, fin_core::format_day(day), cents,
             "LINE " + std::to_string(i));
  }
  const auto openings = fin_db::ledger::opening_balances(app.db());
  const auto lines = fin_db::ledger::txns_between(app.db(), year{1900} / std::chrono::January / 1,
                                                  year{2200} / std::chrono::January / 1);
  ASSERT_TRUE(openings.has_value() && lines.has_value());
  std::vector<NetWorthPoint> walked;
  // Starts from the openings and carries over from month to month, as next does, so each line is
  // added once. The first month also takes in the lines from before the window.
  fin_core::Cents running = 0;
  for (const auto& o : *openings) running += o.opening_cents;
  std::size_t next = 0;
  const fin_core::Month current{kToday.year(), kToday.month()};
  for (int i = 0; i < 24; ++i) {
    // Runs from 23 months back, April 2024, at i = 0 to the current month at i = 23.
    const fin_core::Month month = current - std::chrono::months(23 - i);
    // Days up to and including last count. The walk stops at the first later line, so it relies on
    // the lines coming in day order.
    const fin_core::Day last = month == current ? kToday : fin_core::last_day_of_month(month);
    while (next < lines->size() && (*lines)[next].day <= last) running += (*lines)[next++].cents;
    walked.push_back(NetWorthPoint{fin_core::format_month(month), running, false});
  }
  EXPECT_EQ(history(24), walked);
}

// One pasted text with all that must come of it: good lines as entries and bad ones as problems,
// since a bad line does not stop the others.
struct ParseCase {
  std::string text;
  // Months in rising order with the amount in cents, each month at most once.
  std::vector<std::pair<std::string, fin_core::Cents>> entries;
  std::vector<std::string> problems;
};

TEST(ParsePastBalances, Table) {
  using E = std::vector<std::pair<std::string, fin_core::Cents>>;
  using P = std::vector<std::string>;
  // On the amount side, (1,200) is negative and gives -120,000 cents, a lone point reads as 0 and
  // .5 as 50, while 12.345 is refused for its third decimal. 100,000,000,000.00 is the largest
  // size taken, and one cent more is refused. A month given twice keeps the later amount. The
  // current month is accepted, and 2026-04 is refused as future before its amount is looked at, so
  // "oops" brings no second problem.
  const std::vector<ParseCase> cases = {
      {"Jan 2024, $12,345.67", E{{"2024-01", 1'234'567}}, P{}},
      {R"x("Mar 2023","(1,200)")x", E{{"2023-03", -120'000}}, P{}},
      {"JAN. 2024 -5\nMarchx 2024 1", E{{"2024-01", -500}, {"2024-03", 100}}, P{}},
      {"2024-03-31,1000\n03/31/2024;1000\n31/03/2024,1000", E{{"2024-03", 100'000}},
       P{"Line 3: no month found in \"31/03/2024,1000\"."}},
      {"2024/3 1\n2024.04 2\n05/2024 3", E{{"2024-03", 100}, {"2024-04", 200}, {"2024-05", 300}},
       P{}},
      {"Month,Net worth\nMonth,Net worth", E{},
       P{"Line 2: no month found in \"Month,Net worth\"."}},
      {"Month 2024", E{}, P{"Line 1: no month found in \"Month 2024\"."}},
      {"Jan;2024;100\nJan,2024,100", E{{"2024-01", 10'000}},
       P{"Line 1: no month found in \"Jan;2024;100\"."}},
      {"x\nJan 2024 12.345\nJan 2024 1.2.3\nJan 2024\nFeb 2024 .\nMar 2024 .5",
       E{{"2024-02", 0}, {"2024-03", 50}},
       P{"Line 2: no amount found after the month.", "Line 3: no amount found after the month.",
         "Line 4: no amount found after the month."}},
      {"1 Jan 2024 100000000000.01\nFeb 2024 100000000000.00\nMar 2024 -100000000000",
       E{{"2024-02", 10'000'000'000'000}, {"2024-03", -10'000'000'000'000}},
       P{"Line 1: no month found in \"1 Jan 2024 100000000000.01\"."}},
      {"Jan 2024 100000000000.01\nJan 2024 99999999999999999999", E{},
       P{"Line 1: no amount found after the month.", "Line 2: no amount found after the month."}},
      {"2025-02 5\n2024-12 1\n2025-02 9", E{{"2024-12", 100}, {"2025-02", 900}}, P{}},
      {"2026-03 1\n2026-04 oops\nApr 2026 1", E{{"2026-03", 100}},
       P{"Line 2: 2026-04 is in the future.", "Line 3: 2026-04 is in the future."}},
      {"Jan 2024 1\r\n\n   \nnope 5\n", E{{"2024-01", 100}},
       P{"Line 4: no month found in \"nope 5\"."}},
      {"Jan 1899 1\n1899-01 1\n2024-13 1\nJan 99999999999 1", E{},
       P{"Line 1: no month found in \"Jan 1899 1\".", "Line 2: no month found in \"1899-01 1\".",
         "Line 3: no month found in \"2024-13 1\".",
         "Line 4: no month found in \"Jan 99999999999 1\"."}},
      {"ééééééééééééééééééééééééééééééééééééééééééé 1", E{},
       P{"Line 1: no month found in \"éééééééééééééééééééééééééééééééééééééééé\"."}},
  };
  for (const auto& c : cases) {
    // The day is passed in, so the table needs neither an app nor a database.
    const auto parsed = parse_past_balances(c.text, kToday);
    EXPECT_EQ(parsed.entries, c.entries) << c.text;
    EXPECT_EQ(parsed.problems, c.problems) << c.text;
  }
}

TEST_F(NetWorthTest, ImportAndRemove) {
  // The result holds the count added, the count replaced, the problems and then the full list. The
  // future month is reported while the good line is still stored.
  auto first = app.import_past_balances("2024-03, 1234.56\n2099-01 5").value();
  EXPECT_EQ(first, (PastBalanceImport{
                       1, 0, {"Line 2: 2099-01 is in the future."}, {{"2024-03", 123'456}}}));
  // 2024-03 is already there and counts as replaced, and 2023-01 counts as added. The list comes
  // back by month, not in the order pasted.
  const auto second = app.import_past_balances("2024-03, 2000\n2023-01 1").value();
  EXPECT_EQ(second, (PastBalanceImport{1, 1, {}, {{"2023-01", 100}, {"2024-03", 200'000}}}));
  // Checks the stored text itself, character by character, including the order of the fields.
  EXPECT_EQ(
      fin_db::settings::get(app.db(), "past_balances").value(),
      R"([{"month":"2023-01","netWorthCents":100},{"month":"2024-03","netWorthCents":200000}])");

  // A month not stored still rewrites the list sorted.
  put_setting("past_balances", R"([{"month":"2024-03","netWorthCents":1},)"
                               R"({"month":"2023-01","netWorthCents":2}])");
  // "2023-1" lacks the zero of "2023-01" and so matches no stored month. Both entries stay.
  EXPECT_EQ(app.remove_past_balance("2023-1").value(),
            (std::vector<PastBalance>{{"2023-01", 2}, {"2024-03", 1}}));
  EXPECT_EQ(app.remove_past_balance("2023-01").value(), (std::vector<PastBalance>{{"2024-03", 1}}));

  // 1,201 distinct months are refused whole; 1,200 are kept.
  std::string text;
  // Makes the months 1901-01 to 2000-11. None is the 2024-03 still stored, so the total comes to
  // exactly 1,200.
  for (int i = 0; i < 1199; ++i) {
    // Each line takes 10 characters and the closing zero, which fits in 16.
    std::array<char, 16> line{};
    std::snprintf(line.data(), line.size(), "%d-%02d 1\n", 1901 + i / 12, 1 + i % 12);
    text += line.data();
  }
  const auto full = app.import_past_balances(text).value();
  EXPECT_EQ(full.added, 1199);
  EXPECT_EQ(full.entries.size(), 1200u);
  // Kept to show that the refused import below leaves the stored text as it was.
  const std::string before = fin_db::settings::get(app.db(), "past_balances").value().value();
  EXPECT_EQ(app.import_past_balances("1900-01 1").error(), "Keep at most 1200 months.");
  EXPECT_EQ(fin_db::settings::get(app.db(), "past_balances").value().value(), before);
  // At the limit a month already stored can still be changed, because the count does not grow.
  EXPECT_EQ(app.import_past_balances("1901-01 7").value().replaced, 1);
}

// Fixes which class an account falls into from its kind, name, institution and the sign of its
// balance.
TEST(ClassifyNetWorthAccount, Table) {
  struct Case {
    std::string_view kind;
    std::string_view name;
    std::optional<std::string_view> institution;
    fin_core::Cents balance;
    // First whether the account is owed, then the index in the list of debt classes if so, or of
    // asset classes if not.
    NetWorthClass want;
  };
  // The balance can overrule the kind: a card at +2,000 or a loan at +1 is cash, while an
  // overdrawn checking account is a debt. At exactly 0 a loan still counts as owed. Names are
  // matched in any case for "MORTGAGE", and "Roth" turns an IRA from tax-deferred to tax-free. A
  // savings account named "Old 401k" leaves the cash class, but an "other" account named "Cash"
  // does not enter it. An unfamiliar kind such as "crypto wallet" lands in cash.
  const std::vector<Case> cases = {
      {"credit", "Visa", std::nullopt, -50'000, {true, 0}},
      {"credit", "Visa", std::nullopt, 2'000, {false, 0}},
      {"loan", "Home MORTGAGE", std::nullopt, 0, {true, 1}},
      {"loan", "Home MORTGAGE", std::nullopt, 1, {false, 0}},
      {"heloc", "Line", std::nullopt, -1, {true, 1}},
      {"loan", "Car", std::nullopt, -1, {true, 2}},
      {"checking", "Overdrawn", std::nullopt, -1, {true, 2}},
      {"investment", "Roth IRA", std::nullopt, 1, {false, 3}},
      {"investment", "IRA", std::nullopt, 1, {false, 2}},
      {"investment", "Brokerage", std::nullopt, 1, {false, 1}},
      {"investment", "Family HSA", std::nullopt, 1, {false, 3}},
      {"other", "Truck", "Vehicle", 1, {false, 5}},
      {"other", "House", "Property", 1, {false, 4}},
      {"property", "Cabin", std::nullopt, 1, {false, 4}},
      {"other", "Cash", std::nullopt, 1, {false, 5}},
      {"savings", "Rainy day", std::nullopt, 1, {false, 0}},
      {"savings", "Old 401k", std::nullopt, 1, {false, 2}},
      {"retirement", "Pension", std::nullopt, 1, {false, 2}},
      {"retirement", "Roth", std::nullopt, 1, {false, 3}},
      {"crypto wallet", "Coins", std::nullopt, 1, {false, 0}},
      {"retirement plan", "x", std::nullopt, 0, {false, 2}},
  };
  // Kind and name are printed on a failure, as the compared class alone would not tell which row
  // broke.
  for (const auto& c : cases) {
    EXPECT_EQ(classify_net_worth_account(c.kind, c.name, c.institution, c.balance), c.want)
        << c.kind << " / " << c.name;
  }
}

class NetWorthSeriesTest : public NetWorthTest {
 protected:
  // Works like history: a refused call fails the test and yields an empty series. Tests that
  // expect an error call the app directly.
  NetWorthSeries series(std::string_view grain, std::uint32_t periods,
                        std::optional<std::string_view> owner = std::nullopt,
                        std::optional<std::string_view> side = std::nullopt) {
    auto got = app.net_worth_series(grain, periods, owner, side);
    EXPECT_TRUE(got.has_value()) << got.error();
    return got.value_or(NetWorthSeries{});
  }
};

TEST_F(NetWorthSeriesTest, PeriodsClassesAndFlows) {
  // Replaces the fixture's clock, so May is the running period and ends on the 20th.
  app.set_clock([] { return std::chrono::year{2026} / std::chrono::May / 20; });
  EXPECT_EQ(app.net_worth_series("day", 1, {}, {}).error(), "unknown grain: day");
  EXPECT_EQ(app.net_worth_series("month", 261, {}, {}).error(), "Choose at most 260 periods.");
  // Zero leaves the number of periods to the app, and two is the least it gives, even for empty
  // books.
  EXPECT_EQ(series("month", 0).periods.size(), 2u);

  const auto checking = add_account("Checking");
  ASSERT_TRUE(app.set_opening_balance(checking, 100'000).has_value());
  const auto card = add_account("Visa", "credit");
  // Falls before the three months asked for, so it shows up only in the balance that March is
  // measured against.
  add_line(checking, "2026-02-10", 5'000, "PAY");
  add_line(checking, "2026-03-05", 200'000, "SALARY");
  add_line(checking, "2026-03-06", -4'000, "GROCER");
  // Both halves of one transfer: they move 30,000 between the accounts and must add to neither
  // income nor spending.
  add_line(checking, "2026-04-02", -30'000, "TO CARD", "Transfer");
  add_line(card, "2026-04-02", 30'000, "FROM CHECKING", "Transfer");
  add_line(card, "2026-04-03", -50'000, "STORE");
  const auto refund = add_line(card, "2026-04-04", 3'000, "STORE REFUND");
  const auto hidden = add_line(checking, "2026-04-05", -700, "HIDDEN");
  const auto netted = add_line(checking, "2026-04-06", -900, "NETTED");
  add_line(checking, "2026-05-21", -1, "TOMORROW");
  ASSERT_TRUE(fin_db::ledger::set_refund(app.db(), {refund}, true).has_value());
  ASSERT_TRUE(fin_db::ledger::set_hidden(app.db(), hidden, true).has_value());
  ASSERT_TRUE(fin_db::ledger::set_netted(app.db(), {netted}, true).has_value());

  const auto got = series("month", 3);
  ASSERT_EQ(got.periods.size(), 3u);
  // The names are references into got, which therefore has to outlive them.
  const auto& [march, april, may] = std::tie(got.periods[0], got.periods[1], got.periods[2]);
  EXPECT_EQ(march.period, "2026-03");
  EXPECT_EQ(march.end, "2026-03-31");
  EXPECT_EQ(may.end, "2026-05-20");
  // February ends at 105,000 cents: March's change is measured against it.
  EXPECT_EQ(march.net_worth_cents, 301'000);
  // 301,000 less February's 105,000.
  EXPECT_EQ(march.change_cents, 196'000);
  EXPECT_EQ(march.income_cents, 200'000);
  EXPECT_EQ(march.spending_cents, 4'000);
  // Transfers, the hidden and the netted line move the balances but not the flows; the refund
  // lowers the spending.
  EXPECT_EQ(april.assets, (std::vector<fin_core::Cents>{269'400, 0, 0, 0, 0, 0}));
  // The card stands at 30,000 - 50,000 + 3,000 = -17,000, which is listed as a positive debt.
  EXPECT_EQ(april.debts, (std::vector<fin_core::Cents>{17'000, 0, 0}));
  EXPECT_EQ(april.net_worth_cents, 252'400);
  EXPECT_EQ(april.change_cents, -48'600);
  EXPECT_EQ(april.income_cents, 0);
  // The 50,000 spent at the store less the 3,000 refund. The refund is absent from the income
  // above.
  EXPECT_EQ(april.spending_cents, 47'000);
  // The line of 21 May lies after today, so May stays where April ended.
  EXPECT_EQ(may.net_worth_cents, 252'400);
  // The earliest line in the books, although it lies before the first period returned.
  EXPECT_EQ(got.first_day, "2026-02-10");
  ASSERT_EQ(got.accounts.size(), 2u);
  // Checking comes first because its newest value, 269,400, is larger in size than the card's
  // 17,000. February's value is not among the three.
  EXPECT_EQ(
      got.accounts[0],
      (NetWorthLine{checking, "Checking", "checking", false, 0, {301'000, 269'400, 269'400}}));
  EXPECT_EQ(got.accounts[1],
            (NetWorthLine{card, "Visa", "credit", true, 0, {0, -17'000, -17'000}}));

  // From the first line, 2026-02, through May: four periods.
  EXPECT_EQ(series("month", 0).periods.size(), 4u);
}

// Narrows the series by owner and then by side, checking that accounts and flows follow the same
// choice.
TEST_F(NetWorthSeriesTest, OwnerAndSideFilters) {
  put_setting("household", test_support::household_text_with({{"P-1", "Ana"}}));
  const auto mine = add_account("Ana's savings", "savings");
  // Gets no owner, which must read as joint below.
  const auto ours = add_account("Joint checking");
  ASSERT_TRUE(app.set_account_owner(mine, "P-1").has_value());
  add_line(mine, "2026-03-01", 1'000, "GIFT");
  add_line(ours, "2026-03-02", 2'000, "PAY");
  const auto names = [](const NetWorthSeries& s) {
    std::vector<std::string> out;
    for (const auto& a : s.accounts) out.push_back(a.name);
    return out;
  };
  // "all" and blank text both mean no owner filter, which is not the same as asking for joint.
  EXPECT_EQ(names(series("month", 1, "all")).size(), 2u);
  EXPECT_EQ(names(series("month", 1, "  ")).size(), 2u);
  EXPECT_EQ(names(series("month", 1, "P-1")), std::vector<std::string>{"Ana's savings"});
  // The word for joint is taken in capitals too.
  const auto joint = series("month", 1, "JOINT");
  EXPECT_EQ(names(joint), std::vector<std::string>{"Joint checking"});
  EXPECT_EQ(joint.periods.back().income_cents, 2'000);
  EXPECT_FALSE(app.net_worth_series("month", 1, "no one!", {}).has_value());

  // The side is looked at only with the business side on.
  EXPECT_EQ(names(series("month", 1, {}, "nonsense")).size(), 2u);
  ASSERT_TRUE(app.set_business_enabled(true).has_value());
  EXPECT_EQ(app.net_worth_series("month", 1, {}, "nonsense").error(), "Unknown side nonsense.");
  // The line has no side of its own, so its 1,000 of income must follow the account to the
  // business side.
  ASSERT_TRUE(fin_db::sides::set_account_side(app.db(), mine, fin_db::Side::Business));
  const auto work = series("month", 1, {}, "business");
  EXPECT_EQ(names(work), std::vector<std::string>{"Ana's savings"});
  EXPECT_EQ(work.periods.back().income_cents, 1'000);
  EXPECT_TRUE(work.business);
}

}  // namespace
}  // namespace fin_app
