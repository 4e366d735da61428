/*
 * Checks the split by owner at three levels: the list steps on hand-made values, the saved owner
 * budgets through App, and whole periods read from a seeded ledger. The fixtures build on each
 * other: OwnerBudgetsTest stores a household of two, and PeriodDataTest adds accounts and lines
 * and keeps their ids. mine_yours_ours_totals returns the period's single lines and accounts,
 * mine_yours_ours the sums per owner, so the same seed is checked once line by line and once as
 * totals. A changed amount in PeriodDataTest::SetUp therefore shifts the expected figures of
 * several tests.
 */
#include "fin_app/budgets/owner_budgets.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_app/budgets/budgets.h"
#include "fin_app/budgets/owner_budgets_json.h"
#include "fin_app/books/owners.h"
#include "fin_app/books/period_data.h"
#include "fin_db/ledger.h"
#include "fin_db/owners.h"
#include "fin_db/settings.h"
#include "fin_db/sides.h"
#include "fin_json/record.h"

namespace fin_app {
namespace {

using namespace test_support;
using fin_db::Side;

// An absent key comes back as nullopt, while a failed read makes value() throw and so fails the
// test instead of looking like an absent key.
std::optional<std::string> stored(App& app, std::string_view key) {
  return fin_db::settings::get(app.db(), key).value();
}

// The count goes by calendar month and ignores the day: January 31 to February 1 gives 2, and the
// whole of March gives 1. The last case runs backwards, where May to March would count as 3 - 5 +
// 1 = -1, and has to come out as 1.
TEST(OwnerBudgetSteps, MonthsCovered) {
  const struct {
    const char* from;
    const char* to;
    std::int64_t months;
  } cases[] = {
      {"2026-01-31", "2026-02-01", 2},  // two days, two calendar months
      {"2026-03-01", "2026-03-31", 1},  {"2026-03-15", "2026-03-15", 1},
      {"2025-12-31", "2026-01-01", 2},                                    // across a year end
      {"2025-01-01", "2026-12-31", 24}, {"2026-05-01", "2026-03-01", 1},  // never below 1
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " " + c.to);
    // The parsed days are dereferenced unchecked, so each date in the table has to be a real one.
    EXPECT_EQ(months_covered(*fin_core::parse_day(c.from), *fin_core::parse_day(c.to)), c.months);
  }
}

// The categories are given as Rent, Dining out, Groceries and come out sorted, since by_category
// is a std::map. The budget row is filled by position: budget 16 (8 a month over 2 months),
// monthly 8, spent 5.
TEST(OwnerBudgetSteps, ReplyKeysInOrderAndCategoriesInByteOrder) {
  MineYoursOurs reply{.from = "2026-02-01",
                      .to = "2026-03-31",
                      .months = 2,
                      .owners = {{.id = "joint",
                                  .label = "Joint",
                                  .income_cents = 1,
                                  .spending_cents = 2,
                                  .holds_cents = 3,
                                  .owes_cents = 4,
                                  .by_category = {{"Rent", 5}, {"Dining out", 6}, {"Groceries", 7}},
                                  .budgets = {{"Rent", 16, 8, 5}}}}};
  EXPECT_EQ(fin_json::json_to_text(reply),
            R"({"from":"2026-02-01","to":"2026-03-31","months":2,"owners":[{"id":"joint",)"
            R"("label":"Joint","incomeCents":1,"spendingCents":2,"holdsCents":3,"owesCents":4,)"
            R"("byCategory":{"Dining out":6,"Groceries":7,"Rent":5},"budgets":[{"category":)"
            R"("Rent","budgetCents":16,"monthlyCents":8,"spentCents":5}]}]})");
}

// The ids P-1 and P-2 are the ones the tests pass as owners, next to the fixed id "joint". Ben's
// name is stored with spaces around it so that the period tests can show the label comes out
// trimmed.
class OwnerBudgetsTest : public AppTest {
 protected:
  void SetUp() override {
    put_setting("household", household_text_with({{"P-1", "Ana"}, {"P-2", " Ben "}}));
  }
};

// Follows one stored value through adding, replacing, refusing and removing, so the steps depend
// on their order. A budget of 0 is a real entry and stays, whereas nullopt takes the entry out.
TEST_F(OwnerBudgetsTest, SetKeepsZeroRemovesNoneAndRefusesBadInput) {
  ASSERT_TRUE(app.set_owner_budget("P-1", " Dining ", 40'000).has_value());
  ASSERT_TRUE(app.set_owner_budget("P-1", "Travel", 0).has_value());
  ASSERT_TRUE(app.set_owner_budget("joint", "Rent", 150'000).has_value());
  // " Dining " was saved above under its trimmed name, so this call replaces 40,000 with 45,000
  // and adds no second category.
  ASSERT_TRUE(app.set_owner_budget("P-1", "Dining", 45'000).has_value());
  // "P-1" comes before "joint" because the map sorts by bytes and capital letters come before
  // small ones.
  EXPECT_EQ(stored(app, "budgets.owners"),
            R"({"P-1":{"Dining":45000,"Travel":0},"joint":{"Rent":150000}})");

  // Each row is a call that has to fail with exactly this message. Owner ids are neither trimmed
  // nor matched without regard to case, although the category is trimmed, which is why "   "
  // counts as no category.
  const struct {
    const char* owner;
    const char* category;
    std::optional<fin_core::Cents> cents;
    const char* message;
  } refused[] = {
      {"P-1", "   ", 100, "Choose a category."},
      {"p-1", "Dining", 100, "Choose someone in the household."},  // ids compare exactly
      {"JOINT", "Dining", 100, "Choose someone in the household."},
      {" P-1", "Dining", 100, "Choose someone in the household."},
      {"", "Dining", 100, "Choose someone in the household."},
      {"gone", "Dining", 100, "Choose someone in the household."},
      {"P-2", "Dining", -1, "A budget can't be negative."},
      {"nobody", "", -1, "Choose a category."},  // the category is checked first
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.owner);
    const auto result = app.set_owner_budget(c.owner, c.category, c.cents);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.message);
  }
  // The stored text is the same as before the loop, so a refused call writes nothing.
  EXPECT_EQ(stored(app, "budgets.owners"),
            R"({"P-1":{"Dining":45000,"Travel":0},"joint":{"Rent":150000}})");

  // None removes the category; the owner's last category takes the owner with it.
  ASSERT_TRUE(app.set_owner_budget("P-1", "Travel", std::nullopt).has_value());
  ASSERT_TRUE(app.set_owner_budget("joint", "Rent", std::nullopt).has_value());
  // Removing a budget that was never set succeeds, and it leaves no empty "P-2" entry behind in
  // the stored text.
  ASSERT_TRUE(app.set_owner_budget("P-2", "Never set", std::nullopt).has_value());
  EXPECT_EQ(stored(app, "budgets.owners"), R"({"P-1":{"Dining":45000}})");
  EXPECT_EQ(app.owner_budgets().value(), (OwnerBudgets{{"P-1", {{"Dining", 45'000}}}}));
}

// Reading and writing treat a damaged value differently. A read may fall back to empty, but a
// write that started from that empty map would wipe out what is stored, so it is refused.
TEST_F(OwnerBudgetsTest, UnreadableStoredBudgetsAreReadAsEmptyButNeverReplaced) {
  put_setting("budgets.owners", R"({"P-1":{"Dining":"lots"}})");
  EXPECT_EQ(app.owner_budgets().value(), OwnerBudgets{});

  const auto refused = app.set_owner_budget("P-1", "Dining", 100);
  ASSERT_FALSE(refused.has_value());
  // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
  // reason after it open.
  EXPECT_EQ(refused.error().rfind("saved owner budgets are unreadable: ", 0), 0u)
      << refused.error();
  EXPECT_EQ(stored(app, "budgets.owners"), R"({"P-1":{"Dining":"lots"}})");

  // The view still works, with no budget rows.
  const auto view = app.mine_yours_ours("2026-03-01", "2026-03-31").value();
  for (const auto& owner : view.owners) EXPECT_TRUE(owner.budgets.empty()) << owner.id;
}

// A two-person household over February and March 2026 (the fixed clock is 2026-03-15): lines of
// each person and of Joint, a refund, a split line with an owned part, a netted pair, a line of a
// closed account and one of an account whose owner has left the household.
class PeriodDataTest : public OwnerBudgetsTest {
 protected:
  void SetUp() override {
    // The household has to be stored first, since the owner calls below name P-1 and P-2.
    OwnerBudgetsTest::SetUp();
    ana = fin_db::ledger::insert_account(app.db(), "Ana checking", "checking",
                                         std::string("First Bank"), std::nullopt)
              .value();
    ben = add_account("Ben card", "credit");
    joint = add_account("Joint checking");
    stale = add_account("Old savings", "savings");
    closed = add_account("Closed card", "credit");
    ASSERT_TRUE(app.set_account_owner(ana, "P-1").has_value());
    ASSERT_TRUE(app.set_account_owner(ben, "P-2").has_value());
    // This goes straight to the store with an id that is not in the household, which leaves the
    // account as it would be after its owner has left. Its balance and its lines are then expected
    // under Joint.
    ASSERT_TRUE(fin_db::owners::set_account_owner(app.db(), stale, fin_db::Owner::person("gone")));
    // The card is Business so that the split parts can show both cases: a part without a side
    // takes this one, and a part with its own side keeps it.
    ASSERT_TRUE(fin_db::sides::set_account_side(app.db(), ben, Side::Business));

    // One day before the period the tests ask for, so it is in no list of lines, yet it counts in
    // the balance: -999 + 300,000 - 5,000 - 2,000 + 2,000 - 800 = 293,201.
    add_line(ana, "2026-01-31", -999, "BEFORE", "Dining");
    pay = add_line(ana, "2026-02-01", 300'000, "PAYROLL", "Salary");
    cafe = add_line(ana, "2026-02-03", -5'000, "CAFE", "Dining");
    add_line(ana, "2026-02-10", -2'000, "SHOP", "Clothes");
    refund = add_line(ana, "2026-02-20", 2'000, "SHOP REFUND", "Clothes");
    // The mark makes this positive line count as spending with the sign turned, not as income, so
    // Clothes nets to 2,000 - 2,000 = 0.
    ASSERT_TRUE(fin_db::ledger::set_refund(app.db(), {refund}, true));
    ASSERT_TRUE(fin_db::ledger::set_note_tags(app.db(), cafe, "with Sam", "food,fun"));

    grocer = add_line(ben, "2026-03-01", -9'000, "GROCER", "Groceries");
    // The parts add up to the line's own -9,000. They are saved before the split owners, whose
    // list has one entry for each part in the same order.
    ASSERT_TRUE(fin_db::ledger::replace_splits(app.db(), grocer,
                                               {{"Food", -5'000, Side::Personal},
                                                {"Home", -3'000, std::nullopt},
                                                {"Transfer", -1'000, std::nullopt}}));
    // Bought on Ben's card; the food was Ana's.
    ASSERT_TRUE(app.set_split_owners(grocer, {"P-1", std::nullopt, std::nullopt}).has_value());

    add_line(joint, "2026-03-02", -4'000, "DINNER");
    const auto out = add_line(joint, "2026-03-03", -700, "LOAN");
    const auto back = add_line(joint, "2026-03-03", 700, "LOAN BACK");
    // The two lines cancel out, and the mark gives both the kind Matched: they stay in the list of
    // lines but count in no total.
    ASSERT_TRUE(fin_db::ledger::set_netted(app.db(), {out, back}, true));
    add_line(stale, "2026-03-04", -1'500, "GYM", "Fitness");
    book = add_line(ana, "2026-03-05", -800, "BOOK");
    // The line's own owner wins over the account's, so the 800 is Ben's spending although it
    // lowers the balance of Ana's account.
    ASSERT_TRUE(app.set_txn_owner(book, "P-2").has_value());
    add_line(closed, "2026-03-06", -100, "OLD FEE");
    // The account is closed once its line is stored, so the period still has a line whose account
    // is missing from the account list.
    ASSERT_TRUE(app.db().execute("UPDATE account SET closed=1 WHERE id=?1", {closed}));
  }

  std::int64_t ana = 0, ben = 0, joint = 0, stale = 0, closed = 0;
  std::int64_t pay = 0, cafe = 0, refund = 0, grocer = 0, book = 0;
};

TEST_F(PeriodDataTest, GathersOwnersAccountsAndLines) {
  ASSERT_TRUE(app.set_budget("Dining", 10'000, std::nullopt).has_value());
  // The spaces around the dates are there on purpose: a date is read without them, and the checks
  // on from and to below show the plain days.
  const auto data = app.mine_yours_ours_totals(" 2026-02-01", "2026-03-31 ").value();

  EXPECT_EQ(data.owner_choices,
            (std::vector<OwnerChoice>{{"P-1", "Ana"}, {"P-2", "Ben"}, {"joint", "Joint"}}));
  EXPECT_EQ(data.from, *fin_core::parse_day("2026-02-01"));
  EXPECT_EQ(data.to, *fin_core::parse_day("2026-03-31"));
  EXPECT_EQ(data.today, kToday);
  EXPECT_FALSE(data.business);
  EXPECT_EQ(data.household.people.size(), 2u);
  EXPECT_EQ(data.budgets, (std::map<std::string, fin_core::Cents>{{"Dining", 10'000}}));
  // The status that comes with the period is the monthly one as of the period's last day.
  EXPECT_EQ(data.budget_status, app.budget_status("2026-03-31", "month", std::nullopt).value());

  // By owner, then name; the account of someone who left is Joint's; closed accounts are out.
  EXPECT_EQ(data.accounts, (std::vector<AccountRow>{
                               {"Ana checking", "checking", "First Bank", "personal", 0, 293'201},
                               {"Ben card", "credit", "", "business", 1, -9'000},
                               {"Joint checking", "checking", "", "personal", 2, -4'000},
                               {"Old savings", "savings", "", "personal", 2, -1'500},
                           }));

  // What is expected of one line. The owner is an index into owner_choices: 0 is Ana, 1 is Ben and
  // 2 is Joint.
  struct Want {
    std::string payee, category, part;
    fin_core::Cents cents;
    std::size_t owner;
    Side side;
    LineKind kind;
  };
  const std::vector<Want> want{
      {"PAYROLL", "Salary", "", 300'000, 0, Side::Personal, LineKind::Income},
      {"CAFE", "Dining", "", -5'000, 0, Side::Personal, LineKind::Spending},
      {"SHOP", "Clothes", "", -2'000, 0, Side::Personal, LineKind::Spending},
      {"SHOP REFUND", "Clothes", "", 2'000, 0, Side::Personal, LineKind::Spending},
      // The split line gives one line per part and none of its own; the owned part is Ana's,
      // the others follow the card; a part's own side wins over the account's.
      {"GROCER", "Food", "Part 1 of 3", -5'000, 0, Side::Personal, LineKind::Spending},
      {"GROCER", "Home", "Part 2 of 3", -3'000, 1, Side::Business, LineKind::Spending},
      {"GROCER", "Transfer", "Part 3 of 3", -1'000, 1, Side::Business, LineKind::Transfer},
      {"DINNER", "", "", -4'000, 2, Side::Personal, LineKind::Spending},
      {"LOAN", "", "", -700, 2, Side::Personal, LineKind::Matched},
      {"LOAN BACK", "", "", 700, 2, Side::Personal, LineKind::Matched},
      {"GYM", "Fitness", "", -1'500, 2, Side::Personal, LineKind::Spending},
      {"BOOK", "", "", -800, 1, Side::Personal, LineKind::Spending},  // its own owner
      {"OLD FEE", "", "", -100, 2, Side::Personal, LineKind::Spending},
  };
  // A wrong count has to stop the test here, because the loop reads data.lines by the indexes of
  // want.
  ASSERT_EQ(data.lines.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].payee + " " + want[i].part);
    const auto& got = data.lines[i];
    EXPECT_EQ(got.payee, want[i].payee);
    EXPECT_EQ(got.category, want[i].category);
    EXPECT_EQ(got.part, want[i].part);
    EXPECT_EQ(got.cents, want[i].cents);
    EXPECT_EQ(got.owner, want[i].owner);
    EXPECT_EQ(got.side, want[i].side);
    EXPECT_EQ(got.kind, want[i].kind);
  }
  // The tags were stored as "food,fun" and are shown with a space after the comma.
  EXPECT_EQ(data.lines[1].tags, "food, fun");
  EXPECT_EQ(data.lines[1].note, "with Sam");
  EXPECT_EQ(data.lines[1].account, "Ana checking");
  // Index 5 is the second part of the split line, and it carries the name of the account the whole
  // line was booked on.
  EXPECT_EQ(data.lines[5].account, "Ben card");
  EXPECT_EQ(data.lines.back().account, "");  // its account is no longer listed
}

TEST_F(PeriodDataTest, DatesAndEmptyPeriods) {
  // A bad date is quoted as it was given, spaces included, and when both are bad the start date is
  // the one named. Both calls have to fail with the same text.
  const struct {
    const char* from;
    const char* to;
    const char* message;
  } refused[] = {
      {"2026-13-01", "2026-03-01", "not a date: 2026-13-01"},
      {"2026-03-01", " tomorrow ", "not a date:  tomorrow "},
      {"x", "y", "not a date: x"},
      {"2026-03-02", "2026-03-01", "The start date is after the end date."},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.from);
    EXPECT_EQ(app.mine_yours_ours_totals(c.from, c.to).error(), c.message);
    EXPECT_EQ(app.mine_yours_ours(c.from, c.to).error(), c.message);
  }

  // One day is a period of its own.
  const auto day = app.mine_yours_ours_totals("2026-03-03", "2026-03-03").value();
  // March 3 has only the netted pair, which shows that matched lines are still listed.
  ASSERT_EQ(day.lines.size(), 2u);
  EXPECT_EQ(day.lines[0].payee, "LOAN");

  // No lines: everything else is still there, and every owner has a summary, Joint last.
  const auto quiet = app.mine_yours_ours_totals("2025-06-01", "2025-06-30").value();
  EXPECT_TRUE(quiet.lines.empty());
  EXPECT_EQ(quiet.accounts.size(), 4u);
  const auto view = app.mine_yours_ours("2025-06-01", "2025-06-30").value();
  ASSERT_EQ(view.owners.size(), 3u);
  // Balances don't depend on the period: Joint owes 4,000 + 1,500 = 5,500 even for a period long
  // before the first line.
  EXPECT_EQ(view.owners.back(), (OwnerSummary{.id = "joint",
                                              .label = "Joint",
                                              .income_cents = 0,
                                              .spending_cents = 0,
                                              .holds_cents = 0,
                                              .owes_cents = 5'500,
                                              .by_category = {},
                                              .budgets = {}}));
}

// The workbook's plans come with the period: the base plan first, or why none can run.
TEST_F(PeriodDataTest, GathersThePlansOrWhyNoneCanRun) {
  // With the household unchanged, the plans can run and no problem is reported. The same period is
  // read again below for comparison.
  const auto data = app.mine_yours_ours_totals("2026-03-01", "2026-03-31").value();
  ASSERT_FALSE(data.scenarios.empty());
  EXPECT_EQ(data.scenarios.front().name, "Base plan");
  EXPECT_TRUE(data.problems.empty());
  EXPECT_FALSE(data.assumptions.empty());

  Household household = app.load_household().value();
  household.people.front().birth_date = "2030-01-01";  // not born yet: no plan
  put_setting("household", household.to_text());
  const auto unplanned = app.mine_yours_ours_totals("2026-03-01", "2026-03-31").value();
  EXPECT_TRUE(unplanned.scenarios.empty());
  ASSERT_EQ(unplanned.problems.size(), 1u);
  EXPECT_EQ(unplanned.problems.front().rfind("The plan can't run yet: ", 0), 0u)
      << unplanned.problems.front();
  // A plan that can't run is reported as a problem and takes nothing away from the period's lines.
  EXPECT_EQ(unplanned.lines.size(), data.lines.size());
}

TEST_F(PeriodDataTest, MineYoursOursTotalsEachOwnerWithBudgets) {
  // Budgets are saved out of category order, and the rows are expected sorted. Travel gets a row
  // although nothing was spent on it, while Food has spending but no budget and so gets no row.
  ASSERT_TRUE(app.set_owner_budget("P-1", "Dining", 40'000).has_value());
  ASSERT_TRUE(app.set_owner_budget("P-1", "Clothes", 10'000).has_value());
  ASSERT_TRUE(app.set_owner_budget("P-1", "Travel", 0).has_value());
  EXPECT_EQ(app.set_owner_budget("gone", "Gym", 1).error(), "Choose someone in the household.");

  const auto view = app.mine_yours_ours("2026-02-01", "2026-03-31").value();
  EXPECT_EQ(view.from, "2026-02-01");
  EXPECT_EQ(view.to, "2026-03-31");
  // February and March make 2 months, so the monthly 10,000 for Clothes becomes 20,000 and the
  // 40,000 for Dining becomes 80,000.
  EXPECT_EQ(view.months, 2);
  const std::vector<OwnerSummary> want{
      // The refund takes Clothes back to 0, so it has no entry and its budget row spent 0.
      {.id = "P-1",
       .label = "Ana",
       .income_cents = 300'000,
       .spending_cents = 10'000,
       .holds_cents = 293'201,
       .owes_cents = 0,
       .by_category = {{"Dining", 5'000}, {"Food", 5'000}},
       .budgets = {{"Clothes", 20'000, 10'000, 0},
                   {"Dining", 80'000, 40'000, 5'000},
                   {"Travel", 0, 0, 0}}},
      // The card's balance is owed, never held; the Transfer part counts nowhere.
      {.id = "P-2",
       .label = "Ben",
       .income_cents = 0,
       .spending_cents = 3'800,
       .holds_cents = 0,
       .owes_cents = 9'000,
       .by_category = {{"Home", 3'000}, {"Uncategorized", 800}},
       .budgets = {}},
      // The netted pair counts nowhere.
      {.id = "joint",
       .label = "Joint",
       .income_cents = 0,
       .spending_cents = 5'600,
       .holds_cents = 0,
       .owes_cents = 5'500,
       .by_category = {{"Fitness", 1'500}, {"Uncategorized", 4'100}},
       .budgets = {}},
  };
  // Joint's 4,100 without a category is DINNER's 4,000 plus OLD FEE's 100. The closed account's
  // fee thus counts as spending, but its balance is not in the 5,500 owed.
  EXPECT_EQ(view.owners, want);
}

// The smallest Cents value has no positive counterpart, so negating it for spending or for owed
// money would already overflow, before the second line is added. Each total has to stop at the
// largest value.
TEST(OwnerBudgetSteps, TotalsSaturateInsteadOfWrapping) {
  const std::vector<OwnerChoice> owners{{"joint", "Joint"}};
  const auto big = std::numeric_limits<fin_core::Cents>::min();
  PeriodLine line;
  line.category = "A";
  line.cents = big;
  line.kind = LineKind::Spending;
  // The lines and the account keep their default owner, so the amounts land on the one choice in
  // the list.
  const std::vector<PeriodLine> lines{line, line};
  AccountRow account;
  account.balance = big;
  const std::vector<AccountRow> accounts{account};
  const auto got = owner_totals(owners, lines, accounts);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].spending_cents, std::numeric_limits<fin_core::Cents>::max());
  EXPECT_EQ(got[0].by_category.at("A"), std::numeric_limits<fin_core::Cents>::max());
  EXPECT_EQ(got[0].owes_cents, std::numeric_limits<fin_core::Cents>::max());
  // Three months of the largest budget overflow in the multiplication, which has to stop at the
  // largest value too.
  EXPECT_EQ(owner_budget_rows({{"A", std::numeric_limits<fin_core::Cents>::max()}}, {}, 3)[0]
                .budget_cents,
            std::numeric_limits<fin_core::Cents>::max());
}

}  // namespace
}  // namespace fin_app
