#pragma once

#include <iosfwd>
#include <optional>
#include <string_view>
#include <vector>

#include "fin_plan/filing_status.h"
#include "fin_plan/tax/state_data.h"
#include "fin_plan/tax/state_records.h"

namespace fin_plan {

// The brackets with each lower bound times the state's joint multiplier, rounded to the cent;
// rates unchanged. For joint filers of a state without joint brackets.
[[nodiscard]] std::vector<tax::Bracket> scale_bracket_bounds(
    const std::vector<tax::Bracket>& brackets, const tax::state::StateRules& rules);

}  // namespace fin_plan

namespace fin_plan::tax::state {

// A state's tax and the taxable income its schedule was applied to, both never negative.
struct StateTax {
  Cents tax = 0;
  Cents taxable = 0;
  bool operator==(const StateTax&) const = default;
};

// For test failure messages: "(tax, taxable)".
void PrintTo(const StateTax& value, std::ostream* out);

// The tax of a taxable amount on the rows in the order given: each row's span between its lower
// bound (not below 0) and the next row's, capped at the amount, times its rate; rounded once.
[[nodiscard]] Cents bracket_tax(const std::vector<Bracket>& brackets, Cents taxable);

// The income tax of one state for one filing status: income is the state's starting income,
// extra_deduction comes off on top of the standard deduction or exemption. None when the code
// names no state of the data.
[[nodiscard]] std::optional<StateTax> state_tax(const StateTaxYear& data, std::string_view code,
                                                FilingStatus filing, Cents income,
                                                Cents extra_deduction);

// The same for rules already found.
[[nodiscard]] StateTax state_tax_of(const StateRules& rules, FilingStatus filing, Cents income,
                                    Cents extra_deduction);

}  // namespace fin_plan::tax::state
