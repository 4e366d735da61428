/*
 * Turns a short request into a full one-person plan input and runs it. quick_plan_input refuses
 * impossible ages and years first, then combines the request's figures with fixed choices such as
 * the horizon age. quick_plan hands that input to run_plan, or passes the refusal text on
 * unchanged.
 */
#include "fin_plan/quick_plan.h"

#include <algorithm>
#include <chrono>
#include <limits>

namespace fin_plan::quickplan {
namespace {

// A chrono year holds -32767 to 32767 and has an unspecified value beyond that, so the range is
// tested before any conversion.
bool calendar_year(std::int64_t y) {
  return y >= static_cast<int>(std::chrono::year::min()) &&
         y <= static_cast<int>(std::chrono::year::max());
}

}  // namespace

std::expected<PlanInput, std::string> quick_plan_input(const QuickPlanRequest& req) {
  // Tested before the dates, so a request that fails both ways gets this message. It also keeps
  // working_years below from being negative.
  if (req.retire_age < req.age) {
    return std::unexpected("Retirement age must be at or after your current age.");
  }
  // 64-bit sums: extreme requests would overflow 32 bits.
  const std::int64_t birth_year = std::int64_t{req.current_year} - req.age;
  if (!calendar_year(birth_year)) return std::unexpected("bad age");
  // The samplers take ages on 31 December of the start year, which must be a date.
  if (!calendar_year(req.current_year)) return std::unexpected("bad start year");

  using namespace std::chrono;
  PlanInput in;
  in.people = {PlanPerson{"you", "You",
                          fin_core::Day{year{static_cast<int>(birth_year)}, June, day{15}},
                          false}};
  in.filing = req.filing;
  in.state = req.state;
  for (char& c : in.state) {
    // Only ASCII letters are changed, so the bytes of other characters pass through whatever the
    // locale.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  const std::int64_t working_years = std::int64_t{req.retire_age} - req.age;
  if (working_years >= 1 && req.salary_cents >= 1) {
    IncomePiece salary;
    salary.label = "Salary";
    salary.person = 0;
    salary.amount_cents = req.salary_cents;
    salary.contribution_cents = std::min(req.contribution_cents, req.salary_cents);
    // First and last year both count, hence the minus one below: 25 working years from 2026 end in
    // 2050.
    salary.first_year = req.current_year;
    // Beyond the 32-bit range the plan never gets there: hold it at the limit.
    salary.last_year = static_cast<std::int32_t>(
        std::min<std::int64_t>(std::int64_t{req.current_year} + working_years - 1,
                               std::numeric_limits<std::int32_t>::max()));
    in.income.push_back(std::move(salary));
  }
  if (req.ss_annual_cents >= 1) {
    in.claims.push_back(BenefitClaim{0, req.ss_annual_cents, 67});
  }
  in.spending_cents = req.spending_cents;
  in.giving_cents = 0;
  in.cash_cents = req.cash_cents;
  in.taxable_cents = req.taxable_cents;
  in.traditional_cents = req.traditional_cents;
  in.roth_cents = req.roth_cents;
  in.taxable_gain_share = 0.3;
  in.start_year = req.current_year;
  in.horizon_age = 95;
  in.spending_rule = SpendingRule{};
  in.withdrawal_order = WithdrawalOrder::standard;
  in.medicare = false;
  return in;
}

std::expected<QuickPlanResult, std::string> quick_plan(const QuickPlanRequest& req) {
  auto input = quick_plan_input(req);
  if (!input) return std::unexpected(std::move(input.error()));
  return run_plan(*input, req.picks, req.runs);
}

}  // namespace fin_plan::quickplan
