#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/commands/dispatch.h"
#include "fin_plan/aca.h"
#include "fin_plan/care_cost.h"
#include "fin_plan/filing_status.h"
#include "fin_plan/sepp.h"
#include "fin_plan/tax/tax_tools.h"

namespace vantry_desktop_lib {

// The calculators of the planning pages: each works on the figures the page sends alone, with
// no state, no lock and nothing stored.
void add_calculator_commands(CommandHandlers& handlers);

namespace calculators {

// The bodies whose arguments the page sends in another form than the computation takes.

// "Unknown kind of care." before anything is looked up; a state the table lacks gives the
// national figure.
[[nodiscard]] std::expected<fin_plan::CareCost, std::string> care_cost(std::string_view state,
                                                                       std::string_view kind);
// With the fixed monthly benchmark premium of 62,500 cents for a 40-year-old.
[[nodiscard]] std::expected<fin_plan::AcaEstimate, std::string> aca_estimate(
    std::vector<std::int32_t> ages, std::int64_t household_size, std::int64_t income_cents);
[[nodiscard]] std::expected<fin_plan::tax::BunchingResult, std::string> daf_bunching(
    fin_plan::FilingStatus filing, std::int64_t income_cents, std::int64_t other_itemized_cents,
    std::int64_t giving_cents, std::int32_t years);
// The built-in federal year for every row, whatever year it names.
[[nodiscard]] std::vector<fin_plan::tax::TaxYearRow> tax_by_rate(
    fin_plan::FilingStatus filing, std::vector<fin_plan::tax::YearIncome> years);
// The rate in basis points, as the fraction the computation takes.
[[nodiscard]] std::expected<std::vector<fin_plan::SeppOption>, std::string> sepp(
    std::int64_t balance_cents, std::int32_t age, std::int64_t rate_bp);

}  // namespace calculators

}  // namespace vantry_desktop_lib
