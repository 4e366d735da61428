// The student loans view over the household's loans, and the debts of the books offered as
// loans.

#include "fin_app/plan/student_loans.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fin_app/books/accounts.h"
#include "fin_app/app_test_support.h"
#include "fin_app/household/household_checks.h"

namespace fin_app {
namespace {

using test_support::AppTest;

// A loan of 30,000.00 at 5%, with no stated payment or months left set here; tests add those where
// they matter.
StudentLoanRow loan(std::string name, std::string plan) {
  StudentLoanRow row;
  // Built before the name is moved into the row, since the parameter must not be relied on after
  // that.
  row.id = "loan-" + name;
  row.name = std::move(name);
  row.plan = std::move(plan);
  row.balance_cents = 3'000'000;
  row.rate_bp = 500;
  return row;
}

std::vector<std::string> plans_of(const std::vector<RepaymentOption>& options) {
  std::vector<std::string> names;
  for (const auto& option : options) names.push_back(option.plan);
  return names;
}

class StudentLoansTest : public AppTest {
 protected:
  // Puts the household's text straight into its setting, so the app reads it back as it would a
  // saved one.
  void store(const Household& household) { put_setting("household", household.to_text()); }
};

TEST_F(StudentLoansTest, EachLoanWithItsPlansCompared) {
  Household h = Household::example();
  // The three loans cover an income-driven plan with a stated payment and term, a private loan,
  // and a fixed plan with a payment but no rate.
  StudentLoanRow ibr = loan("Grad", "ibr");
  ibr.payment_cents = 45'678;  // the payment on the plan it is on
  ibr.months_left = 100;
  StudentLoanRow own = loan("Bank", "private");
  StudentLoanRow unrated = loan("Old", "standard");
  unrated.rate_bp.reset();
  unrated.payment_cents = 60'000;
  h.student_loans = {ibr, own, unrated};
  store(h);

  const auto views = app.student_loans_view();
  ASSERT_TRUE(views.has_value()) << views.error();
  ASSERT_EQ(views->size(), 3u);
  // The order is part of the check, because the comparisons further down pick plans by position: 0
  // is "standard", 3 "extended" and 4 "ibr".
  const std::vector<std::string> nine = {"standard", "tiered_standard", "graduated", "extended",
                                         "ibr",      "ibr_old",         "paye",      "icr",
                                         "rap"};
  EXPECT_EQ(plans_of((*views)[0].compare), nine);
  std::vector<std::string> ten = nine;
  ten.push_back("private");
  EXPECT_EQ(plans_of((*views)[1].compare), ten);
  EXPECT_EQ(plans_of((*views)[2].compare), nine);

  const StudentLoanView& grad = (*views)[0];
  EXPECT_EQ(grad.id, "loan-Grad");
  EXPECT_EQ(grad.plan, "ibr");
  // The year of the view and the forty after it, both ends included.
  ASSERT_EQ(grad.schedule.years.size(), 41u);
  EXPECT_EQ(grad.schedule.years.front().year, 2026);
  EXPECT_EQ(grad.schedule.years.back().year, 2066);

  // Projected again by hand: the loan's own plan keeps its stated payment and months left, the
  // others work out their own.
  const auto input = Household::to_plan_input(h, test_support::kToday).value();
  const auto incomes = incomes_without_forgiveness(input.income);
  // Refers to h and incomes, so both must stay unchanged and alive through the projections below.
  const LoanHouseholdIncome source = loan_household_income(h, ibr, incomes);
  fin_plan::StudentLoanInput on_ibr = student_loan_to_plan(ibr);
  EXPECT_EQ(grad.compare[4], student_loan_plan_entry("ibr", fin_plan::student_loan_projection(
                                                                on_ibr, 2026, 2066, source)));
  fin_plan::StudentLoanInput on_standard = on_ibr;
  on_standard.plan = fin_plan::RepaymentPlan::standard;
  on_standard.payment_cents.reset();
  on_standard.months_left.reset();
  EXPECT_EQ(grad.compare[0],
            student_loan_plan_entry(
                "standard", fin_plan::student_loan_projection(on_standard, 2026, 2066, source)));
  // Puts the stated figures back on the standard plan to show that they would change the result.
  // Without this, the equality above could hold even if clearing them had no effect.
  on_standard.payment_cents = 45'678;
  on_standard.months_left = 100;
  EXPECT_NE(grad.compare[0].first_monthly_cents,
            fin_plan::student_loan_projection(on_standard, 2026, 2066, source).first_monthly_cents);

  // On its own plan the stated payment is paid; on another fixed plan it is worked out.
  EXPECT_EQ((*views)[2].schedule.first_monthly_cents, 60'000);
  EXPECT_EQ((*views)[2].compare[0].first_monthly_cents, 60'000);
  // Entry 3 is another plan than the loan's own, so the stated 600.00 must not carry over to it.
  EXPECT_NE((*views)[2].compare[3].first_monthly_cents, 60'000);

  // A loan without a rate is projected at 6.52%.
  fin_plan::StudentLoanInput at_default = student_loan_to_plan(unrated);
  // Only the rate is set by hand, so equal interest totals show that the missing rate was filled
  // with this value. The check that the total is above zero keeps the match from being empty.
  at_default.rate = 0.0652;
  const auto expected = fin_plan::student_loan_projection(
      at_default, 2026, 2066, loan_household_income(h, unrated, incomes));
  EXPECT_EQ((*views)[2].schedule.total_interest_cents, expected.total_interest_cents);
  EXPECT_GT(expected.total_interest_cents, 0);
}

TEST_F(StudentLoansTest, TaxOnForgivenessAndTheIncomesLeftOut) {
  // The estimate is 27% of the taxable amount: 1,000,000 gives 270,000, and a single cent gives
  // 0.27, which rounds to 0.
  EXPECT_EQ(forgiven_tax_cents(1'000'000), 270'000);
  EXPECT_EQ(forgiven_tax_cents(1), 0);
  EXPECT_EQ(forgiven_tax_cents(2), 1);  // 0.54 to the nearest cent

  Household h = Household::example();
  StudentLoanRow rap = loan("Grad", "rap");
  rap.idr_done = 359;  // forgiven after one more payment
  h.student_loans = {rap};
  store(h);
  const auto view = app.student_loans_view().value().at(0);
  // Makes sure there is something to tax; with nothing forgiven, the comparison below would pass
  // as 0 against 0.
  ASSERT_GT(view.schedule.taxable_forgiven_cents, 0);
  EXPECT_EQ(view.tax_estimate_cents, forgiven_tax_cents(view.schedule.taxable_forgiven_cents));
  for (const RepaymentOption& option : view.compare) {
    // The cost includes tax only on the taxable part, so a plan that forgives nothing taxable
    // costs just what is paid.
    EXPECT_EQ(option.cost_cents,
              option.total_paid_cents + forgiven_tax_cents(option.taxable_forgiven_cents));
  }

  // Only a label that ends in the full phrase is dropped, with or without a loan name before it.
  // The shorter "forgiven" and the phrase with a word after it both stay.
  std::vector<fin_plan::IncomePiece> incomes(5);
  incomes[0].label = "Job";
  incomes[1].label = "Grad forgiven (taxable)";
  incomes[2].label = "forgiven";
  incomes[3].label = "forgiven (taxable)";
  incomes[4].label = "forgiven (taxable) again";
  const auto kept = incomes_without_forgiveness(incomes);
  std::vector<std::string> labels;
  for (const auto& piece : kept) labels.push_back(piece.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Job", "forgiven", "forgiven (taxable) again"}));
}

TEST_F(StudentLoansTest, CandidatesFromTheDebtsOfTheBooks) {
  // The first debt qualifies by name and the second by kind alone. The third qualifies by both but
  // is already in the plan, the fourth by neither, and "Studen" is one letter short.
  for (const NewDebt& debt :
       {NewDebt{"Federal STUDENT aid", "Credit card", 900'000, 450, 0, 120},
        NewDebt{"Car", "Student loan", 800'000, 600, 9'000, std::nullopt},
        NewDebt{"Nelnet student", "Student loan", 700'000, 0, 0, std::nullopt},
        NewDebt{"Visa", "Credit card", 600'000, 2000, 5'000, std::nullopt},
        NewDebt{"Studen", "Personal loan", 1, 0, 0, std::nullopt}}) {
    ASSERT_TRUE(app.add_debt(debt).has_value()) << debt.name;
  }
  Household h = Household::example();
  StudentLoanRow in_plan = loan("Nelnet", "standard");
  // The row's own name differs from the debt's, so it is this account text that keeps the debt off
  // the list.
  in_plan.account = "Nelnet student";
  h.student_loans = {in_plan};
  store(h);
  // Car has no terms stored under its exact name.
  put_setting("debt_terms", R"({"Federal STUDENT aid":{"aprBp":450,"minCents":0,"termMonths":120},)"
                            R"("car":{"aprBp":600,"minCents":9000}})");

  const auto candidates = app.student_loan_candidates();
  ASSERT_TRUE(candidates.has_value()) << candidates.error();
  // The first has a minimum of 0, so its payment is empty while its rate and term are filled. The
  // order follows the debt lines, here with the larger balance first.
  const std::vector<LoanCandidate> want = {
      {"Federal STUDENT aid", 900'000, 450, std::nullopt, 120},
      {"Car", 800'000, std::nullopt, std::nullopt, std::nullopt},
  };
  EXPECT_EQ(*candidates, want);
  // Unknown terms are written as null, so the keys are present in the JSON even without a value.
  EXPECT_EQ(fin_json::json_to_text(want[0]),
            R"({"name":"Federal STUDENT aid","balanceCents":900000,"rateBp":450,)"
            R"("paymentCents":null,"monthsLeft":120})");

  put_setting("debt_terms", "nope");
  // A result of 0 from rfind with position 0 means that the message starts with this text; what
  // follows it is left open.
  EXPECT_EQ(app.student_loan_candidates().error().rfind("saved debt terms are unreadable: ", 0),
            0u);
}

}  // namespace
}  // namespace fin_app
