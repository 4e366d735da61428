// The dashboard's insight notes: which month they speak of, and each kind of sentence.

#include "fin_app/home/insights.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "fin_app/app_test_support.h"
#include "fin_app/budgets/budgets.h"

namespace fin_app {
namespace {

using fin_core::Cents;
using test_support::AppTest;

fin_core::Day day(std::string_view text) {
  return fin_core::parse_day(text).value();
}

class InsightsTest : public AppTest {
 protected:
  void SetUp() override {
    today("2026-04-10");
    checking = add_account("Checking");
  }
  void today(std::string_view on) {
    app.set_clock([d = day(on)] { return d; });
  }
  std::vector<std::string> texts(std::string_view kind) {
    std::vector<std::string> found;
    auto notes = app.insights();
    if (!notes) return {"error: " + notes.error()};
    for (auto& note : *notes) {
      if (note.kind == kind) found.push_back(std::move(note.text));
    }
    return found;
  }
  std::int64_t checking = 0;
};

TEST_F(InsightsTest, TheMonthSpokenOf) {
  EXPECT_EQ(app.insights().value(), std::vector<InsightNote>{});

  // Only the new month has lines: the notes speak of it, even on its first day.
  today("2026-04-01");
  add_line(checking, "2026-04-01", -2000, "CAFE", "Dining");
  EXPECT_EQ(texts("savings"),
            std::vector<std::string>{"No income was recorded in April; spending was $20."});

  // A month before with only a transfer and a hidden line has no activity either.
  add_line(checking, "2026-03-03", -90'000, "TO SAVINGS", "Transfer");
  const auto hidden = add_line(checking, "2026-03-04", -1000, "SECRET");
  ASSERT_TRUE(app.set_hidden(hidden, true).has_value());
  EXPECT_EQ(texts("savings"),
            std::vector<std::string>{"No income was recorded in April; spending was $20."});

  // With a counted line in the month before, that month is spoken of, late in this one too.
  add_line(checking, "2026-03-20", 100'000, "PAYROLL", "Salary");
  for (std::string_view on : {"2026-04-01", "2026-04-30"}) {
    today(on);
    EXPECT_EQ(texts("savings"),
              std::vector<std::string>{"In March you kept $1,000 of the $1,000 that came in "
                                       "(100%)."})
        << on;
  }
}

TEST(InsightsSavingsTest, Sentences) {
  struct Case {
    Cents income;
    Cents spending;
    std::string text;
  };
  const std::vector<Case> cases = {
      {500'000, 380'000, "In March you kept $1,200 of the $5,000 that came in (24%)."},
      {300'000, 299'999, "In March you kept $0 of the $3,000 that came in (0%)."},
      {0, 12'399, "No income was recorded in March; spending was $123."},
      {100'000, 150'099, "In March you spent $500 more than came in."},
  };
  for (const auto& c : cases) {
    App app = test_support::app_over(test_support::prepared_db(), day("2026-04-10"));
    const auto account = test_support::add_account(app, "Checking");
    if (c.income != 0) test_support::add_line(app, account, "2026-03-01", c.income, "PAY", "Pay");
    test_support::add_line(app, account, "2026-03-02", -c.spending, "SHOP", "Shopping");
    // With no budgets, no line left uncategorised and no category up, the savings note is all.
    EXPECT_EQ(app.insights().value(), (std::vector<InsightNote>{{"savings", c.text}}));
  }
}

TEST_F(InsightsTest, CategoryUp) {
  const auto both_months = [&](std::string category, Cents before, Cents now) {
    add_line(checking, "2026-02-10", -before, "SHOP " + category, category);
    add_line(checking, "2026-03-10", -now, "SHOP " + category, category);
  };
  both_months("Dining", 25'000, 45'000);
  both_months("Coffee", 30'000, 34'999);                       // less than $50 more
  both_months("Rent", 400'000, 499'000);                       // less than a quarter more
  add_line(checking, "2026-03-11", -90'000, "NEW", "Travel");  // not there the month before
  EXPECT_EQ(texts("category_up"),
            std::vector<std::string>{"Dining was $450 in March, up $200 from February's $250."});

  // Equal rises: the name that sorts first.
  both_months("Art", 5'000, 25'000);
  EXPECT_EQ(texts("category_up"),
            std::vector<std::string>{"Art was $250 in March, up $200 from February's $50."});
}

TEST_F(InsightsTest, OverspentAndUncategorised) {
  add_line(checking, "2026-03-05", -52'050, "GROCER", "Groceries");
  add_line(checking, "2026-03-06", -1000, "CAFE", "Dining");
  ASSERT_TRUE(app.set_budget("Groceries", 40'000, std::nullopt).has_value());
  ASSERT_TRUE(app.set_budget("Dining", 5'000, std::nullopt).has_value());
  ASSERT_TRUE(app.set_budget("*", 1'000, std::nullopt).has_value());  // over, but never a note
  EXPECT_EQ(texts("overspent"),
            std::vector<std::string>{"Groceries went $120 over its $400 budget in March."});
  EXPECT_EQ(texts("needs_category"), std::vector<std::string>{});

  add_line(checking, "2026-03-07", -100, "MYSTERY");
  add_line(checking, "2026-04-02", -100, "NOT THIS MONTH");
  EXPECT_EQ(texts("needs_category"),
            std::vector<std::string>{"1 transaction in March still needs a category."});
  add_line(checking, "2026-03-08", -100, "MYSTERY");
  add_line(checking, "2026-03-31", 100, "REFUND?");
  EXPECT_EQ(texts("needs_category"),
            std::vector<std::string>{"3 transactions in March still need a category."});

  // The kinds come in their fixed order.
  std::vector<std::string> kinds;
  const auto notes = app.insights().value();
  for (const auto& note : notes) kinds.push_back(note.kind);
  EXPECT_EQ(kinds, (std::vector<std::string>{"savings", "overspent", "needs_category"}));
}

TEST(InsightsStepsTest, OrdersAndJson) {
  std::vector<RisingCategory> rising = {
      {"Toys", 30'000, 10'000}, {"Books", 30'000, 10'000}, {"Rent", 200'000, 100'000}};
  order_rising_categories(rising);
  EXPECT_EQ(rising,
            (std::vector<RisingCategory>{
                {"Rent", 200'000, 100'000}, {"Books", 30'000, 10'000}, {"Toys", 30'000, 10'000}}));

  // By magnitude, equal ones in the totals' order; the smallest total has a magnitude too.
  const std::vector<fin_db::ledger::CategoryAmount> totals = {
      {"B", 500}, {"A", -700}, {"C", -500}, {"Min", std::numeric_limits<Cents>::min()}};
  EXPECT_EQ(order_category_totals_by_size(totals),
            (std::vector<CategorySize>{
                {"Min", 9'223'372'036'854'775'808ULL}, {"A", 700}, {"B", 500}, {"C", 500}}));

  EXPECT_EQ(fin_json::json_to_text(std::vector<InsightNote>{{"savings", "Kept."}}),
            R"([{"kind":"savings","text":"Kept."}])");
  EXPECT_EQ(fin_json::json_to_text(fin_json::json_to_value(InsightNote{"overspent", "Over."})),
            R"({"kind":"overspent","text":"Over."})");
}

}  // namespace
}  // namespace fin_app
