/*
 * Projects the household's student loans year by year, compares repayment plans for each, and
 * picks out debts of the books that could become loan rows. The page's view loads the active
 * plan's household, turns it into plan input, removes forgiveness income and hands the rest to the
 * projection through an income source bound to each loan's borrower. The schedules and the plan
 * comparison use the same filtered incomes and the same span of years, so their figures can be set
 * side by side. Errors from loading are passed up unchanged.
 */
#include "fin_app/plan/student_loans.h"

#include <algorithm>
#include <utility>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/books/balance_sheet.h"
#include "fin_app/plan/debts.h"
#include "fin_app/household/household_checks.h"
#include "fin_app/plan/plan_input.h"
#include "fin_core/days.h"
#include "fin_core/text.h"

namespace fin_app {

namespace {

// The loans' years: this year and the forty after it.
constexpr std::int32_t kLoanYears = 40;
// Compared with the end of an income label, so a loan's name may stand before it. The wording must
// stay the same as the labels in the plan input, or the filter lets those incomes through.
constexpr std::string_view kForgivenIncome = "forgiven (taxable)";

}  // namespace

std::size_t loan_borrower(const StudentLoanRow& loan, std::size_t people) {
  // Without this, people - 1 would wrap to a huge number and the clamp below would do nothing.
  // With two people, a stored person of 5 becomes 1.
  if (people == 0) return 0;
  return static_cast<std::size_t>(std::min<std::uint64_t>(loan.person, people - 1));
}

LoanHouseholdIncome::LoanHouseholdIncome(const Household& household, const StudentLoanRow& loan,
                                         std::span<const fin_plan::IncomePiece> incomes)
    : household_(household),
      person_(loan_borrower(loan, household.people.size())),
      incomes_(incomes) {}

// Worked out afresh on each call from the referenced household and incomes, so a change to either
// shows in later years of a projection.
fin_plan::LoanIncome LoanHouseholdIncome::income(std::int32_t year) const {
  const HouseholdIncome income = household_income_for_year(household_, person_, incomes_, year);
  return {income.income_cents, income.household_size, income.dependents};
}

// The loan is needed only to find the borrower and may go away afterwards; the household and the
// incomes may not.
LoanHouseholdIncome loan_household_income(const Household& household, const StudentLoanRow& loan,
                                          std::span<const fin_plan::IncomePiece> incomes) {
  return LoanHouseholdIncome(household, loan, incomes);
}

// Gives one schedule per loan in the same order, which the view relies on when it pairs the two by
// index. Each loan gets its own income source because borrowers can differ.
std::vector<fin_plan::LoanSchedule> project_each_student_loan(
    std::span<const StudentLoanRow> loans, std::int32_t first_year, std::int32_t last_year,
    const Household& household, std::span<const fin_plan::IncomePiece> incomes) {
  std::vector<fin_plan::LoanSchedule> out;
  out.reserve(loans.size());
  for (const StudentLoanRow& loan : loans) {
    const LoanHouseholdIncome source(household, loan, incomes);
    out.push_back(fin_plan::student_loan_projection(student_loan_to_plan(loan), first_year,
                                                    last_year, source));
  }
  return out;
}

std::vector<fin_plan::IncomePiece> incomes_without_forgiveness(
    std::span<const fin_plan::IncomePiece> incomes) {
  std::vector<fin_plan::IncomePiece> kept;
  for (const fin_plan::IncomePiece& piece : incomes) {
    if (!piece.label.ends_with(kForgivenIncome)) kept.push_back(piece);
  }
  return kept;
}

std::vector<RepaymentOption> repayment_options(const StudentLoanRow& loan,
                                               const Household& household,
                                               std::span<const fin_plan::IncomePiece> incomes,
                                               std::int32_t year) {
  const LoanHouseholdIncome source(household, loan, incomes);
  std::vector<RepaymentOption> options;
  for (std::size_t i = 0; i < fin_plan::repayment_plan_names.size(); ++i) {
    const std::string_view name = fin_plan::repayment_plan_names[i];
    // A federal loan cannot be moved onto the private plan, so it gets one option fewer than a
    // private loan.
    if (name == "private" && loan.plan != "private") continue;
    fin_plan::StudentLoanInput input = student_loan_to_plan(loan);
    // The position in the name list is used as the enum value, so the names and the enum must keep
    // the same order.
    input.plan = static_cast<fin_plan::RepaymentPlan>(i);
    // The stated payment and months left belong to the plan the loan is on.
    if (name != loan.plan) {
      // Cleared so that the projection works out this plan's own figures. A loan paying 456.78 on
      // "ibr" keeps that amount only in the "ibr" entry.
      input.payment_cents.reset();
      input.months_left.reset();
    }
    options.push_back(student_loan_plan_entry(
        name, fin_plan::student_loan_projection(input, year, year + kLoanYears, source)));
  }
  return options;
}

std::vector<LoanCandidate> loan_candidates_from_debts(const std::vector<BalanceSheetLine>& debts,
                                                      const Household& household,
                                                      const std::vector<DebtRow>& rows) {
  std::vector<LoanCandidate> candidates;
  for (const BalanceSheetLine& line : debts) {
    // The kind must match exactly, while the name is searched in lower case, so "Federal STUDENT
    // aid" is found even when it is kept as a credit card.
    const bool looks_like_loan = line.kind == "Student loan" ||
                                 fin_core::text::ascii_lowercase(line.name).contains("student");
    if (!looks_like_loan) continue;
    // The link is the row's account text, not its name, and it is compared exactly, case included.
    const bool in_plan = std::ranges::any_of(
        household.student_loans, [&](const StudentLoanRow& l) { return l.account == line.name; });
    if (in_plan) continue;
    // The rate, payment and months start out unknown and stay so unless terms are stored for this
    // debt.
    LoanCandidate candidate{line.name, line.cents, std::nullopt, std::nullopt, std::nullopt};
    const auto known = std::ranges::find_if(
        rows, [&](const DebtRow& row) { return row.has_terms && row.name == line.name; });
    if (known != rows.end()) {
      candidate.rate_bp = known->apr_bp;
      // A stored minimum of 0 means no payment is known, so it is left empty rather than offered
      // as a payment of nothing.
      if (known->min_cents > 0) candidate.payment_cents = known->min_cents;
      candidate.months_left = known->term_months;
    }
    candidates.push_back(std::move(candidate));
  }
  return candidates;
}

std::expected<std::vector<StudentLoanView>, std::string> App::student_loans_view() const {
  APP_ASSIGN_OR_RETURN(const auto plan, active_plan());
  APP_ASSIGN_OR_RETURN(const Household household, plan_household(plan));
  const fin_core::Day day = today();
  APP_ASSIGN_OR_RETURN(const fin_plan::PlanInput input, Household::to_plan_input(household, day));
  const std::int32_t year = year_of_date(day);
  // Held in a local because the income sources only refer to it; it has to live until the last
  // projection is done.
  const std::vector<fin_plan::IncomePiece> incomes = incomes_without_forgiveness(input.income);
  // Both ends count, so a start in 2026 runs to 2066 and a full schedule has 41 years.
  const std::vector<fin_plan::LoanSchedule> schedules = project_each_student_loan(
      household.student_loans, year, year + kLoanYears, household, incomes);

  std::vector<StudentLoanView> views;
  views.reserve(schedules.size());
  for (std::size_t i = 0; i < schedules.size(); ++i) {
    const StudentLoanRow& loan = household.student_loans[i];
    StudentLoanView view;
    view.id = loan.id;
    view.name = loan.name;
    view.plan = loan.plan;
    view.schedule = schedules[i];
    view.compare = repayment_options(loan, household, incomes, year);
    // An estimate on the schedule under the loan's current plan; the options in the comparison
    // carry their own tax inside their cost.
    view.tax_estimate_cents = forgiven_tax_cents(view.schedule.taxable_forgiven_cents);
    views.push_back(std::move(view));
  }
  return views;
}

// The balance sheet supplies the debt lines and the debt plan supplies their terms. If either
// fails to load, the call fails rather than offering candidates with gaps.
std::expected<std::vector<LoanCandidate>, std::string> App::student_loan_candidates() const {
  APP_ASSIGN_OR_RETURN(const auto plan, active_plan());
  APP_ASSIGN_OR_RETURN(const Household household, plan_household(plan));
  APP_ASSIGN_OR_RETURN(const DebtPlans plans, debt_plan(0));
  APP_ASSIGN_OR_RETURN(const BalanceSheet sheet, balance_sheet());
  return loan_candidates_from_debts(sheet.debts, household, plans.debts);
}

}  // namespace fin_app
