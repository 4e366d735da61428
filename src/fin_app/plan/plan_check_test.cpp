/*
 * Tests the plan check in two ways: through a whole App with its own database, and through the
 * free functions of plan_check by themselves. The App tests save a household, keep its assumed
 * values, add account lines where the books matter, then compare finding keys, labels and exact
 * sentences. Most start from complete(), which yields no finding, so whatever appears comes from
 * the one thing a test changed. The expected lists are ordered, so a change in the order of
 * findings fails them too.
 */
#include "fin_app/plan/plan_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_app/household/household.h"
#include "fin_app/plan/plan_check_json.h"
#include "fin_app/plan/refine.h"
#include "fin_json/record.h"

namespace fin_app {
namespace {

using namespace test_support;

std::vector<std::string> keys(const PlanCheck& check) {
  std::vector<std::string> out;
  for (const PlanGap& gap : check.gaps) out.push_back(gap.key);
  return out;
}

// The default retirement age of 65 suits tests about other fields. Names and dates are taken as
// given, blank or malformed ones included, since some tests depend on them.
PersonRow person(std::string name, std::string birth, std::int64_t ss, std::int32_t retire = 65) {
  PersonRow row;
  row.name = std::move(name);
  row.birth_date = std::move(birth);
  row.ss_annual_cents = ss;
  row.retire_age = retire;
  return row;
}

// Today is the fixed test day in 2026.
class PlanCheckTest : public AppTest {
 protected:
  // The example household made complete: health on, every assumed value kept.
  Household complete() {
    Household h = Household::example();
    h.health = true;
    return h;
  }
  void save(const Household& h) {
    const auto saved = app.write_household(h);
    // ASSERT leaves just this helper, not the test that called it, so a failed save is reported
    // and the test runs on.
    ASSERT_TRUE(saved) << saved.error();
  }
  PlanCheck check() {
    auto result = app.plan_check();
    // ASSERT needs a function that returns void, so a failure here is recorded with EXPECT and an
    // empty PlanCheck is returned. Its complete flag is false, so it can't pass for a finished
    // plan.
    EXPECT_TRUE(result) << result.error();
    return result.value_or(PlanCheck{});
  }
  // The tests call this after each save(), so the values just written are the ones kept.
  void keep_all() { ASSERT_TRUE(app.keep_all_assumptions()); }
};

TEST_F(PlanCheckTest, ExampleHouseholdOnAnEmptyDatabase) {
  // Nothing has been saved, so the check falls back on the example figures. Those have income and
  // Social Security but no healthcare costs, which gives two findings and two labels.
  const PlanCheck c = check();
  EXPECT_EQ(keys(c), (std::vector<std::string>{"household", "health"}));
  EXPECT_EQ(c.looks_good, (std::vector<std::string>{"Income", "Social Security"}));
  EXPECT_FALSE(c.complete);
  EXPECT_EQ(c.summary,
            "Not yet: 2 things to look at. Start with your household, healthcare costs.");
  // "field" is left out of a finding without one, and written where there is one.
  EXPECT_EQ(fin_json::json_to_text(c.gaps.front()),
            R"({"key":"household","title":"Your household","detail":"The plan still uses example )"
            R"(figures. Enter who's in your household, your income, savings and spending.",)"
            R"("page":"Retirement","field":"People","weight":"high"})");
}

TEST_F(PlanCheckTest, CompleteSavedHousehold) {
  save(complete());
  keep_all();
  const PlanCheck c = check();
  EXPECT_TRUE(c.complete);
  EXPECT_TRUE(c.gaps.empty());
  // With no accounts or statements there is nothing to compare, so the labels about matching
  // savings and spending are absent, yet the plan still counts as complete.
  EXPECT_EQ(c.looks_good, (std::vector<std::string>{"Your household is saved", "Income",
                                                    "Social Security", "Healthcare costs"}));
  EXPECT_EQ(c.summary,
            "Your plan looks complete: everything Vantry checks is filled in and matches your "
            "books.");
}

