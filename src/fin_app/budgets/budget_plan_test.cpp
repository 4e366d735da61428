// The budget plan (planned months and income), how it is stored per side and per saved plan,
// and the budget grid over budgets, plan and books.

#include "fin_app/budgets/budget_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fin_app/app_test_support.h"
#include "fin_app/budgets/budget_plan_json.h"
#include "fin_app/household/setting_diff.h"
#include "fin_db/settings.h"

namespace fin_app {
namespace {

using test_support::AppTest;

// Months count from zero at January, so the year carries over by division: months_from(2026, 1,
// 121) ends at index 120, which is "2036-1". The month isn't zero-padded, so these lists also
// exercise the short spelling.
std::vector<std::string> months_from(int year, unsigned first, std::size_t count) {
  std::vector<std::string> months;
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned index = first - 1 + static_cast<unsigned>(i);
    months.push_back(std::to_string(year + static_cast<int>(index / 12)) + "-" +
                     std::to_string(index % 12 + 1));
  }
  return months;
}

class BudgetPlanTest : public AppTest {
 protected:
  // The raw text of a setting, so a test sees what is really kept. A key without a value reads as
  // "(none)", which no plan text can equal.
  std::string stored(std::string_view key) {
    return fin_db::settings::get(app.db(), key).value().value_or("(none)");
  }
  // For grids that must succeed: a refusal is recorded with its error text, and an empty grid is
  // returned in place of a throw. Refusals are tested on app.budget_grid itself.
  BudgetGrid grid(std::string_view from, std::string_view grain, std::uint64_t count) {
    auto got = app.budget_grid(from, grain, count, std::nullopt);
    EXPECT_TRUE(got.has_value()) << got.error();
    return got.value_or(BudgetGrid{});
  }
  // The reference points into the grid passed in, so that grid must be a named object that
  // outlives the use, not a temporary.
  static const BudgetGridRow& row(const BudgetGrid& grid, std::string_view category) {
    for (const auto& r : grid.rows) {
      if (r.category == category) return r;
    }
    ADD_FAILURE() << "no row " << category;
    // Static because a reference is returned: the fallback must still exist after the call.
    static const BudgetGridRow none;
    return none;
  }
};

TEST_F(BudgetPlanTest, SetMonthsAndIncome) {
  // The category loses its blanks, and "2026-1" and " 2026-02 " become "2026-01" and "2026-02", so
  // the next call with plain "Rent" adds to the same entry.
  ASSERT_TRUE(app.set_budget_months(" Rent ", {"2026-1", " 2026-02 "}, 90'000, std::nullopt));
  // For a month, 0 is an amount and stays in the text; clearing takes std::nullopt, as further
  // down. For an income, 0 is the removal, which is why Bonus is gone.
  ASSERT_TRUE(app.set_budget_months("Rent", {"2026-03"}, 0, std::nullopt));
  ASSERT_TRUE(app.set_planned_income("Salary", 300'000, std::nullopt));
  ASSERT_TRUE(app.set_planned_income("Bonus", 1, std::nullopt));
  ASSERT_TRUE(app.set_planned_income("Bonus", 0, std::nullopt));
  EXPECT_EQ(stored("budget.plan"),
            R"({"months":{"Rent":{"2026-01":90000,"2026-02":90000,"2026-03":0}},)"
            R"("income":{"Salary":300000}})");

  // Every refusal leaves the stored plan as it was, a bad month among good ones included.
  const std::string before = stored("budget.plan");
  // The calls run in order while this array is built, so the text to compare with has to be taken
  // above it.
  const struct {
    std::expected<void, std::string> got;
    std::string error;
  } refusals[] = {
      {app.set_budget_months("\t", {"2026-04"}, 1, std::nullopt), "Choose a category."},
      {app.set_budget_months("Rent", {"2026-04"}, -1, std::nullopt),
       "A planned amount can't be negative."},
      {app.set_budget_months("Rent", months_from(2026, 1, 121), 1, std::nullopt),
       "Too many months at once."},
      {app.set_budget_months("Rent", {"2026-04", "2026-13", "2026-05"}, 1, std::nullopt),
       "Not a month: 2026-13"},
      {app.set_budget_months("Rent", {"2026-04"}, 1, "shop"), "Unknown side shop."},
      {app.set_planned_income("", 1, std::nullopt), "Choose a category."},
      {app.set_planned_income("Salary", -1, std::nullopt), "Planned income can't be negative."},
  };
  for (const auto& r : refusals) EXPECT_EQ(r.got.error(), r.error);
  EXPECT_EQ(stored("budget.plan"), before);

  // 120 months pass; clearing every month of a category removes it.
  ASSERT_TRUE(app.set_budget_months("Car", months_from(2026, 1, 120), 5, std::nullopt));
  EXPECT_EQ(app.load_budget_plan(std::nullopt).value().months.at("Car").size(), 120u);
  ASSERT_TRUE(app.set_budget_months("Car", months_from(2026, 1, 120), std::nullopt, std::nullopt));
  // March has to be named too: its 0 is an entry and would keep Rent in the plan.
  ASSERT_TRUE(
      app.set_budget_months("Rent", {"2026-01", "2026-02", "2026-03"}, std::nullopt, std::nullopt));
  EXPECT_EQ(stored("budget.plan"), R"({"months":{},"income":{"Salary":300000}})");
}

TEST_F(BudgetPlanTest, StoredPlanPerSideAndDamage) {
  // Business off: the business side plans into the personal plan.
  ASSERT_TRUE(app.set_planned_income("Sales", 10, "business"));
  EXPECT_EQ(stored("budget.plan"), R"({"months":{},"income":{"Sales":10}})");
  ASSERT_TRUE(app.set_business_enabled(true));
  // The side is matched whatever its case. With business on it has a plan under its own key, so
  // the 10 in the personal plan stays.
  ASSERT_TRUE(app.set_planned_income("Sales", 20, "Business"));
  EXPECT_EQ(stored("budget.plan.business"), R"({"months":{},"income":{"Sales":20}})");
  // "all" reads the personal plan: 10, not the business side's 20 or the sum 30.
  EXPECT_EQ(app.load_budget_plan("all").value().income.at("Sales"), 10);

  // Either key may be missing; a value that is no plan, or no JSON at all, blocks the side.
  put_setting("budget.plan", R"({"income":{"Salary":500000}})");
  EXPECT_TRUE(app.load_budget_plan(std::nullopt).value().months.empty());
  put_setting("budget.plan", R"({"months":{"Rent":5}})");
  const std::string damaged = app.load_budget_plan(std::nullopt).error();
  EXPECT_TRUE(damaged.starts_with("the saved budget plan is unreadable: invalid type: integer `5`"))
      << damaged;
  // An edit loads the plan first and passes on the same error, so the damaged text isn't replaced
  // by a fresh plan holding just this edit.
  EXPECT_EQ(app.set_budget_months("Rent", {"2026-01"}, 1, std::nullopt).error(), damaged);
  EXPECT_EQ(app.budget_grid("2026-03", "month", 1, std::nullopt).error(), damaged);
  EXPECT_EQ(stored("budget.plan"), R"({"months":{"Rent":5}})");
  put_setting("budget.plan", "{");
  const std::string broken = app.set_planned_income("Salary", 1, std::nullopt).error();
  // A lone brace fails as JSON, before it is read as a plan, so the message comes without that
  // prefix.
  EXPECT_FALSE(broken.starts_with("the saved budget plan")) << broken;
  EXPECT_EQ(stored("budget.plan"), "{");
}

TEST_F(BudgetPlanTest, AnActivePlanKeepsItsOwnVersion) {
  put_setting("scenarios", R"([{"id":1,"name":"Lean","changes":[],"descriptions":[]}])");
  put_setting("plans.active", "1");
  ASSERT_EQ(app.active_plan().value(), 1u);
  ASSERT_TRUE(app.set_planned_income("Salary", 300'000, std::nullopt));
  // The edit goes into the saved plan's differences: the base key stays unwritten, yet loading
  // through the active plan shows the new income.
  EXPECT_EQ(stored("budget.plan"), "(none)");
  EXPECT_EQ(app.load_budget_plan(std::nullopt).value().income.at("Salary"), 300'000);
  const auto plans = app.list_scenarios().value();
  ASSERT_EQ(plans.size(), 1u);
  EXPECT_TRUE(plans[0].diffs.contains("budget.plan"));
  EXPECT_EQ(plans[0].updated, "2026-03-15");

  // An edit of the base shows through where the plan changed nothing.
  put_setting("budget.plan", R"({"months":{"Rent":{"2026-04":1}},"income":{"Salary":1}})");
  // The base with the plan's differences laid over it: the plan changed Salary, so its 300000
  // hides the base's 1, while Rent comes from the base.
  const BudgetPlan seen = app.load_budget_plan(std::nullopt).value();
  EXPECT_EQ(seen.income.at("Salary"), 300'000);
  EXPECT_EQ(seen.months.at("Rent").at("2026-04"), 1);

  // A plan id that no saved plan has is the base plan.
  put_setting("plans.active", "7");
  EXPECT_FALSE(app.active_plan().value().has_value());
  EXPECT_EQ(app.load_budget_plan(std::nullopt).value().income.at("Salary"), 1);
  // Loading falls back to the base for id 7, but naming that id outright is an error.
  EXPECT_EQ(app.setting_in_plan("budget.plan", 7).error(), "That plan no longer exists.");
  EXPECT_EQ(app.save_setting_in_plan(1, "user_rules", fin_json::Value::array()).error(),
            "That setting is the same in every plan.");
}

TEST_F(BudgetPlanTest, WindowAndStartChecks) {
  // Years count as 12 months against the limit of 120, so 11 years (132 months) are too many and
  // 10 just fit. The last case shows that the date error quotes the text untrimmed, hence its two
  // blanks.
  const struct {
    std::string_view from;
    std::string_view grain;
    std::uint64_t count;
    std::string error;
  } refusals[] = {
      {"2026-03", "week", 1, "The budget shows months or years, not week."},
      {"2026-03", "month", 0, "Show between 1 and 120 months."},
      {"2026-03", "month", 121, "Show between 1 and 120 months."},
      {"2026-03", "year", 11, "Show between 1 and 120 months."},
      {"2026", "year", UINT64_MAX, "Show between 1 and 120 months."},
      {"20x6", "year", 1, "Not a year: 20x6."},
      {"2026-13", "month", 1, "Not a month: 2026-13"},
      {" 2026-3-1x", "month", 1, "not a date:  2026-3-1x"},
  };
  for (const auto& r : refusals) {
    EXPECT_EQ(app.budget_grid(r.from, r.grain, r.count, std::nullopt).error(), r.error);
  }

  const BudgetGrid years = grid("2026-03", "year", 10);
  EXPECT_EQ(years.periods.size(), 10u);
  EXPECT_EQ(years.periods.front(), "2026");
  EXPECT_EQ(years.periods.back(), "2035");
  EXPECT_EQ(years.current, 0);
  // A sign counts as part of the year: "+202" is the year 202, and "-202" starts in January of the
  // year -202.
  EXPECT_EQ(grid("+202", "year", 1).periods, std::vector<std::string>{"202"});
  EXPECT_EQ(grid("-202", "month", 1).periods, std::vector<std::string>{"-0202-01"});
  // Blanks and the day of the month are dropped. 119 months after 2026-02 is 2036-01, and March
  // 2026, the current month here, is column 1.
  const BudgetGrid months = grid(" 2026-02-20 ", "month", 120);
  EXPECT_EQ(months.periods[0], "2026-02");
  EXPECT_EQ(months.periods[119], "2036-01");
  EXPECT_EQ(months.current, 1);
  EXPECT_EQ(grid("2030-01-01", "month", 1).current, -1);
}

TEST_F(BudgetPlanTest, GridWithoutLines) {
  ASSERT_TRUE(app.set_budget("Misc", 1'000, std::nullopt));
  ASSERT_TRUE(app.set_budget("*", 9'000, std::nullopt));
  ASSERT_TRUE(app.set_budget_months("Trips", {"2026-04"}, 50'000, std::nullopt));
  const BudgetGrid g = grid("2026-03", "month", 2);
  // Trips has a row without a budget or lines because one shown month plans it, and that one cell
  // makes the row budgeted. The overall budget "*" gets no row, and a missing due day is written
  // as null.
  EXPECT_EQ(fin_json::json_to_text(g),
            R"({"grain":"month","periods":["2026-03","2026-04"],"current":0,"rows":[)"
            R"({"category":"Misc","group":"flexible","dueDay":null,"budgeted":true,"cells":[)"
            R"({"actualCents":0,"plannedCents":1000,"source":"budget"},)"
            R"({"actualCents":0,"plannedCents":1000,"source":"budget"}]},)"
            R"({"category":"Trips","group":"flexible","dueDay":null,"budgeted":true,"cells":[)"
            R"({"actualCents":0,"plannedCents":0,"source":""},)"
            R"({"actualCents":0,"plannedCents":50000,"source":"set"}]}]})");
}

TEST_F(BudgetPlanTest, GridOverBudgetsPlanAndBooks) {
  const auto account = add_account("Checking");
  for (const char* month : {"2025-12", "2026-01", "2026-02", "2026-03"}) {
    add_line(account, std::string(month) + "-03", -120'000, "LANDLORD", "Rent");
  }
  for (const char* month : {"2025-12", "2026-01", "2026-02"}) {
    add_line(account, std::string(month) + "-20", -5'000, "PHONECO", "Phone");
    add_line(account, std::string(month) + "-20", -6'000, "NETCO", "Internet");
    add_line(account, std::string(month) + "-25", 300'000, "ACME PAYROLL", "Salary");
  }
  add_line(account, "2026-02-10", 5'000, "AUNT MAY", "Gifts");
  add_line(account, "2026-03-02", -2'000, "GIFT SHOP", "Gifts");
  add_line(account, "2026-03-05", -800, "CAFE", "Coffee");
  ASSERT_TRUE(app.set_budget("Rent", 120'000, std::nullopt));
  ASSERT_TRUE(app.set_budget("Water", 4'000, std::nullopt));
  ASSERT_TRUE(app.set_budget("*", 500'000, std::nullopt));
  ASSERT_TRUE(app.set_budget_kind("Water", "fixed"));
  // A month set to 0 plans nothing that month, over the monthly budget.
  ASSERT_TRUE(app.set_budget_months("Rent", {"2026-04", "2026-05"}, 0, std::nullopt));
  // Clearing May brings the monthly budget back there, while April keeps its 0 as "set".
  ASSERT_TRUE(app.set_budget_months("Rent", {"2026-05"}, std::nullopt, std::nullopt));

  const BudgetGrid g = grid("2026-02", "month", 4);
  EXPECT_EQ(g.current, 1);
  std::vector<std::string> order;
  for (const auto& r : g.rows) order.push_back(r.category + " " + r.group);
  // Income first; fixed by due day (3, 20, 20 by name, then none); Gifts, with money in and no
  // budget, only as income; Coffee, once in this month only, non-monthly.
  EXPECT_EQ(order, (std::vector<std::string>{"Salary income", "Gifts income", "Rent fixed",
                                             "Internet fixed", "Phone fixed", "Water fixed",
                                             "Coffee nonMonthly"}));
  using Cells = std::vector<BudgetCell>;
  EXPECT_EQ(row(g, "Salary").due_day, 25u);
  EXPECT_EQ(row(g, "Salary").cells, (Cells{{300'000, 300'000, "recurring"},
                                           {0, 300'000, "recurring"},
                                           {0, 300'000, "recurring"},
                                           {0, 300'000, "recurring"}}));
  EXPECT_EQ(row(g, "Rent").due_day, 3u);
  // Rent repeats monthly just as Salary does, yet its source is "budget": a monthly budget goes
  // before the recurring estimate.
  EXPECT_EQ(row(g, "Rent").cells, (Cells{{120'000, 120'000, "budget"},
                                         {120'000, 120'000, "budget"},
                                         {0, 0, "set"},
                                         {0, 120'000, "budget"}}));
  EXPECT_EQ(row(g, "Phone").cells[1], (BudgetCell{0, 5'000, "recurring"}));
  EXPECT_FALSE(row(g, "Water").due_day.has_value());
  EXPECT_EQ(row(g, "Gifts").cells[0], (BudgetCell{5'000, 0, ""}));
  EXPECT_FALSE(row(g, "Gifts").budgeted);
  EXPECT_EQ(row(g, "Coffee").cells[1], (BudgetCell{800, 0, ""}));
  EXPECT_FALSE(row(g, "Coffee").budgeted);

  // A year column adds its months up, and says "mixed" when they were planned differently.
  const BudgetGrid year = grid("2026-03", "year", 1);
  // Spent: January to March, 3 * 120000, as the December 2025 line is outside the year. Planned:
  // twelve months less April, whose 0 is "set" while the others are "budget", hence "mixed".
  EXPECT_EQ(row(year, "Rent").cells[0], (BudgetCell{360'000, 11 * 120'000, "mixed"}));
  EXPECT_EQ(row(year, "Salary").cells[0], (BudgetCell{600'000, 12 * 300'000, "recurring"}));

  // A window wholly in the future has no actual amounts.
  const BudgetGrid later = grid("2027-01", "month", 2);
  EXPECT_EQ(later.current, -1);
  for (const auto& r : later.rows) {
    for (const auto& cell : r.cells) EXPECT_EQ(cell.actual_cents, 0) << r.category;
  }
}

// G comes first as income despite day 31, and B last as non-monthly despite day 1. Among the fixed
// rows D with day 28 precedes A and C, which have none and go by name. E with day 99 ties with F,
// which has no day, so the name decides there too.
TEST(BudgetGridRows, SortByGroupDueDayAndName) {
  std::vector<BudgetGridRow> rows = {
      {"B", "nonMonthly", 1, false, {}},       {"C", "fixed", std::nullopt, false, {}},
      {"A", "fixed", std::nullopt, false, {}}, {"D", "fixed", 28, false, {}},
      {"E", "flexible", 99, false, {}},        {"F", "flexible", std::nullopt, false, {}},
      {"G", "income", 31, false, {}},
  };
  sort_budget_grid_rows(rows);
  std::string order;
  for (const auto& r : rows) order += r.category;
  EXPECT_EQ(order, "GDACEFB");
}

}  // namespace
}  // namespace fin_app
