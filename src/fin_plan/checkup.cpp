/*
 * Compares a list of holdings with a simple target mix, works out what its fees cost and flags the
 * holdings that stand out. investment_checkup validates the whole list first, then sums the values
 * by class; shares, weighted fee and flags all divide by that one total, so it must be positive
 * before any of them is computed.
 */
#include "fin_plan/checkup.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "fin_json/record.h"
#include "fin_plan/tax/rounding.h"

namespace fin_plan {
namespace {

using tax::add_cents;
using tax::round_cents;

constexpr double kGrowth = 1.05;  // the yearly return the fee cost is figured at
constexpr double kCashTarget = 0.05;

// The stock target in tenths, so that the targets are the decimal fractions they stand for
// (0.4 less two steps is 0.2, not 0.20000000000000004).
int stock_tenths(Risk risk, std::int32_t age) {
  int tenths = risk == Risk::conservative ? 4 : risk == Risk::moderate ? 6 : 8;
  // The steps add up: moderate goes from 6 to 5 at 60 and to 4 at 70.
  if (age >= 60) tenths -= 1;
  if (age >= 70) tenths -= 1;
  return std::max(tenths, 1);
}

}  // namespace

std::array<std::string_view, risk_count> json_enum(fin_json::Tag<Risk>) {
  return fin_json::enum_texts("conservative", "moderate", "aggressive");
}

std::expected<Checkup, std::string> investment_checkup(std::span<const Holding> holdings, Risk risk,
                                                       std::int32_t age) {
  if (holdings.empty()) return std::unexpected("Add at least one holding.");
  // The whole list is checked for negatives before any fee is held to the cap, so a negative in a
  // later holding is reported ahead of a high fee in an earlier one.
  for (const Holding& h : holdings)
    if (h.value_cents < 0 || h.expense_bp < 0)
      return std::unexpected("Values and fees cannot be negative.");
  for (const Holding& h : holdings)
    if (h.expense_bp > 500) return std::unexpected("A fee above 5% a year looks like a typo.");
  Checkup out;
  std::array<fin_core::Cents, class_count> by_class{};
  for (const Holding& h : holdings) {
    out.total_cents = add_cents(out.total_cents, h.value_cents);
    // Class values index this array, the targets and the mix alike, so all three must keep the
    // order stock, bond, cash, other.
    auto& sum = by_class[static_cast<std::size_t>(h.asset_class)];
    sum = add_cents(sum, h.value_cents);
  }
  if (out.total_cents < 1) return std::unexpected("The holdings add up to nothing.");
  const double total = static_cast<double>(out.total_cents);

  // Bonds take what stock and cash leave: 1 - stock - 0.05, figured in hundredths.
  const int tenths = stock_tenths(risk, age);
  const double stock = tenths / 10.0;
  // Moderate at 45 has 6 tenths: stock 0.6, bonds (95 - 60) / 100 = 0.35, cash 0.05 and nothing
  // for other.
  const std::array<double, class_count> targets = {stock, (95 - 10 * tenths) / 100.0, kCashTarget,
                                                   0.0};
  for (std::size_t i = 0; i < class_count; ++i)
    out.mix.push_back(
        {static_cast<Class>(i), static_cast<double>(by_class[i]) / total, targets[i]});
  out.stock_gap = out.mix[0].share - stock;

  // Fees stay unrounded until the sum is done, so small amounts are not lost holding by holding:
  // 2.4 + 11.4 + 0.75 cents gives 14.55, which rounds to 15.
  double fees = 0;
  for (const Holding& h : holdings)
    fees += static_cast<double>(h.value_cents) * static_cast<double>(h.expense_bp) / 10'000.0;
  out.weighted_fee = fees / total;
  out.yearly_fee_cents = round_cents(fees);
  // The fee comes off the yearly growth rate, and the cost is the gap between the two balances
  // after 20 years, with nothing added or withdrawn.
  out.fee_cost_20y_cents =
      round_cents(total * std::pow(kGrowth, 20) - total * std::pow(kGrowth - out.weighted_fee, 20));

  for (const Holding& h : holdings) {
    const double share = static_cast<double>(h.value_cents) / total;
    // Cash and a one-holding list cannot be too concentrated.
    if (holdings.size() > 1 && h.asset_class != Class::cash) {
      if (h.single_stock && share > 0.05)
        out.flags.push_back({h.name, share, "One company's stock above 5% of the portfolio"});
      if (!h.single_stock && share > 0.10)
        out.flags.push_back({h.name, share, "Above 10% of the portfolio in one holding"});
    }
    // This test also covers cash and a lone holding, and a holding can be flagged twice, for its
    // size and then for its fee. 75 basis points pass; 76 do not.
    if (static_cast<double>(h.expense_bp) / 10'000.0 > 0.0075)
      out.flags.push_back({h.name, share,
                           fmt::format("Fee of {:.2f}% a year is high",
                                       static_cast<double>(h.expense_bp) / 100.0)});
  }
  return out;
}

}  // namespace fin_plan
