/*
 * Simulates a buyer and a renter month by month and finds the first year after which the buyer is
 * ahead. A request in basis points has its rates checked and turned into fractions, then the
 * compare step checks amounts and years before it runs the simulation. The simulation refuses
 * nothing itself and keeps no state between calls: each horizon is replayed from month zero, so
 * the final figures and the break-even search rest on the same formulas. The two savings balances
 * stay unrounded until the result is filled in.
 */
#include "fin_plan/rent_vs_buy.h"

#include <algorithm>
#include <cmath>

#include "fin_plan/mortgage.h"
#include "fin_plan/tax/rounding.h"

namespace fin_plan {
namespace {

using tax::round_cents;

constexpr std::int64_t kLowestRateBp = -1000;
constexpr std::int64_t kHighestRateBp = 3000;

double fraction(std::int64_t bp) {
  return static_cast<double>(bp) / 10000;
}

}  // namespace

std::expected<RentVsBuy, std::string> rent_vs_buy(const Request& q) {
  for (const std::int64_t bp : {q.mortgage_rate_bp, q.carrying_bp, q.upkeep_bp, q.appreciation_bp,
                                q.selling_cost_bp, q.rent_growth_bp, q.invest_return_bp}) {
    if (bp < kLowestRateBp || bp > kHighestRateBp) {
      return std::unexpected("Rates should be between -10% and 30%.");
    }
  }
  return rent_buy_compare({
      .price_cents = q.price_cents,
      .down_payment_cents = q.down_payment_cents,
      .mortgage_rate = fraction(q.mortgage_rate_bp),
      .mortgage_years = q.mortgage_years,
      .carrying = fraction(q.carrying_bp),
      .upkeep = fraction(q.upkeep_bp),
      .appreciation = fraction(q.appreciation_bp),
      .selling_cost = fraction(q.selling_cost_bp),
      .monthly_rent_cents = q.monthly_rent_cents,
      .rent_growth = fraction(q.rent_growth_bp),
      .invest_return = fraction(q.invest_return_bp),
      .years = q.years,
  });
}

std::expected<RentVsBuy, std::string> rent_buy_compare(const RentBuyInput& in) {
  if (in.price_cents < 1 || in.monthly_rent_cents < 1) {
    return std::unexpected("Enter a price and a rent above zero.");
  }
  if (in.down_payment_cents < 0 || in.down_payment_cents > in.price_cents) {
    return std::unexpected("The down payment must be between zero and the price.");
  }
  if (in.years < 1 || in.years > 50 || in.mortgage_years < 1 || in.mortgage_years > 40) {
    return std::unexpected("Use 1 to 50 years to compare and a 1 to 40 year mortgage.");
  }
  const auto [buy, rent] = rent_buy_net_worth(in, in.years);

  RentVsBuy out;
  out.years = in.years;
  // The last year was already simulated above, so the loop stops one short of it and the check
  // after the loop reuses that result. The comparison is strict: a tie does not count as breaking
  // even.
  for (std::int32_t k = 1; k < in.years && !out.break_even_year; ++k) {
    const auto [buy_k, rent_k] = rent_buy_net_worth(in, k);
    if (buy_k > rent_k) out.break_even_year = k;
  }
  if (!out.break_even_year && buy > rent) out.break_even_year = in.years;

  const double loan = static_cast<double>(in.price_cents - in.down_payment_cents);
  const double payment = level_payment(loan, in.mortgage_rate, 12.0 * in.mortgage_years);
  out.buy_net_worth_cents = round_cents(buy);
  out.rent_net_worth_cents = round_cents(rent);
  out.buy_advantage_cents = round_cents(buy - rent);
  out.monthly_payment_cents = round_cents(payment);
  return out;
}

std::pair<double, double> rent_buy_net_worth(const RentBuyInput& in, std::int32_t years) {
  const double price = static_cast<double>(in.price_cents);
  // Loan and payment are rounded to whole cents here, so the monthly costs and the remaining
  // balance use the same payment.
  const double loan = static_cast<double>(
      round_cents(std::max(price - static_cast<double>(in.down_payment_cents), 0.0)));
  const double months = std::max(12.0 * in.mortgage_years, 1.0);
  const double payment =
      static_cast<double>(round_cents(level_payment(loan, in.mortgage_rate, months)));
  // The twelfth root of the yearly factor: twelve monthly steps at a 12% return multiply savings
  // by 1.12, not by 1.01 to the twelfth.
  const double growth = std::pow(1 + in.invest_return, 1.0 / 12);
  const double rent = static_cast<double>(in.monthly_rent_cents);

  double renter = static_cast<double>(in.down_payment_cents);
  double owner = 0;
  const std::int64_t total_months = 12 * static_cast<std::int64_t>(years);
  for (std::int64_t i = 0; i < total_months; ++i) {
    const std::int64_t y = i / 12;
    const double year = static_cast<double>(y);
    const double rent_of_month = rent * std::pow(1 + in.rent_growth, year);
    double owning = price * std::pow(1 + in.appreciation, year) * (in.carrying + in.upkeep) / 12;
    if (y < in.mortgage_years) owning += payment;
    const double d = owning - rent_of_month;
    // Savings grow before the deposit, so a month's deposit first earns in the next month. With
    // owning at 275,595 and rent at 250,000, the renter adds 25,595 and the owner nothing.
    renter = renter * growth + std::max(d, 0.0);
    owner = owner * growth + std::max(-d, 0.0);
  }

  double remaining = 0;
  if (years < in.mortgage_years) {
    const double k = static_cast<double>(total_months);
    // The other branch divides by the monthly rate, so zero must be handled apart; negative rates
    // come here too.
    if (in.mortgage_rate <= 0) {
      remaining = static_cast<double>(round_cents(std::max(loan - k * payment, 0.0)));
    } else {
      const double r = in.mortgage_rate / 12;
      const double a = std::pow(1 + r, k);
      // The loan with interest, less the payments with theirs. A payment rounded up can overshoot
      // near the end, hence the floor at zero.
      remaining = static_cast<double>(round_cents(std::max(loan * a - payment * (a - 1) / r, 0.0)));
    }
  }
  const double value = price * std::pow(1 + in.appreciation, static_cast<double>(years));
  return {value * (1 - in.selling_cost) - remaining + owner, renter};
}

}  // namespace fin_plan
