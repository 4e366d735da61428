#pragma once

// The household as the planner reads it. Household::to_plan_input (declared with the record in
// household.h) turns the record into the plan input of one day; the builders here give it the
// yearly costs and extra incomes of the household's children, loans, purchases and spending
// changes, and are usable alone by the pages that show them. Amounts are today's cents; every
// range of years is inclusive and empty when its last year is before its first.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fin_app/household/household.h"
#include "fin_core/days.h"
#include "fin_plan/household_costs.h"
#include "fin_plan/plan_input.h"
#include "fin_plan/planned_amount.h"

namespace fin_app {

using fin_plan::year_of_date;

// What the plan takes from the household beside its people, incomes and costs.
struct PlanSettings {
  bool glide_on = false;
  fin_plan::GlideShares glide;
  std::optional<fin_plan::PlanTaxLaw> tax_law;
  std::vector<fin_plan::AccountPayment> account_payments;
  fin_plan::ReturnAssumptions returns;
  bool operator==(const PlanSettings&) const = default;
};

// One year of the household's income as the income-driven loan plans read it.
struct HouseholdIncome {
  fin_core::Cents income_cents = 0;
  std::uint32_t household_size = 1;
  std::uint32_t dependents = 0;
  bool operator==(const HouseholdIncome&) const = default;
};

// The student loans' effect on the plan: yearly costs, and the taxable forgiven amounts as
// incomes.
struct LoanPlanAmounts {
  std::vector<fin_plan::YearCost> costs;
  std::vector<fin_plan::IncomePiece> incomes;
};

// "standard", "traditional_first", "roth_first" or "blended", exactly; else "Choose a withdrawal
// order from the list.".
[[nodiscard]] std::expected<fin_plan::WithdrawalOrder, std::string> parse_withdrawal_order(
    std::string_view text);

// --- List steps of the conversion ------------------------------------------------------------

// {cents, year} of every event that is not switched off, in order (zero amounts too).
[[nodiscard]] std::vector<fin_plan::YearCost> enabled_event_amounts(
    std::span<const EventRow> events);
// Appends `more` at the end of `list`, in order.
void append_year_amounts(std::vector<fin_plan::YearCost>& list,
                         std::vector<fin_plan::YearCost> more);
// Appends {cents, year} of each entry; the labels are dropped.
void append_labelled_amounts(std::vector<fin_plan::YearCost>& list,
                             const std::vector<fin_plan::YearAmount>& labelled);
void append_plan_incomes(std::vector<fin_plan::IncomePiece>& list,
                         std::vector<fin_plan::IncomePiece> more);

// A child's birth year: that of its birth date when the date, trimmed, reads as "%Y-%m-%d",
// else the row's birth year.
[[nodiscard]] std::int32_t child_birth_year(const ChildRow& child);
// Each child as the plan costs it (college at 18 for 4 years unless the row says otherwise).
[[nodiscard]] std::vector<fin_plan::PlannedChild> plan_children(std::span<const ChildRow> children);
// The purchases that are not switched off, labels trimmed; a purchase without a first year is
// first due `every_years` after this year, and one with an end age ends in the first person's
// birth year + that age.
[[nodiscard]] std::vector<fin_plan::PlannedAmount> planned_purchases(
    std::span<const ReplacementRow> rows, std::int32_t this_year, std::int32_t first_birth_year);

// --- Yearly costs and incomes ----------------------------------------------------------------

// Per year, the children's childcare (before 13) and college, less the child tax credit of the
// year's income (the pieces that cover it) while any child is under 17; non-zero years only.
[[nodiscard]] std::vector<fin_plan::YearCost> children_cost_for_year(
    std::span<const fin_plan::PlannedChild> children, fin_plan::FilingStatus filing,
    std::int32_t first_year, std::int32_t last_year,
    std::span<const fin_plan::IncomePiece> incomes);

// The household's income in a year for one person's loan: each covering piece's amount less its
// pre-tax saving, the person's own pieces only unless the household files jointly; with the
// family size and the dependants (children born by then that are dependants or at most 18).
[[nodiscard]] HouseholdIncome household_income_for_year(
    const Household& household, std::uint64_t person,
    std::span<const fin_plan::IncomePiece> incomes, std::int32_t year);

// Every loan projected over the years with the household's income; per year the payments (less
// those already in spending) as costs, and a taxable forgiven amount both as a cost and as an
// income, so it is taxed without being money to spend.
[[nodiscard]] LoanPlanAmounts student_loan_years(const Household& household,
                                                 std::span<const fin_plan::IncomePiece> incomes,
                                                 std::int32_t first_year, std::int32_t last_year);

}  // namespace fin_app
