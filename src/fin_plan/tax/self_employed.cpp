/*
 * Turns self-employed income active in the start year into yearly limits for two kinds of
 * retirement account. The path runs from earnings through payroll tax to net earnings, and both
 * limits are drawn from that net figure. Pieces are figured separately, so two pieces of one
 * person do not share a ceiling. Amounts are in cents, rounded after each multiplication and added
 * with saturation.
 */
#include "fin_plan/tax/self_employed.h"

#include <algorithm>
#include <cstdint>

#include "fin_plan/tax/federal_data.h"
#include "fin_plan/tax/rounding.h"

namespace fin_plan::tax::federal::extras {
namespace {

constexpr Cents kElectiveLimit = 7'200'000;
constexpr Cents kEmployeeDeferral = 2'450'000;

// Only the years are subtracted, so the birthday does not matter: a person born in December 1976
// counts as 50 for a plan starting in 2026.
std::int64_t age_at_start(const PlanInput& input, std::size_t person) {
  if (person >= input.people.size()) return 40;
  return std::int64_t{input.start_year} -
         std::int64_t{static_cast<int>(input.people[person].birth_date.year())};
}

Cents catch_up(std::int64_t age) {
  if (age >= 60 && age <= 63) return 1'125'000;
  if (age < 50) return 0;
  return 800'000;
}

}  // namespace

std::vector<SelfEmployedLimit> self_employed_limits(const PlanInput& input) {
  std::vector<SelfEmployedLimit> out;
  const Fica fica = FederalTaxYear::built_in().fica;
  for (const IncomePiece& piece : input.income) {
    if (!piece.self_employed || piece.first_year > input.start_year ||
        input.start_year > piece.last_year) {
      continue;
    }
    const Cents amount = piece.amount_cents;
    const Cents base = round_cents(static_cast<double>(std::max<Cents>(amount, 0)) * 0.9235);
    Cents half_tax = 0;
    if (base > 0) {
      const Cents medicare = round_cents(static_cast<double>(base) * 2.0 * fica.medicare_rate);
      const Cents ss_base = std::min(std::max<Cents>(fica.ss_wage_base, 0), base);
      const Cents social = round_cents(static_cast<double>(ss_base) * 2.0 * fica.ss_rate);
      half_tax = round_cents(static_cast<double>(add_cents(medicare, social)) * 0.5);
    }
    const Cents net = std::max<Cents>(sub_cents(amount, half_tax), 0);
    const Cents employer = round_cents(static_cast<double>(net) * 0.2);
    const Cents extra = catch_up(age_at_start(input, piece.person));
    SelfEmployedLimit line;
    line.label = piece.label;
    line.net_earnings_cents = amount;
    // Net earnings are themselves one of the bounds, so a loss, floored to 0 above, gives 0 even
    // when the person's age adds a catch-up amount.
    line.solo401k_cents =
        std::min({net, add_cents(extra, kElectiveLimit),
                  add_cents(add_cents(extra, employer), kEmployeeDeferral)});
    line.sep_ira_cents = std::min(employer, kElectiveLimit);
    line.saving_cents = piece.contribution_cents;
    out.push_back(std::move(line));
  }
  return out;
}

}  // namespace fin_plan::tax::federal::extras
