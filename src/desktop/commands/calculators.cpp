#include "desktop/commands/calculators.h"

#include <algorithm>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/commands/frame.h"
#include "fin_plan/aca.h"
#include "fin_plan/care_cost.h"
#include "fin_plan/equity.h"
#include "fin_plan/explorers_json.h"
#include "fin_plan/filing_status.h"
#include "fin_plan/rent_vs_buy.h"
#include "fin_plan/sepp.h"
#include "fin_plan/tax/tax_json.h"
#include "fin_plan/tax/tax_tools.h"
#include "fin_plan/tools_json.h"

namespace vantry_desktop_lib {

namespace calculators {
namespace {

// The bodies whose arguments the page sends in another form than the computation takes.

// The monthly benchmark premium of a 40-year-old; the page cannot set it.
constexpr fin_core::Cents kAcaBenchmarkCents = 62'500;

// "Unknown kind of care." before anything is looked up; a state the table lacks gives the
// national figure.
std::expected<fin_plan::CareCost, std::string> care_cost(std::string_view state,
                                                         std::string_view kind) {
  const auto care = fin_plan::care_kind(kind);
  if (!care) return std::unexpected(std::string("Unknown kind of care."));
  return fin_plan::care_cost(state, *care);
}

std::expected<fin_plan::AcaEstimate, std::string> aca_estimate(std::vector<std::int32_t> ages,
                                                               std::int64_t household_size,
                                                               std::int64_t income_cents) {
  // The computation counts ages from 0: a negative one is taken as a newborn's, not wrapped
  // round to the oldest.
  std::vector<std::uint32_t> counted;
  counted.reserve(ages.size());
  for (const std::int32_t age : ages)
    counted.push_back(static_cast<std::uint32_t>(std::max(age, 0)));
  return fin_plan::aca_estimate(counted, household_size, income_cents, kAcaBenchmarkCents);
}

std::expected<fin_plan::tax::BunchingResult, std::string> daf_bunching(
    fin_plan::FilingStatus filing, std::int64_t income_cents, std::int64_t other_itemized_cents,
    std::int64_t giving_cents, std::int32_t years) {
  return fin_plan::tax::daf_bunching(filing, income_cents, other_itemized_cents, giving_cents,
                                     years);
}

// The built-in federal year for every row, whatever year it names.
std::vector<fin_plan::tax::TaxYearRow> tax_by_rate(fin_plan::FilingStatus filing,
                                                   std::vector<fin_plan::tax::YearIncome> years) {
  return fin_plan::tax::tax_by_rate(fin_plan::tax::FederalTaxYear::built_in(), filing, years);
}

// The rate in basis points, as the fraction the computation takes.
std::expected<std::vector<fin_plan::SeppOption>, std::string> sepp(std::int64_t balance_cents,
                                                                   std::int32_t age,
                                                                   std::int64_t rate_bp) {
  return fin_plan::sepp(balance_cents, age, static_cast<double>(rate_bp) / 10'000.0);
}

}  // namespace
}  // namespace calculators

void add_calculator_commands(CommandHandlers& handlers) {
  using frame::plain_command;

  handlers.add("estimate_tax", plain_command<&fin_plan::tax::estimate_tax, "req">());
  handlers.add("care_cost", plain_command<&calculators::care_cost, "state", "kind">());
  handlers.add("aca_estimate",
               plain_command<&calculators::aca_estimate, "ages", "householdSize", "incomeCents">());
  handlers.add("harvest_plan", plain_command<&fin_plan::tax::harvest_plan, "filing", "incomeCents",
                                             "gainsCents", "householdSize">());
  handlers.add("rsu_vest", plain_command<&fin_plan::equity::rsu_vest, "shares", "priceCents",
                                         "federalRate", "otherRate">());
  handlers.add("espp_purchase",
               plain_command<&fin_plan::equity::espp_purchase, "contributionsCents",
                             "offeringCents", "purchaseCents", "discount", "lookback">());
  handlers.add("rent_vs_buy", plain_command<&fin_plan::rent_vs_buy, "req">());
  handlers.add("daf_bunching", plain_command<&calculators::daf_bunching, "filing", "incomeCents",
                                             "otherItemizedCents", "givingCents", "years">());
  handlers.add("tax_by_rate", plain_command<&calculators::tax_by_rate, "filing", "years">());
  handlers.add("sepp", plain_command<&calculators::sepp, "balanceCents", "age", "rateBp">());
}

}  // namespace vantry_desktop_lib
