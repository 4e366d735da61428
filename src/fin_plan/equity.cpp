/*
 * Works out two kinds of stock pay: how many vested shares are sold to cover tax withholding, and
 * how many shares an employee's contributions buy at a discount. Both functions check their input
 * first and return a message for the first rule broken. After that they count in whole shares and
 * integer cents, using double only to apply a rate. Share values go through value_of, so a huge
 * count saturates.
 */
#include "fin_plan/equity.h"

#include <algorithm>
#include <limits>

#include "fin_plan/tax/rounding.h"

namespace fin_plan::equity {
namespace {

// price x shares in 128 bits, held to the range of Cents: a huge share count must not wrap.
Cents value_of(Cents price, std::uint64_t shares) {
  // Both factors are widened before multiplying; a 64-bit product could overflow before the range
  // checks see it.
  const __int128 product = static_cast<__int128>(price) * static_cast<__int128>(shares);
  constexpr Cents kMax = std::numeric_limits<Cents>::max();
  constexpr Cents kMin = std::numeric_limits<Cents>::min();
  if (product > kMax) return kMax;
  if (product < kMin) return kMin;
  return fin_core::money::mul_div_round(static_cast<Cents>(product), 1, 1);
}

}  // namespace

std::expected<RsuVest, std::string> rsu_vest(std::uint64_t shares, Cents price_cents,
                                             double federal_rate, double other_rate) {
  if (price_cents < 1) return std::unexpected("The share price must be more than zero.");
  const double rate = federal_rate + other_rate;
  // Written as a negated range so that not-a-number, which fails every comparison, is refused too.
  if (!(rate >= 0 && rate < 1))
    return std::unexpected("Tax rates must add up to between 0% and 100%.");

  RsuVest out;
  out.value_cents = value_of(price_cents, shares);
  out.withheld_cents = tax::round_cents(rate * static_cast<double>(out.value_cents));
  if (out.withheld_cents > 0) {
    // Whole shares are sold until they cover the withholding.
    const auto withheld = static_cast<std::uint64_t>(out.withheld_cents);
    const auto price = static_cast<std::uint64_t>(price_cents);
    // Rounds the division up: 833 withheld at 333 a share is 2 with 167 left, so 3 are sold. The
    // cap at the vested count keeps the unsigned subtraction below from wrapping.
    out.shares_sold = std::min(withheld / price + (withheld % price != 0 ? 1 : 0), shares);
  }
  out.shares_kept = shares - out.shares_sold;
  out.cash_back_cents = std::max<Cents>(
      tax::sub_cents(value_of(price_cents, out.shares_sold), out.withheld_cents), 0);
  return out;
}

std::expected<EsppPurchase, std::string> espp_purchase(Cents contributions_cents,
                                                       Cents offering_price_cents,
                                                       Cents purchase_price_cents, double discount,
                                                       bool look_back) {
  if (!(discount >= 0 && discount <= 0.15))
    return std::unexpected("The ESPP discount can be at most 15%.");
  if (offering_price_cents < 1 || purchase_price_cents < 1)
    return std::unexpected("Share prices must be more than zero.");
  if (contributions_cents < 0) return std::unexpected("Contributions can't be negative.");

  // The look-back can only lower the base: with 1,000 at offering and 1,200 at purchase it is
  // 1,000, and with 1,500 at offering it stays 1,200.
  const Cents base = look_back && offering_price_cents < purchase_price_cents
                         ? offering_price_cents
                         : purchase_price_cents;
  EsppPurchase out;
  // At most 15% off a price of at least one cent never rounds to 0.
  out.purchase_price_cents = tax::round_cents(static_cast<double>(base) * (1.0 - discount));
  // Division drops the fraction of a share: 10,000 at 850 buys 11, costs 9,350 and leaves 650.
  const Cents shares = contributions_cents / out.purchase_price_cents;
  out.shares = static_cast<std::uint64_t>(shares);
  const Cents cost = out.purchase_price_cents * shares;  // never above the contributions
  out.leftover_cents = contributions_cents - cost;
  // The gain is measured against the full purchase-date price, not the base, so it includes what
  // the look-back adds: 11 x 1,200 - 9,350 = 3,850.
  out.discount_gain_cents = tax::sub_cents(value_of(purchase_price_cents, out.shares), cost);
  return out;
}

}  // namespace fin_plan::equity
