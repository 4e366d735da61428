// Debt terms kept by debt name and the three payoff plans over the debts of the balance sheet.

#include "fin_app/plan/debts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "fin_app/books/accounts.h"
#include "fin_app/app_test_support.h"
#include "fin_db/settings.h"

namespace fin_app {
namespace {

using test_support::AppTest;

class DebtsTest : public AppTest {
 protected:
  std::int64_t debt(std::string name, fin_core::Cents owed, std::int64_t apr, fin_core::Cents min,
                    std::optional<std::int64_t> term = std::nullopt) {
    auto id = app.add_debt({std::move(name), "Credit card", owed, apr, min, term});
    EXPECT_TRUE(id.has_value()) << id.error();
    return id.value_or(0);
  }
  std::string stored_terms() {
    return fin_db::settings::get(app.db(), "debt_terms").value().value_or("<absent>");
  }
};

TEST_F(DebtsTest, SetDebtTermsChecksInOrderAndKeepsTheTerm) {
  debt("Visa", 100'000, 1999, 2'500, 24);
  debt("Amex", 50'000, 1500, 1'000);
  const std::string before = stored_terms();
  ASSERT_EQ(before, R"({"Amex":{"aprBp":1500,"minCents":1000},)"
                    R"("Visa":{"aprBp":1999,"minCents":2500,"termMonths":24}})");

  const std::string rate = "The interest rate must be between 0% and 100%.";
  const std::string minimum = "The minimum payment must be zero or more.";
  const struct {
    const char* name;
    std::int64_t apr;
    std::int64_t min;
    std::string error;  // empty: accepted
  } cases[] = {
      {"Visa", -1, 0, rate},
      {"Visa", 10'001, 0, rate},
      {"Visa", -1, -1, rate},  // the rate is looked at first
      {"Visa", 0, -1, minimum},
      {"Visa", 0, 1'000'000'001, minimum},
      {"visa", 0, 0, "visa isn't one of the debts Vantry knows about."},
      {"Visa ", 0, 0, "Visa  isn't one of the debts Vantry knows about."},
  };
  for (const auto& c : cases) {
    const auto set = app.set_debt_terms(c.name, c.apr, c.min);
    ASSERT_FALSE(set.has_value()) << c.name << " " << c.apr << " " << c.min;
    EXPECT_EQ(set.error(), c.error);
    EXPECT_EQ(stored_terms(), before);
  }

  // The ends of both ranges; set twice, one entry, and the term stored with the debt stays.
  ASSERT_TRUE(app.set_debt_terms("Visa", 10'000, 1'000'000'000).has_value());
  ASSERT_TRUE(app.set_debt_terms("Visa", 2499, 0).has_value());
  EXPECT_EQ(stored_terms(), R"({"Amex":{"aprBp":1500,"minCents":1000},)"
                            R"("Visa":{"aprBp":2499,"minCents":0,"termMonths":24}})");
}

TEST_F(DebtsTest, DebtPlanRowsAndPlans) {
  const auto visa = debt("Visa", 100'000, 2400, 5'000, 36);
  debt("Car", 400'000, 600, 20'000);
  const auto rows = app.debt_plan(10'000);
  ASSERT_TRUE(rows.has_value()) << rows.error();
  // In the balance sheet's order, largest first.
  const std::vector<DebtRow> want = {{"Car", 400'000, 600, 20'000, std::nullopt, true},
                                     {"Visa", 100'000, 2400, 5'000, 36, true}};
  EXPECT_EQ(rows->debts, want);
  EXPECT_EQ(rows->extra_cents, 10'000);
  ASSERT_TRUE(rows->avalanche && rows->snowball && rows->minimums_only);
  // Minimums only is worked out without the extra amount, whatever was asked.
  const auto none = app.debt_plan(0).value();
  EXPECT_EQ(rows->minimums_only->months, none.avalanche->months);
  EXPECT_EQ(rows->minimums_only->total_interest_cents, none.avalanche->total_interest_cents);
  EXPECT_LT(rows->avalanche->months, rows->minimums_only->months);
  // The highest rate first, and the smallest balance first: both Visa here.
  EXPECT_EQ(rows->avalanche->order.front().name, "Visa");
  EXPECT_EQ(rows->snowball->order.front().name, "Visa");
  EXPECT_EQ(fin_json::json_to_text(rows->debts[0]),
            R"({"name":"Car","balanceCents":400000,"aprBp":600,"minCents":20000,)"
            R"("termMonths":null,"hasTerms":true})");

  EXPECT_EQ(app.debt_plan(-1).error(), "The extra payment can't be negative.");

  // A debt gone from the books keeps its terms but leaves the rows and the plans.
  ASSERT_TRUE(app.db().execute("UPDATE account SET closed=1 WHERE id=?1", {visa}).has_value());
  const auto after = app.debt_plan(0).value();
  ASSERT_EQ(after.debts.size(), 1u);
  EXPECT_EQ(after.debts[0].name, "Car");
  EXPECT_EQ(after.avalanche->order.size(), 1u);
  EXPECT_NE(stored_terms().find("\"Visa\""), std::string::npos);
}

TEST_F(DebtsTest, DebtsWithoutTermsAndUnreadableOrRefusedTerms) {
  debt("Visa", 100'000, 2400, 5'000);
  debt("Car", 400'000, 600, 20'000);
  // Terms stored under another letter case belong to no debt.
  put_setting("debt_terms", R"({"visa":{"aprBp":2400,"minCents":5000}})");
  const auto plans = app.debt_plan(500).value();
  EXPECT_EQ(plans.debts, (std::vector<DebtRow>{{"Car", 400'000, 0, 0, std::nullopt, false},
                                               {"Visa", 100'000, 0, 0, std::nullopt, false}}));
  EXPECT_EQ(fin_json::json_to_text(plans).substr(fin_json::json_to_text(plans).find("\"extra")),
            R"("extraCents":500,"avalanche":null,"snowball":null,"minimumsOnly":null})");

  put_setting("debt_terms", "[1]");
  for (const auto& error : {app.debt_plan(0).error(), app.set_debt_terms("Visa", 1, 1).error()}) {
    EXPECT_EQ(error.rfind("saved debt terms are unreadable: ", 0), 0u) << error;
  }
  EXPECT_EQ(fin_db::settings::get(app.db(), "debt_terms").value(), "[1]");

  // Terms edited by hand below zero make the planner refuse the whole comparison.
  put_setting("debt_terms", R"({"Car":{"aprBp":600,"minCents":-1}})");
  EXPECT_EQ(app.debt_plan(0).error(), "Car has a negative balance, rate or minimum payment.");
}

}  // namespace
}  // namespace fin_app