TEST_F(PlanCheckTest, SavingsAgainstAccountsAtTheQuarterLine) {
  const auto bank = add_account("Savings", "savings");
  add_line(bank, "2026-01-02", 8'000'000, "Opening");  // accounts hold $80,000
  struct Case {
    std::int64_t savings;
    bool finding;
  };
  // A quarter of the $80,000 in the accounts is $20,000. A plan of $100,000 is off by exactly that
  // and passes; $100,001 is one dollar over the line and becomes a finding.
  for (const Case& c : {Case{10'000'000, false}, Case{10'000'100, true}}) {
    Household h = complete();
    h.cash_cents = c.savings;
    // With the other balances at zero, cash is the whole of the savings. At about $100,000 it
    // stays below two years of the example's $90,000 spending, so no idle cash finding gets in the
    // way.
    h.taxable_cents = h.traditional_cents = h.roth_cents = 0;
    save(h);
    keep_all();
    const PlanCheck result = check();
    const bool has =
        std::ranges::find(result.gaps, "savings_match", &PlanGap::key) != result.gaps.end();
    EXPECT_EQ(has, c.finding) << c.savings;
    const bool good = std::ranges::find(result.looks_good, "Savings match your accounts") !=
                      result.looks_good.end();
    EXPECT_EQ(good, !c.finding) << c.savings;
    if (has) {
      EXPECT_EQ(result.gaps.front().detail,
                "The plan counts $100,001 saved; your accounts in Vantry hold $80,000.");
    }
  }
}

