// Monthly budgets, the budget status with rollover, and the budget fill.

#include "fin_app/budgets/budgets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fin_app/app_test_support.h"
#include "fin_app/budgets/budgets_json.h"
#include "fin_db/settings.h"

namespace fin_app {
namespace {

using test_support::AppTest;

// Shares two shortcuts over the app fixture: the raw stored text of a setting, and the status rows
// for a date and grain with no side given.
class BudgetsTest : public AppTest {
 protected:
  // Returns the text as saved, so tests can pin the exact JSON; "(none)" marks a key that was
  // never written, which differs from a saved empty budget.
  std::string stored(std::string_view key) {
    return fin_db::settings::get(app.db(), key).value().value_or("(none)");
  }
  // Defaults to the month of March 2026, the period that most expected rows below are worked out
  // for. A refused status makes value() throw, so callers see rows or a failed test.
  std::vector<BudgetStatusRow> status(std::string_view day = "2026-03-15",
                                      std::string_view grain = "month") {
    return app.budget_status(day, grain, std::nullopt).value();
  }
};

TEST_F(BudgetsTest, SetRemoveAndRollover) {
  // The padded name has to come back trimmed in the stored text. No side and "personal" both land
  // in the same "budgets" value.
  ASSERT_TRUE(app.set_budget(" Groceries ", 60'000, std::nullopt).has_value());
  ASSERT_TRUE(app.set_budget("*", 250'000, "personal").has_value());
  ASSERT_TRUE(app.set_budget_rollover("Groceries", true, std::nullopt).has_value());
  EXPECT_EQ(stored("budgets"),
            R"({"monthly":{"*":250000,"Groceries":60000},"rollover":["Groceries"]})");
  // 0 removes the budget and keeps the mark, so budgeting again rolls at once.
  const Budgets removed = app.set_budget("Groceries", 0, std::nullopt).value();
  EXPECT_FALSE(removed.monthly.contains("Groceries"));
  EXPECT_TRUE(removed.rollover.contains("Groceries"));
  // Even switching the mark off is refused once the budget is gone, although the mark itself is
  // still in the set.
  EXPECT_EQ(app.set_budget_rollover("Groceries", false, std::nullopt).error(),
            "Set a budget for that category first.");
  // One cent is enough to count as budgeted, and the mark kept from before takes effect without
  // being set again.
  ASSERT_TRUE(app.set_budget("Groceries", 1, std::nullopt).has_value());
  EXPECT_TRUE(status().front().rolls);

  // Taken before the refused calls run: they execute while the vector below is being built, not in
  // the loop that checks them.
  const std::string before = stored("budgets");
  struct Case {
    std::expected<Budgets, std::string> got;
    std::string error;
  };
  // The first name is a space and a no-break space, so trimming must handle more than ASCII blanks
  // to find it empty.
  const std::vector<Case> refusals = {
      {app.set_budget(" \u00a0", 100, std::nullopt), "choose a category for the budget"},
      {app.set_budget("Rent", -1, std::nullopt), "a budget can't be negative"},
      {app.set_budget("Rent", 100, "household"), "Unknown side household."},
      {app.set_budget_rollover("", true, std::nullopt), "Set a budget for that category first."},
  };
  for (const auto& refusal : refusals) EXPECT_EQ(refusal.got.error(), refusal.error);
  EXPECT_EQ(stored("budgets"), before);

  // "rollover" may be missing; a damaged value blocks every operation of the side.
  put_setting("budgets", R"({"monthly":{"Rent":5}})");
  EXPECT_TRUE(app.load_budgets(std::nullopt).value().rollover.empty());
  // Here "monthly" is the missing field, and unlike "rollover" it has no default, so the whole
  // value fails to read.
  put_setting("budgets", R"({"rollover":[]})");
  const std::string damaged = app.load_budgets(std::nullopt).error();
  EXPECT_TRUE(damaged.starts_with("saved budgets are unreadable: missing field `monthly`"))
      << damaged;
  // The write is refused with the same message as the read, so a damaged value is not replaced by
  // a fresh one holding only Rent.
  EXPECT_EQ(app.set_budget("Rent", 1, std::nullopt).error(), damaged);
  EXPECT_EQ(app.budget_status("2026-03-15", "month", std::nullopt).error(), damaged);
}

TEST_F(BudgetsTest, SidesFollowBusinessMode) {
  const auto account = add_account("Checking");
  add_line(account, "2026-03-02", -1'000, "SHOP", "Supplies");
  // Same category as the line before but moved to the business side, so the 1,000 and 4,000 cents
  // show which lines each side counts.
  const auto business_line = add_line(account, "2026-03-03", -4'000, "SHOP", "Supplies");
  ASSERT_TRUE(app.set_txn_side(business_line, "business", false).has_value());

  // Business off: "business" reads and writes the personal budgets and counts both sides.
  ASSERT_TRUE(app.set_budget("Supplies", 10'000, "Business").has_value());
  // The budget set for "Business" went into the personal value, so the business key is still
  // absent; the spending is 1,000 + 4,000 = 5,000.
  EXPECT_EQ(stored("budgets.business"), "(none)");
  EXPECT_EQ(app.budget_status("2026-03-15", "month", "business").value().front().spent_cents,
            5'000);

  ASSERT_TRUE(app.set_business_enabled(true).has_value());
  // Switching business on starts that side with no budgets; the 10,000 set earlier stays with the
  // personal side.
  EXPECT_TRUE(app.load_budgets("business").value().monthly.empty());
  ASSERT_TRUE(app.set_budget("Supplies", 3'000, "business").has_value());
  EXPECT_EQ(stored("budgets.business"), R"({"monthly":{"Supplies":3000},"rollover":[]})");
  const auto business = app.budget_status("2026-03-15", "month", "business").value();
  // Only the business line counts now: 3,000 budgeted less 4,000 spent leaves -1,000, so
  // overspending shows as a negative remainder.
  EXPECT_EQ(business, (std::vector<BudgetStatusRow>{{"Supplies", 3'000, 4'000, -1'000, 0, false}}));
  EXPECT_EQ(app.budget_status("2026-03-15", "month", "personal").value().front().spent_cents,
            1'000);
  EXPECT_EQ(app.budget_status("2026-03-15", "month", "all").value().front().spent_cents, 5'000);
}

// Carries unspent budget from earlier months into a month's status, and checks that the longer and
// shorter grains scale the budget but carry nothing.
TEST_F(BudgetsTest, RolloverAndGrains) {
  const auto account = add_account("Checking");
  add_line(account, "2025-12-05", -50'000, "MARKET", "Groceries");
  add_line(account, "2026-01-05", -70'000, "MARKET", "Groceries");
  add_line(account, "2026-02-05", -55'000, "MARKET", "Groceries");
  add_line(account, "2026-03-05", -20'000, "MARKET", "Groceries");
  add_line(account, "2026-03-06", -9'000, "CASH");
  ASSERT_TRUE(app.set_budget("Groceries", 60'000, std::nullopt).has_value());
  ASSERT_TRUE(app.set_budget_rollover("Groceries", true, std::nullopt).has_value());
  // December leaves 10,000, January overspends by 10,000 and February leaves 5,000, so 5,000
  // carries in. Remaining is 60,000 + 5,000 - 20,000 = 45,000. The uncategorized CASH line does
  // not touch Groceries.
  EXPECT_EQ(status(" 2026-03-15 "),
            (std::vector<BudgetStatusRow>{{"Groceries", 60'000, 20'000, 45'000, 5'000, true}}));
  // The first month with lines has nothing earlier to carry.
  EXPECT_EQ(status("2025-12-20").front().rollover_cents, 0);

  struct Grain {
    std::string grain;
    BudgetStatusRow row;
  };
  // The quarter budgets 3 x 60,000 and the year 12 x 60,000; both spend 70,000 + 55,000 + 20,000 =
  // 145,000, as December falls in the year before. The rolls flag stays true although rollover is
  // 0 outside the month grain.
  const std::vector<Grain> grains = {
      {"week", {"Groceries", 13'799, 20'000, -6'201, 0, true}},
      {"quarter", {"Groceries", 180'000, 145'000, 35'000, 0, true}},
      {"year", {"Groceries", 720'000, 145'000, 575'000, 0, true}},
  };
  for (const auto& g : grains) EXPECT_EQ(status("2026-03-05", g.grain).front(), g.row) << g.grain;

  // Grain names are matched by exact case, unlike the side name "Business" accepted in the test
  // above.
  EXPECT_EQ(app.budget_status("2026-03-15", "Month", std::nullopt).error(), "unknown grain: Month");
  EXPECT_EQ(app.budget_status("15/03/2026", "month", std::nullopt).error(),
            "not a date: 15/03/2026");
}

// Caps the carry at twelve earlier months, for a category and for the overall budget alike.
TEST_F(BudgetsTest, RolloverLooksBackTwelveMonths) {
  const auto account = add_account("Checking");
  // One cent in June 2023 makes the books start 33 months before March 2026, so without the cap
  // Fun would carry almost 33,000 rather than 12,000.
  add_line(account, "2023-06-10", -1, "OLD", "Fun");
  ASSERT_TRUE(app.set_budget("Fun", 1'000, std::nullopt).has_value());
  ASSERT_TRUE(app.set_budget("*", 2'000, std::nullopt).has_value());
  ASSERT_TRUE(app.set_budget_rollover("Fun", true, std::nullopt).has_value());
  ASSERT_TRUE(app.set_budget_rollover("*", true, std::nullopt).has_value());
  const auto rows = status();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].rollover_cents, 12'000);
  // The overall budget carries 12 x 2,000 = 24,000, and with nothing spent in March 2,000 + 24,000
  // = 26,000 remains.
  EXPECT_EQ(rows[1], (BudgetStatusRow{"Total", 2'000, 0, 26'000, 24'000, true}));
}

// Covers what the Total row counts and how the rows are ordered.
TEST_F(BudgetsTest, OrderAndTotalRow) {
  EXPECT_TRUE(status().empty());
  const auto account = add_account("Checking");
  add_line(account, "2026-03-02", -3'000, "A", "Dining");
  add_line(account, "2026-03-02", -2'000, "B");  // Uncategorized counts in the total only
  add_line(account, "2026-03-03", -7'000, "C", "Transfer");
  ASSERT_TRUE(app.set_budget("*", 10'000, std::nullopt).has_value());
  // Only "*": the one Total row, all money out of the month outside Transfer.
  EXPECT_EQ(status(), (std::vector<BudgetStatusRow>{{"Total", 10'000, 5'000, 5'000, 0, false}}));

  ASSERT_TRUE(app.set_budget("Zoo", 1'000, std::nullopt).has_value());
  ASSERT_TRUE(app.set_budget("Books", 1'000, std::nullopt).has_value());
  ASSERT_TRUE(app.set_budget("Dining", 2'000, std::nullopt).has_value());
  std::vector<std::string> names;
  for (const auto& row : status()) names.push_back(row.category);
  // Dining comes first with -1,000 remaining; Books and Zoo tie at 1,000, so the name decides
  // between them.
  EXPECT_EQ(names, (std::vector<std::string>{"Dining", "Books", "Zoo", "Total"}));
  EXPECT_EQ(fin_json::json_to_text(status().front()),
            R"({"category":"Dining","budgetCents":2000,"spentCents":3000,)"
            R"("remainingCents":-1000,"rolloverCents":0,"rolls":false})");
}

TEST_F(BudgetsTest, FillProposal) {
  EXPECT_EQ(app.budget_fill("2026-03-15", 0, std::nullopt).error(), "Average over 1 to 24 months.");
  EXPECT_EQ(app.budget_fill("2026-03-15", 25, std::nullopt).error(),
            "Average over 1 to 24 months.");
  EXPECT_EQ(app.budget_fill("3/15/2026", 3, std::nullopt).error(), "not a date: 3/15/2026");
  // Empty books are not an error: the proposal comes back with zero months and null bounds.
  EXPECT_EQ(fin_json::json_to_text(app.budget_fill("2026-03-15", 3, std::nullopt).value()),
            R"({"months":0,"fromMonth":null,"toMonth":null,"rows":[],"totalAverageCents":0})");

  const auto account = add_account("Checking");
  // Books from the 8th of February: February is not complete, so nothing qualifies.
  add_line(account, "2026-02-08", -1, "SHOP", "Fun");
  // The only possible month is February, as March is the day's own month even on its last day.
  EXPECT_EQ(app.budget_fill("2026-03-31", 6, std::nullopt).value().months, 0u);
  // From the 7th of December it is.
  add_line(account, "2025-12-07", -40'001, "MARKET", "Groceries");
  add_line(account, "2026-01-09", -60'000, "MARKET", "Groceries");
  add_line(account, "2026-02-09", -500, "MARKET", "Groceries");
  add_line(account, "2026-02-10", -9'000, "DINER", "Dining");
  add_line(account, "2026-02-11", -9'000, "CASH");
  add_line(account, "2026-01-12", -8'000, "BANK", "Transfer");
  add_line(account, "2026-03-01", -99'000, "MARKET", "Groceries");  // the day's own month
  // Gives Dining a current amount to show beside its average; Groceries and Fun have none and must
  // report nullopt.
  ASSERT_TRUE(app.set_budget("Dining", 5'000, std::nullopt).has_value());

  const BudgetFill fill = app.budget_fill("2026-03-31", 6, std::nullopt).value();
  // Six months were asked for, but only December, January and February are complete, so the
  // divisor is 3.
  EXPECT_EQ(fill.months, 3u);
  EXPECT_EQ(fill.from_month, "2025-12");
  EXPECT_EQ(fill.to_month, "2026-02");
  // Groceries is 40,001 + 60,000 + 500 = 100,501, a third of which is just over 33,500 and so goes
  // up to 33,600. Dining divides its one month of 9,000 by all 3 months, and Fun's single cent
  // becomes a whole dollar. Uncategorized and Transfer lines get no row.
  EXPECT_EQ(fill.rows, (std::vector<CategoryAverage>{{"Groceries", 33'600, 500, 3, std::nullopt},
                                                     {"Dining", 3'000, 9'000, 1, 5'000},
                                                     {"Fun", 100, 1, 1, std::nullopt}}));
  // Adds the rounded averages: 33,600 + 3,000 + 100 = 36,700.
  EXPECT_EQ(fill.total_average_cents, 36'700);
  // 100,001 over three months is 33,334, up to whole dollars 33,400.
  EXPECT_EQ(budget_fill_rows({{"A", {100'001, 0, 1}}}, 3, {}).front().average_cents, 33'400);
}

TEST_F(BudgetsTest, ApplyFill) {
  ASSERT_TRUE(app.set_budget("Old", 7'000, std::nullopt).has_value());
  const Budgets applied =
      app.apply_budget_fill({{"Groceries", 30'000}, {" Dining ", 20'000}, {"Old", 0}}, true,
                            std::nullopt)
          .value();
  // The pick of 0 removed Old, and the true flag set "*" to the sum of the picks, 30,000 + 20,000.
  // "*" comes first because keys are in byte order.
  EXPECT_EQ(stored("budgets"),
            R"({"monthly":{"*":50000,"Dining":20000,"Groceries":30000},"rollover":[]})");
  EXPECT_EQ(applied, app.load_budgets(std::nullopt).value());

  // Any refusal writes nothing, the overflowing total included.
  const std::string before = stored("budgets");
  // The valid Rent pick precedes the bad one, so a version that saved picks one by one would leave
  // Rent behind.
  EXPECT_EQ(app.apply_budget_fill({{"Rent", 1}, {"Fun", -1}}, false, std::nullopt).error(),
            "a budget can't be negative");
  EXPECT_EQ(app.apply_budget_fill({{"Rent", 1}, {"*", 5}}, false, std::nullopt).error(),
            "choose a category for each budget");
  EXPECT_EQ(app.apply_budget_fill({{"  ", 5}}, false, std::nullopt).error(),
            "choose a category for each budget");
  // Each amount is valid alone; only their sum for "*" passes the 64-bit limit.
  EXPECT_FALSE(app.apply_budget_fill({{"A", INT64_MAX}, {"B", 1}}, true, std::nullopt));
  EXPECT_EQ(stored("budgets"), before);

  // A pick reads as an object or a two-element array.
  const auto picks = fin_json::json_from_text<std::vector<BudgetPick>>(
      R"([{"category":"Rent","monthlyCents":5},["Fun",6]])");
  ASSERT_TRUE(picks.has_value());
  EXPECT_EQ(*picks, (std::vector<BudgetPick>{{"Rent", 5}, {"Fun", 6}}));
  // An array that is too short is refused rather than filled with a default amount.
  const auto short_pick = fin_json::json_from_text<std::vector<BudgetPick>>(R"([["Fun"]])");
  ASSERT_FALSE(short_pick.has_value());
  EXPECT_NE(fin_json::json_error_text(short_pick.error()).find("struct BudgetPick with 2 elements"),
            std::string::npos);
}

}  // namespace
}  // namespace fin_app
