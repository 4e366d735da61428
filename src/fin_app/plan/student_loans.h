#pragma once

// The records of the student-loan page: one loan with its projection and its plan comparison,
// one repayment plan of that comparison, and a debt of the books that could become a
// student-loan row. (The loan row itself is the household's StudentLoanRow.) The records' JSON
// forms are declared here, those of the projection's schedule too; include this only where they
// are written or read.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fin_app/household/household.h"
#include "fin_json/record.h"
#include "fin_plan/plan_input.h"
#include "fin_plan/student_loan.h"

namespace fin_plan {

// The plan names in the order of the plans: "standard" ... "rap", "private".
inline auto json_enum(fin_json::Tag<RepaymentPlan>) {
  return repayment_plan_names;
}

inline auto json_record(fin_json::Tag<LoanYear>) {
  using namespace fin_json::fields;
  using Y = LoanYear;
  return fin_json::record<Y>(
      "LoanYear", required("year", &Y::year), required("paidCents", &Y::paid_cents),
      required("interestCents", &Y::interest_cents), required("helpCents", &Y::help_cents),
      required("endBalanceCents", &Y::end_balance_cents),
      required("forgivenCents", &Y::forgiven_cents),
      required("taxableForgivenCents", &Y::taxable_forgiven_cents), required("plan", &Y::plan),
      required("monthlyCents", &Y::monthly_cents));
}

// Every key is always written; the optional years and `forgivenBy` as null.
inline auto json_record(fin_json::Tag<LoanSchedule>) {
  using namespace fin_json::fields;
  using S = LoanSchedule;
  return fin_json::record<S>(
      "LoanSchedule", required("years", &S::years), optional("paidOffYear", &S::paid_off_year),
      optional("forgivenYear", &S::forgiven_year), optional("forgivenBy", &S::forgiven_by),
      required("forgivenCents", &S::forgiven_cents),
      required("taxableForgivenCents", &S::taxable_forgiven_cents),
      required("totalPaidCents", &S::total_paid_cents),
      required("totalInterestCents", &S::total_interest_cents),
      required("firstMonthlyCents", &S::first_monthly_cents));
}

}  // namespace fin_plan

namespace fin_app {

// One repayment plan of a loan, summed up; every key is always written.
struct RepaymentOption {
  std::string plan;
  std::int64_t first_monthly_cents = 0;
  std::int64_t total_paid_cents = 0;
  std::optional<std::int32_t> paid_off_year;
  std::optional<std::int32_t> forgiven_year;
  std::optional<std::string> forgiven_by;  // "pslf" or "idr"
  std::int64_t forgiven_cents = 0;
  std::int64_t taxable_forgiven_cents = 0;
  std::int64_t cost_cents = 0;  // paid plus the tax on the taxable forgiven amount

  bool operator==(const RepaymentOption&) const = default;
};

// One loan with its schedule under its own plan and the comparison of the plans; every key is
// always written.
struct StudentLoanView {
  std::string id;
  std::string name;
  std::string plan;  // the loan's plan text, as stored
  fin_plan::LoanSchedule schedule;
  std::vector<RepaymentOption> compare;
  std::int64_t tax_estimate_cents = 0;
};

// A debt in the books that could become a student-loan row.
struct LoanCandidate {
  std::string name;
  std::int64_t balance_cents = 0;
  std::optional<std::int64_t> rate_bp;
  std::optional<std::int64_t> payment_cents;
  std::optional<std::int64_t> months_left;

  bool operator==(const LoanCandidate&) const = default;
};

inline auto json_record(fin_json::Tag<RepaymentOption>) {
  using namespace fin_json::fields;
  using R = RepaymentOption;
  return fin_json::record<R>(
      "RepaymentOption", required("plan", &R::plan),
      required("firstMonthlyCents", &R::first_monthly_cents),
      required("totalPaidCents", &R::total_paid_cents), optional("paidOffYear", &R::paid_off_year),
      optional("forgivenYear", &R::forgiven_year), optional("forgivenBy", &R::forgiven_by),
      required("forgivenCents", &R::forgiven_cents),
      required("taxableForgivenCents", &R::taxable_forgiven_cents),
      required("costCents", &R::cost_cents));
}

inline auto json_record(fin_json::Tag<StudentLoanView>) {
  using namespace fin_json::fields;
  using V = StudentLoanView;
  return fin_json::record<V>("StudentLoanView", required("id", &V::id), required("name", &V::name),
                             required("plan", &V::plan), required("schedule", &V::schedule),
                             required("compare", &V::compare),
                             required("taxEstimateCents", &V::tax_estimate_cents));
}

inline auto json_record(fin_json::Tag<LoanCandidate>) {
  using namespace fin_json::fields;
  using L = LoanCandidate;
  return fin_json::record<L>(
      "LoanCandidate", required("name", &L::name), required("balanceCents", &L::balance_cents),
      optional("rateBp", &L::rate_bp), optional("paymentCents", &L::payment_cents),
      optional("monthsLeft", &L::months_left));
}

// A loan's borrower as a position in the people: at most the last person.
[[nodiscard]] std::size_t loan_borrower(const StudentLoanRow& loan, std::size_t people);

// The income-driven plans read the household's income of each year as the loan's borrower sees
// it, over the given incomes (which must outlive the source, as the household must).
class LoanHouseholdIncome final : public fin_plan::LoanIncomeSource {
 public:
  LoanHouseholdIncome(const Household& household, const StudentLoanRow& loan,
                      std::span<const fin_plan::IncomePiece> incomes);
  [[nodiscard]] fin_plan::LoanIncome income(std::int32_t year) const override;

 private:
  const Household& household_;
  std::uint64_t person_;
  std::span<const fin_plan::IncomePiece> incomes_;
};

[[nodiscard]] LoanHouseholdIncome loan_household_income(
    const Household& household, const StudentLoanRow& loan,
    std::span<const fin_plan::IncomePiece> incomes);

// The plan's incomes without the loans' own taxable forgiveness (labels ending in "forgiven
// (taxable)"), which must not raise the income-driven payments.
[[nodiscard]] std::vector<fin_plan::IncomePiece> incomes_without_forgiveness(
    std::span<const fin_plan::IncomePiece> incomes);

// The loan under every repayment plan in plan order ("private" only for a private loan), from
// the year to 40 years on; a plan other than the loan's own works out its own payment and term.
[[nodiscard]] std::vector<RepaymentOption> repayment_options(
    const StudentLoanRow& loan, const Household& household,
    std::span<const fin_plan::IncomePiece> incomes, std::int32_t year);

struct BalanceSheetLine;
struct DebtRow;

// The debt lines that look like student loans ("Student loan" kind, or "student" in the name in
// any case) and that no loan of the household names as its account, with the terms known for
// them.
[[nodiscard]] std::vector<LoanCandidate> loan_candidates_from_debts(
    const std::vector<BalanceSheetLine>& debts, const Household& household,
    const std::vector<DebtRow>& rows);

// Each loan, in order, projected under its own plan over the years, with the household's income
// of each year for the loan's borrower over the given incomes (student_loans.cpp).
[[nodiscard]] std::vector<fin_plan::LoanSchedule> project_each_student_loan(
    std::span<const StudentLoanRow> loans, std::int32_t first_year, std::int32_t last_year,
    const Household& household, std::span<const fin_plan::IncomePiece> incomes);

}  // namespace fin_app