TEST_F(PlanCheckTest, SpendingNeedsThreeMonthsOfStatements) {
  const auto bank = add_account("Checking");
  add_line(bank, "2026-01-05", -100'000, "Grocer", "Groceries");
  add_line(bank, "2026-02-05", -100'000, "Grocer", "Groceries");
  save(complete());
  keep_all();
  PlanCheck c = check();  // two months: neither a finding nor a label
  EXPECT_TRUE(c.complete);
  EXPECT_EQ(std::ranges::count(c.looks_good, "Spending matches your books"), 0);
  // December completes three months together with January and February. Their $3,000 is scaled to
  // a year by four, giving the $12,000 in the text.
  add_line(bank, "2025-12-05", -100'000, "Grocer", "Groceries");
  c = check();  // three months of $1,000: $12,000 a year against $90,000
  ASSERT_EQ(keys(c), (std::vector<std::string>{"spending_match"}));
  EXPECT_EQ(c.gaps[0].detail,
            "The plan spends $90,000 a year; your last 3 months of statements come to $12,000 a "
            "year.");
  EXPECT_EQ(c.summary, "Not yet: 1 thing to look at. Start with spending differs from your books.");
}

TEST_F(PlanCheckTest, IdleCashPensionAndPeopleWithoutSocialSecurity) {
  Household h = complete();
  h.cash_cents = 2 * h.spending_cents;
  save(h);
  keep_all();
  EXPECT_TRUE(check().complete);  // exactly twice is not idle
  // One cent past twice the spending is enough for the finding, while the text still shows the
  // rounded $180,000.
  h.cash_cents += 1;
  h.streams.front().kind = "pension";  // a pension is no pay, and someone still works
  // Ann's name must come out trimmed and the blank one as "you". The third person turns 70 in 2026
  // by birth year, so the missing amount is not held against them.
  h.people = {person("  Ann ", "1980-01-01", 0), person(" ", "1981-01-01", 0),
              person("Old", "1956-01-01", 0, 75)};
  save(h);
  keep_all();
  const PlanCheck c = check();
  ASSERT_EQ(keys(c), (std::vector<std::string>{"income", "social_security", "idle_cash"}));
  EXPECT_EQ(c.gaps[1].detail,
            "No Social Security for Ann and you. Your SSA statement (ssa.gov) on the Documents "
            "page gives the real figure.");
  EXPECT_EQ(c.gaps[1].page, "Documents");
  EXPECT_FALSE(c.gaps[1].field);
  EXPECT_EQ(c.gaps[2].detail,
            "The plan holds $180,000 in cash, more than two years of spending. Cash often earns "
            "less than prices rise; decide what it's for.");
  EXPECT_EQ(std::ranges::count(c.looks_good, "Income"), 0);
}

TEST_F(PlanCheckTest, MortgageFromTheBooks) {
  const auto bank = add_account("Checking");
  add_line(bank, "2026-02-01", -150'000, "FIRST MORTGAGE CO");  // payee, any case
  add_line(bank, "2026-02-02", -50'050, "Bank", "MORTGAGE");    // category, any case
  add_line(bank, "2025-03-14", -90'000, "mortgage");            // 366 days back: outside
  add_line(bank, "2026-02-10", 70'000, "Mortgage refund");      // money in
  const auto hidden = add_line(bank, "2026-02-11", -11'000, "Mortgage");
  ASSERT_TRUE(fin_db::ledger::set_hidden(app.db(), hidden, true));
  const auto netted = add_line(bank, "2026-02-12", -13'000, "Mortgage");
  ASSERT_TRUE(fin_db::ledger::set_netted(app.db(), {netted}, true));
  // The first two lines count: 150'000 + 50'050 = 200'050 cents. The amounts differ, so a wrongly
  // included line shows in the total, and an error result would fail the comparison as well.
  EXPECT_EQ(plan_check::mortgage_paid_last_year(app), 200'050);

  Household h = complete();
  save(h);
  keep_all();
  // Mortgage payments in the books with no home in the plan lead to the "home" finding.
  EXPECT_EQ(keys(check()), (std::vector<std::string>{"home"}));

  h.home = HomeRow{};
  h.home->value_cents = 40'000'000;
  h.home->mortgage_balance_cents = 20'000'000;
  // A sale year with neither rent nor a replacement home brings "after_sale". The loan balance
  // brings "mortgage_twice", whose $2,001 is $2,000.50 rounded up.
  h.home->sell_year = 2040;
  save(h);
  keep_all();
  PlanCheck c = check();
  EXPECT_EQ(keys(c), (std::vector<std::string>{"mortgage_twice", "after_sale"}));
  EXPECT_EQ(c.gaps[0].detail,
            "Your home's loan is in the plan, and your books show $2,001 of mortgage payments in "
            "the last year. If your spending figure includes them, take them out so they aren't "
            "paid twice.");
  h.home->rent_after_cents = 100;  // rent after the sale: nowhere unplanned to live
  save(h);
  keep_all();
  EXPECT_EQ(keys(check()), (std::vector<std::string>{"mortgage_twice"}));
}

TEST_F(PlanCheckTest, MortgageDebtByNameInCapitals) {
  // There are no payment lines here, so the name of the debt account alone must be enough to ask
  // about the home.
  add_account("BIG MORTGAGE LOAN", "loan");
  save(complete());
  keep_all();
  EXPECT_EQ(keys(check()), (std::vector<std::string>{"home"}));
}

TEST(PlanCheckSteps, OrderSummaryAndBirthYears) {
  std::vector<PlanGap> gaps;
  for (const auto& [key, weight] : std::vector<std::pair<std::string, PlanGap::Weight>>{
           {"health", PlanGap::Weight::Normal},
           {"household", PlanGap::Weight::High},
           {"home", PlanGap::Weight::Normal},
           {"income", PlanGap::Weight::High},
           {"social_security", PlanGap::Weight::High}})
    gaps.push_back(PlanGap::make(key, "T " + key, "", "Retirement", std::nullopt, weight));
  // The input mixes the weights on purpose: "health" is added first but must fall behind the three
  // high ones, while those keep their order among themselves.
  plan_check::sort_plan_check_items(gaps);
  std::vector<std::string> order;
  for (const auto& g : gaps) order.push_back(g.key);
  EXPECT_EQ(order,
            (std::vector<std::string>{"household", "income", "social_security", "health", "home"}));
  EXPECT_EQ(plan_check::summary_sentence(gaps),
            "Not yet: 5 things to look at. Start with t household, t income, t social_security.");

  // A birth date that starts with no year leaves the person out; so does 70 by the year alone.
  EXPECT_EQ(plan_check::people_without_social_security(
                {person("Odd", "19x0-01-01", 0), person("Old", "1956-12-31", 0),
                 person("Young", "1957-01-01", 0), person("Paid", "1990-01-01", 1)},
                2026),
            (std::vector<std::string>{"Young"}));

  struct Year {
    std::string_view text;
    std::optional<std::int32_t> year;
  };
  // A sign needs three digits after it and an unsigned year needs four, so "+198" is a year and
  // "198" is not. What follows the year is ignored, as in "-012-xx", and bytes outside ASCII are
  // no digits.
  for (const Year& y : {Year{"1980-01-02", 1980}, Year{"+198", 198}, Year{"-012-xx", -12},
                        Year{"198", std::nullopt}, Year{"+19x", std::nullopt},
                        Year{"\xd9\xa1\xd9\xa2\xd9\xa3", std::nullopt}, Year{"", std::nullopt}})
    EXPECT_EQ(plan_check::leading_year(y.text), y.year) << y.text;
}

}  // namespace
}  // namespace fin_app
