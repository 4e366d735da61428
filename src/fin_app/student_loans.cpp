/*
 * Projects each student loan over a span of years. For each loan project_each_student_loan picks
 * the borrower and passes the projection a HouseholdLoanIncome, through which it can ask for the
 * household's income of a year.
 */
#include "fin_app/student_loans.h"

#include <algorithm>

#include "fin_app/household_checks.h"
#include "fin_app/plan_input.h"

namespace fin_app {
namespace {

// The income-driven plans read the household's income of each year as the loan's borrower sees
// it.
class HouseholdLoanIncome final : public fin_plan::LoanIncomeSource {
 public:
  // Keeps a reference and a span, not copies, so the household and the incomes must outlive it.
  HouseholdLoanIncome(const Household& household, std::uint64_t person,
                      std::span<const fin_plan::IncomePiece> incomes)
      : household_(household), person_(person), incomes_(incomes) {}

  [[nodiscard]] fin_plan::LoanIncome income(std::int32_t year) const override {
    const HouseholdIncome income = household_income_for_year(household_, person_, incomes_, year);
    return {income.income_cents, income.household_size, income.dependents};
  }

 private:
  const Household& household_;
  std::uint64_t person_;
  std::span<const fin_plan::IncomePiece> incomes_;
};

}  // namespace

// An index past the end becomes the last person: 5 among 2 people gives 1. Without people it is 0,
// as people - 1 would wrap around.
std::size_t loan_borrower(const StudentLoanRow& loan, std::size_t people) {
  if (people == 0) return 0;
  return static_cast<std::size_t>(std::min<std::uint64_t>(loan.person, people - 1));
}

std::vector<fin_plan::LoanSchedule> project_each_student_loan(
    std::span<const StudentLoanRow> loans, std::int32_t first_year, std::int32_t last_year,
    const Household& household, std::span<const fin_plan::IncomePiece> incomes) {
  std::vector<fin_plan::LoanSchedule> out;
  out.reserve(loans.size());
  // One schedule per loan, in the order of the loans.
  for (const StudentLoanRow& loan : loans) {
    const HouseholdLoanIncome source(household, loan_borrower(loan, household.people.size()),
                                     incomes);
    out.push_back(fin_plan::student_loan_projection(student_loan_to_plan(loan), first_year,
                                                    last_year, source));
  }
  return out;
}

}  // namespace fin_app
