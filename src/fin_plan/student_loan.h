#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fin_core/money.h"

namespace fin_plan {

using fin_core::Cents;

// The repayment plans of a student loan. The values are the plans' order numbers, which rows
// store and comparisons sort by, so they must stay in this order.
enum class RepaymentPlan : std::uint8_t {
  standard,
  tiered_standard,
  graduated,
  extended,
  ibr,
  ibr_old,
  paye,
  icr,
  rap,
  private_loan,  // written "private"
};

inline constexpr std::size_t repayment_plan_count = 10;

// The plans' names in order-number order: "standard" ... "rap", "private".
inline constexpr std::array<std::string_view, repayment_plan_count> repayment_plan_names = {
    "standard", "tiered_standard", "graduated", "extended", "ibr", "ibr_old", "paye", "icr",
    "rap",      "private",
};

[[nodiscard]] constexpr std::uint8_t order_number(RepaymentPlan plan) {
  return static_cast<std::uint8_t>(plan);
}

[[nodiscard]] constexpr std::string_view repayment_plan_name(RepaymentPlan plan) {
  return repayment_plan_names[order_number(plan)];
}

// One loan as the projection sees it.
struct StudentLoanInput {
  std::optional<Cents> payment_cents;        // stated monthly payment; standard and private only
  std::optional<std::uint32_t> months_left;  // the term of the fixed-payment plans
  std::optional<std::int32_t> repay_from;    // first calendar year of repayment
  std::optional<std::int32_t> pslf_until;    // last calendar year of qualifying public service
  Cents balance_cents = 0;
  double rate = 0;        // yearly, as a fraction; negative counts as 0
  Cents extra_cents = 0;  // paid every month on top of the plan's payment
  std::uint32_t pslf_done = 0;
  std::uint32_t idr_done = 0;
  bool pslf = false;
  RepaymentPlan plan = RepaymentPlan::standard;
};

// What the household earns in one calendar year, as the income-driven plans read it.
struct LoanIncome {
  Cents agi_cents = 0;
  std::uint32_t family_size = 0;  // 0 counts as 1
  std::uint32_t dependents = 0;
};

// Where the projection gets each year's income; asked once per year while the loan is open,
// in year order.
class LoanIncomeSource {
 public:
  virtual ~LoanIncomeSource() = default;
  [[nodiscard]] virtual LoanIncome income(std::int32_t year) const = 0;
};

struct LoanYear {
  std::int32_t year = 0;
  Cents paid_cents = 0;  // the extra included
  Cents interest_cents = 0;
  Cents help_cents = 0;  // waived interest and matched principal
  Cents end_balance_cents = 0;
  Cents forgiven_cents = 0;
  Cents taxable_forgiven_cents = 0;
  RepaymentPlan plan = RepaymentPlan::standard;  // in force at the end of the year
  Cents monthly_cents = 0;                       // the plan's payment, without the extra
  bool operator==(const LoanYear&) const = default;
};

struct LoanSchedule {
  std::vector<LoanYear> years;
  std::optional<std::int32_t> paid_off_year;
  std::optional<std::int32_t> forgiven_year;
  std::optional<std::string> forgiven_by;  // "pslf" or "idr"
  Cents forgiven_cents = 0;
  Cents taxable_forgiven_cents = 0;
  Cents total_paid_cents = 0;
  Cents total_interest_cents = 0;
  Cents first_monthly_cents = 0;
};

// Simulates the loan month by month under its plan and sums each calendar year from first_year
// to last_year into one row; years after the loan is paid off or forgiven are rows of zeros.
[[nodiscard]] LoanSchedule student_loan_projection(const StudentLoanInput& input,
                                                   std::int32_t first_year, std::int32_t last_year,
                                                   const LoanIncomeSource& income_source);

}  // namespace fin_plan
