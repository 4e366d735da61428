#pragma once

// The tax records the estimated-tax and withholding features keep: the tax engine declares them
// (with their JSON forms in fin_plan/tax/tax_json.h) so that its tools and the App share one type.

#include "fin_plan/tax/tax_records.h"

namespace fin_app {

using fin_plan::tax::EstPayment;
using fin_plan::tax::PriorYearTax;
using fin_plan::tax::Withheld;

}  // namespace fin_app
