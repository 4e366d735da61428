#pragma once

// The plan check: the household of the active plan held against the books, with what is still
// missing or out of line, what already looks right, and one summary sentence.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fin_app/plan/plan_gap.h"

namespace fin_app {

class App;
struct PersonRow;

struct PlanCheck {
  bool complete = false;  // exactly when gaps is empty
  std::vector<PlanGap> gaps;
  std::vector<std::string> looks_good;
  std::string summary;

  bool operator==(const PlanCheck&) const = default;
};

namespace plan_check {

// The year a birth date begins with: "+ddd", "-ddd" (negative) or "dddd", ASCII only; any other
// beginning is no year.
[[nodiscard]] std::optional<std::int32_t> leading_year(std::string_view birth_date);

// The people whose retirement age is above the first person's age (0 when it is unknown).
[[nodiscard]] std::vector<const PersonRow*> working_people(const std::vector<PersonRow>& people,
                                                           std::int32_t first_age);
// The trimmed names ("you" when blank) of the people under 70 by birth year with no Social
// Security amount; people whose birth date starts with no year are left out.
[[nodiscard]] std::vector<std::string> people_without_social_security(
    const std::vector<PersonRow>& people, std::int32_t this_year);
// Every "high" finding before every "normal" one; the order of adding is kept otherwise.
void sort_plan_check_items(std::vector<PlanGap>& gaps);
// The titles of the first three findings, fewer when there are fewer.
[[nodiscard]] std::vector<std::string_view> first_three_titles(const std::vector<PlanGap>& gaps);
// "Your plan looks complete: ..." or "Not yet: {n} thing(s) to look at. Start with {titles}.".
[[nodiscard]] std::string summary_sentence(const std::vector<PlanGap>& gaps);

// What was paid on a mortgage in the 365 days up to today (both days in), as a positive
// amount: money-out lines, neither netted nor hidden, in a category named "mortgage" or with
// "mortgage" in the payee, letters A-Z in any case.
[[nodiscard]] std::expected<std::int64_t, std::string> mortgage_paid_last_year(const App& app);

}  // namespace plan_check
}  // namespace fin_app
