// Budget kinds: the guess from a year of spending, the stored kinds, and the month's budgets
// grouped by kind.

#include "fin_app/budgets/budget_kinds.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fin_app/app_test_support.h"
#include "fin_app/budgets/budget_kinds_json.h"
#include "fin_app/budgets/budgets.h"
#include "fin_db/settings.h"

namespace fin_app {
namespace {

using test_support::AppTest;

TEST(BudgetKindGuess, FollowsTheSpendingOfTheHistoryMonths) {
  const struct {
    std::vector<Cents> amounts;
    BudgetKind kind;
  } cases[] = {
      // A spread of 2.00 within a tenth of the 51.16 average (5.11).
      {{5'000, 5'200, 5'150}, BudgetKind::Fixed},
      // A spread of 30.00 against 6.03.
      {{5'000, 8'000, 5'100}, BudgetKind::Flexible},
      // A spread of 1.50 within the 2.00 floor; 2.01 is past it.
      {{1'000, 1'150, 1'050}, BudgetKind::Fixed},
      {{1'000, 1'200, 1'050}, BudgetKind::Fixed},
      {{1'000, 1'201, 1'050}, BudgetKind::Flexible},
      {{0, 4'000, 0, 0, 4'000, 0}, BudgetKind::NonMonthly},
      {{0, 4'000, 0, 4'000, 0, 4'000}, BudgetKind::Flexible},
      // Two months say nothing yet.
      {{0, 9'000}, BudgetKind::Flexible},
      {{}, BudgetKind::Flexible},
      // Refunds make a month negative: it counts as a month without spending.
      {{-500, 3'000, 3'000}, BudgetKind::Flexible},
      // Amounts near the top of the range do not overflow the average.
      {{INT64_MAX, INT64_MAX, INT64_MAX}, BudgetKind::Fixed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.amounts));
    EXPECT_EQ(guess_budget_kind(c.amounts), c.kind);
  }
}

class BudgetKindsTest : public AppTest {
 protected:
  std::string stored(std::string_view key) {
    return fin_db::settings::get(app.db(), key).value().value_or("(none)");
  }
};

TEST_F(BudgetKindsTest, SetAndClearKinds) {
  ASSERT_TRUE(app.set_budget_kind(" Rent ", " fixed ").has_value());
  ASSERT_TRUE(app.set_budget_kind("Gifts", "non_monthly").has_value());
  ASSERT_TRUE(app.set_budget_kind("Car", "nonmonthly").has_value());
  ASSERT_TRUE(app.set_budget_kind("Dining", "flexible").has_value());
  EXPECT_EQ(stored("budget.kinds"),
            R"({"Car":"nonMonthly","Dining":"flexible","Gifts":"nonMonthly","Rent":"fixed"})");
  // An empty kind hands the category back to the guess.
  ASSERT_TRUE(app.set_budget_kind("Dining", "  ").has_value());
  EXPECT_FALSE(app.budget_kinds().value().contains("Dining"));

  const std::string before = stored("budget.kinds");
  const struct {
    std::string_view category;
    std::string_view kind;
    std::string error;
  } refusals[] = {
      {" ", "fixed", "Choose a category."},
      {"Rent", "Fixed", R"(Unknown group "Fixed".)"},
      {"Rent", " NonMonthly ", R"(Unknown group " NonMonthly ".)"},
      {"Rent", "say \"hi\"\n", R"(Unknown group "say \"hi\"\n".)"},
  };
  for (const auto& r : refusals) {
    EXPECT_EQ(app.set_budget_kind(r.category, r.kind).error(), r.error);
  }
  EXPECT_EQ(stored("budget.kinds"), before);
}

TEST_F(BudgetKindsTest, ADamagedValueCountsAsEmptyAndIsKeptAside) {
  put_setting("budget.kinds", R"({"Rent":"Fixed"})");
  EXPECT_TRUE(app.budget_kinds().value().empty());
  ASSERT_TRUE(app.set_budget_kind("Rent", "fixed").has_value());
  EXPECT_EQ(stored("budget.kinds"), R"({"Rent":"fixed"})");
  EXPECT_EQ(stored("budget.kinds.unreadable"), R"({"Rent":"Fixed"})");
}

TEST_F(BudgetKindsTest, GroupsTheMonthsBudgets) {
  const auto account = add_account("Checking");
  // The books start on 10 November: that month misses its first week and is no history.
  add_line(account, "2025-11-10", -2'500, "GYM", "Gym");
  for (const char* month : {"2025-12", "2026-01", "2026-02"}) {
    add_line(account, std::string(month) + "-01", -120'000, "LANDLORD", "Rent");
  }
  add_line(account, "2026-02-12", -2'500, "GYM", "Gym");
  add_line(account, "2026-01-05", -3'000, "CAFE", "Dining");
  add_line(account, "2026-03-01", -120'000, "LANDLORD", "Rent");
  add_line(account, "2026-03-04", -9'000, "CAFE", "Dining");
  add_line(account, "2026-03-06", -1'000, "MARKET", "Groceries");

  ASSERT_TRUE(app.set_budget("Rent", 120'000, std::nullopt).has_value());
  ASSERT_TRUE(app.set_budget("Gym", 3'000, std::nullopt).has_value());
  ASSERT_TRUE(app.set_budget("Dining", 5'000, std::nullopt).has_value());
  ASSERT_TRUE(app.set_budget("Groceries", 40'000, std::nullopt).has_value());
  ASSERT_TRUE(app.set_budget("*", 500'000, std::nullopt).has_value());
  ASSERT_TRUE(app.set_budget_kind("Groceries", "fixed").has_value());

  const auto groups = app.budget_groups(" 2026-03-15 ", std::nullopt).value();
  // Rent every month alike: fixed. Gym in 1 of 3 months: non-monthly (with November counted it
  // would be 2 of 4, flexible). Dining in 1 of 3 months as well. Groceries as set. No "*" row.
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].label, "Fixed");
  EXPECT_EQ(groups[0].rows,
            (std::vector<BudgetGroupLine>{
                {"Groceries", BudgetKind::Fixed, false, 40'000, 1'000, 39'000, 120'000, 1'000},
                {"Rent", BudgetKind::Fixed, true, 120'000, 120'000, 0, 360'000, 360'000}}));
  EXPECT_EQ(groups[1].label, "Non-monthly");
  EXPECT_EQ(groups[1].rows,
            (std::vector<BudgetGroupLine>{
                {"Dining", BudgetKind::NonMonthly, true, 5'000, 9'000, -4'000, 15'000, 12'000},
                {"Gym", BudgetKind::NonMonthly, true, 3'000, 0, 3'000, 9'000, 2'500}}));
  EXPECT_EQ(fin_json::json_to_text(groups[1]),
            R"({"kind":"nonMonthly","label":"Non-monthly","budgetCents":8000,"spentCents":9000,)"
            R"("remainingCents":-1000,"rows":[{"category":"Dining","kind":"nonMonthly",)"
            R"("guessed":true,"budgetCents":5000,"spentCents":9000,"remainingCents":-4000,)"
            R"("yearBudgetCents":15000,"yearSpentCents":12000},{"category":"Gym",)"
            R"("kind":"nonMonthly","guessed":true,"budgetCents":3000,"spentCents":0,)"
            R"("remainingCents":3000,"yearBudgetCents":9000,"yearSpentCents":2500}]})");

  // With only two history months (from January) every unset kind is flexible.
  const auto february = app.budget_groups("2026-02-20", std::nullopt).value();
  ASSERT_EQ(february.size(), 2u);
  EXPECT_EQ(february[1].kind, BudgetKind::Flexible);
  EXPECT_EQ(february[1].rows.size(), 3u);

  EXPECT_EQ(app.budget_groups("15/03/2026", std::nullopt).error(), "not a date: 15/03/2026");
  EXPECT_EQ(app.budget_groups("2026-03-15", "shop").error(), "Unknown side shop.");
}

}  // namespace
}  // namespace fin_app
