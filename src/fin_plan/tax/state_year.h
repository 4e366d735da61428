#pragma once

#include <optional>
#include <string_view>

#include "fin_plan/filing_status.h"
#include "fin_plan/tax/state_data.h"
#include "fin_plan/tax/state_records.h"
#include "fin_plan/tax/state_schedule.h"

namespace fin_plan::tax::state {

// The state income tax of one plan year: the state's income rebuilt from the federal AGI by its
// treatment of Social Security, military pay, pensions, withdrawals and age, the schedule, then
// the state's retirement and age credits. None when the code names no state of the data. The
// caller's input is not changed.
[[nodiscard]] std::optional<StateTax> state_tax_detailed(const StateTaxYear& data,
                                                         std::string_view code, FilingStatus filing,
                                                         Cents federal_agi, Cents taxable_ss,
                                                         const StateTaxInput& input);
// The same for the rules of a state already found in the data.
[[nodiscard]] StateTax state_tax_detailed(const StateRules& rules, FilingStatus filing,
                                          Cents federal_agi, Cents taxable_ss,
                                          const StateTaxInput& input);

}  // namespace fin_plan::tax::state
