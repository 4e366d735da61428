#pragma once

// The withholding check: the income tax the household's wages will owe this year beside the tax
// its paystubs show withheld (setting "withholding", one entry per job and person).

#include <cstdint>
#include <string>
#include <vector>

#include "fin_app/tax/tax_records.h"
#include "fin_core/money.h"

namespace fin_app {

struct StreamRow;

struct Gap {
  fin_core::Cents estimated_cents = 0;
  fin_core::Cents withheld_cents = 0;
  fin_core::Cents difference_cents = 0;  // withheld minus estimated

  bool operator==(const Gap&) const = default;
};

struct WithholdingCheck {
  fin_core::Cents taxable_wages_cents = 0;
  Gap federal;
  Gap state;
  std::vector<std::string> missing;  // wage rows without recorded withholding, in row order
  bool state_is_estimate = false;

  bool operator==(const WithholdingCheck&) const = default;
};

namespace withholding {

// The wage rows of the year, in order: above 0, active in the year, wages (not self-employed),
// and not a row that starts and ends in one year.
[[nodiscard]] std::vector<const StreamRow*> wage_streams_of_year(
    const std::vector<StreamRow>& streams, std::int32_t year);

}  // namespace withholding
}  // namespace fin_app
