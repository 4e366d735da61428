#pragma once

// The checks a household passes before it is saved or planned with, and the small helpers of
// its student-loan and heir rows. Household::validate is declared with the household
// (household.h); every check answers nothing or the one message the user sees.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fin_app/household/household.h"
#include "fin_core/days.h"
#include "fin_plan/params.h"
#include "fin_plan/student_loan.h"

namespace fin_app {

struct RepaymentOption;  // student_loans.h

using Check = std::expected<void, std::string>;

// One dated change of an income (labelled with the stream's label) or of spending ("Spending").
[[nodiscard]] Check check_change_row(const ChangeRow& row, std::string_view label,
                                     fin_core::Day today);
// One recurring purchase; `year` is this year.
[[nodiscard]] Check check_replacement_row(const ReplacementRow& row, std::int32_t year);
[[nodiscard]] Check check_survivor(const SurvivorRow& row, std::size_t people);
// The household's own spending growth and limit.
[[nodiscard]] Check check_spending_growth(std::optional<std::int32_t> growth_bp,
                                          std::optional<std::int64_t> limit_cents);
// True when some character is not an ASCII letter.
[[nodiscard]] bool has_non_letter(std::string_view text);
// True when some option's label is exactly the text (case and spaces count).
[[nodiscard]] bool option_label_matches(const std::vector<fin_plan::params::ParamOption>& options,
                                        std::string_view label);

// One student-loan row; `people` is the household's number of people.
[[nodiscard]] Check check_student_loan(const StudentLoanRow& row, std::uint64_t people,
                                       fin_core::Day today);
// The position of a repayment plan name ("standard" 0 ... "private" 9), matched exactly;
// kNoLoanPlan when the text names none.
inline constexpr std::uint8_t kNoLoanPlan = 255;
[[nodiscard]] std::uint8_t parse_loan_plan(std::string_view plan);
// The row as the repayment projection takes it: 6.52% when it states no rate, standard when its
// plan text names no plan. The borrower, the account and the labels stay behind.
[[nodiscard]] fin_plan::StudentLoanInput student_loan_to_plan(const StudentLoanRow& row);
// One plan of the comparison: the schedule's figures, and as its cost what is paid plus the tax
// (27%) on the taxable forgiven amount.
[[nodiscard]] RepaymentOption student_loan_plan_entry(std::string_view plan,
                                                      const fin_plan::LoanSchedule& schedule);
// The tax a taxable forgiven amount is assumed to cost (27%), to the nearest cent.
[[nodiscard]] fin_core::Cents forgiven_tax_cents(fin_core::Cents taxable_forgiven_cents);
// "grandchild" for exactly that text, else "child".
[[nodiscard]] std::string heir_relation_or_child(std::string_view relation);

}  // namespace fin_app
