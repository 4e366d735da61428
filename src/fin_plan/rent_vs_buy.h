#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "fin_core/money.h"

namespace fin_plan {

using fin_core::Cents;

// The rent-versus-buy question as the page asks it: cents and basis points.
struct Request {
  Cents price_cents = 0;
  Cents down_payment_cents = 0;
  std::int64_t mortgage_rate_bp = 0;
  std::int32_t mortgage_years = 0;
  std::int64_t carrying_bp = 0;  // yearly tax and insurance, as a share of the home's value
  std::int64_t upkeep_bp = 0;
  std::int64_t appreciation_bp = 0;
  std::int64_t selling_cost_bp = 0;  // share of the final value
  Cents monthly_rent_cents = 0;      // of the first year
  std::int64_t rent_growth_bp = 0;
  std::int64_t invest_return_bp = 0;
  std::int32_t years = 0;  // years compared
};

// The same question with every rate as a fraction.
struct RentBuyInput {
  Cents price_cents = 0;
  Cents down_payment_cents = 0;
  double mortgage_rate = 0;
  std::int32_t mortgage_years = 0;
  double carrying = 0;
  double upkeep = 0;
  double appreciation = 0;
  double selling_cost = 0;
  Cents monthly_rent_cents = 0;
  double rent_growth = 0;
  double invest_return = 0;
  std::int32_t years = 0;
};

struct RentVsBuy {
  std::int32_t years = 0;
  Cents buy_net_worth_cents = 0;
  Cents rent_net_worth_cents = 0;
  Cents buy_advantage_cents = 0;  // buy minus rent
  Cents monthly_payment_cents = 0;
  std::optional<std::int32_t> break_even_year;  // the first year after which buying is ahead
  bool operator==(const RentVsBuy&) const = default;
};

// Checks the rates ("Rates should be between -10% and 30%.") and compares.
[[nodiscard]] std::expected<RentVsBuy, std::string> rent_vs_buy(const Request& request);

// Checks the price and rent, the down payment and the years, in that order, then compares.
[[nodiscard]] std::expected<RentVsBuy, std::string> rent_buy_compare(const RentBuyInput& input);

// Net worth after n years (buying, renting), in cents: whichever side pays less each month
// invests the difference; the renter also invests the down payment.
[[nodiscard]] std::pair<double, double> rent_buy_net_worth(const RentBuyInput& input,
                                                           std::int32_t years);

}  // namespace fin_plan
