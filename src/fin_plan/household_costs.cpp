/*
 * Computes the yearly amounts that health, a home and children add to or take from a household's
 * spending, from plain figures and without shared state. Health costs and the home's changes come
 * back as lists of year and amount, where years without a change may be absent and a negative
 * amount lowers spending. Sums of cents go through the helpers of the tax code, and amounts taken
 * from doubles through round_cents. Home prices are projected to the sale year to find the tax and
 * the debt, and both are then brought back to today's money.
 */
#include "fin_plan/household_costs.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "fin_plan/tax/rounding.h"

namespace fin_plan {
namespace {

using tax::add_cents;
using tax::mul_cents;
using tax::sub_cents;

constexpr Cents kCreditPerChild = 220'000;
constexpr Cents kCreditStepCents = 5'000;   // lost per started step above the limit
constexpr Cents kCreditStepSize = 100'000;  // of income
constexpr Cents kCreditLimitJoint = 40'000'000;
constexpr Cents kCreditLimitOther = 20'000'000;

constexpr double kPriceRise = 1.025;  // homes, rents and payments rise 2.5% a year
// Unlike the home's value, these exclusions are not raised with prices, so a later sale has more
// taxable gain.
constexpr Cents kSaleExclusionJoint = 50'000'000;
constexpr Cents kSaleExclusionOther = 25'000'000;
constexpr double kSaleGainTax = 0.15;

[[nodiscard]] std::int32_t clamp_i32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

std::vector<PathSegment> segments_of_path(std::span<const YearAmount> path) {
  std::vector<PathSegment> out;
  for (const YearAmount& entry : path) {
    // The year is compared in 64 bits because adding 1 to the largest 32-bit year would overflow.
    // A repeated year or a gap starts a new stretch even at the same amount.
    if (!out.empty() && out.back().amount_cents == entry.amount &&
        std::int64_t{out.back().last_year} + 1 == entry.year) {
      out.back().last_year = entry.year;
    } else {
      out.push_back({entry.year, entry.year, entry.amount});
    }
  }
  return out;
}

Cents child_tax_credit(FilingStatus filing, Cents income_cents, std::size_t under_17) {
  const Cents limit = filing == FilingStatus::married_joint ? kCreditLimitJoint : kCreditLimitOther;
  // income - limit cannot overflow once income is above the (positive) limit.
  const Cents excess = income_cents > limit ? income_cents - limit : 0;
  // A started step counts in full: a joint income one dollar over the limit loses $50, so two
  // children bring 4,400 - 50 = $4,350.
  const Cents steps = excess / kCreditStepSize + (excess % kCreditStepSize != 0 ? 1 : 0);
  const Cents children =
      static_cast<Cents>(std::min<std::size_t>(under_17, std::numeric_limits<Cents>::max()));
  return std::max<Cents>(
      0, sub_cents(mul_cents(children, kCreditPerChild), mul_cents(steps, kCreditStepCents)));
}

std::int32_t year_of_date(fin_core::Day day) {
  return static_cast<int>(day.year());
}

std::vector<YearCost> health_cost_years(const HealthFigures& health,
                                        std::span<const PlanPerson> people, std::int32_t first_year,
                                        std::int32_t age_limit) {
  std::vector<YearCost> out;
  if (people.empty()) return out;
  // std::clamp would let a NaN chance through, so it is turned into 0 first.
  const double chance =
      std::isnan(health.ltc_chance) ? 0.0 : std::clamp(health.ltc_chance, 0.0, 1.0);
  const Cents ltc_cents = round_cents(static_cast<double>(health.ltc_annual_cents) * chance);
  const std::int64_t ltc_start = health.ltc_start_age;
  // The end age is exclusive: a start at 80 for 3 years covers 80, 81 and 82.
  const std::int64_t ltc_end = ltc_start + health.ltc_years;
  // The first person sets the last year even when marked deceased; a younger partner's costs after
  // it are not listed.
  const std::int64_t last = std::int64_t{year_of_date(people.front().birth_date)} + age_limit;
  for (std::int64_t y = first_year; y <= last; ++y) {
    Cents v = 0;
    for (std::size_t i = 0; i < people.size(); ++i) {
      if (people[i].deceased) continue;
      // The age is the one reached during the calendar year, so a birthday in December counts from
      // January.
      const std::int64_t age = y - year_of_date(people[i].birth_date);
      if (age > age_limit) continue;
      v = add_cents(v, age < 65 ? health.pre65_cents : health.post65_cents);
      // Care is added for the first person alone, and only while living, as the deceased are
      // skipped above.
      if (i == 0 && health.ltc_on && age >= ltc_start && age < ltc_end) v = add_cents(v, ltc_cents);
    }
    // A year without cost gets no entry, so the result may have gaps.
    if (v <= 0) continue;
    const double factor =
        std::pow(1.0 + health.excess_inflation, static_cast<double>(y - first_year));
    out.push_back({round_cents(factor * static_cast<double>(v)), clamp_i32(y)});
  }
  return out;
}

std::vector<YearCost> home_cost_years(const HomeFigures& home, FilingStatus filing,
                                      std::int32_t first_year, std::int32_t last_year) {
  std::vector<YearCost> out;
  const std::int64_t y0 = first_year;
  const std::int64_t years_left = std::max<std::int64_t>(0, home.mortgage_years_left);
  // At least one month, so that the payment formulas never divide by a zero count when no years
  // are left.
  const std::int64_t months = std::max<std::int64_t>(1, 12 * years_left);
  const auto balance = static_cast<double>(std::max<Cents>(0, home.mortgage_balance_cents));
  const double m = home.mortgage_rate / 12.0;
  const bool rated = home.mortgage_rate > 0.0;  // not-a-number counts as no rate
  // The level monthly payment that repays the balance with interest over the months left, or equal
  // parts of the balance without a rate.
  const Cents payment =
      rated ? round_cents(m * balance / (1.0 - std::pow(1.0 + m, -static_cast<double>(months))))
            : round_cents(balance / static_cast<double>(months));
  const bool no_mortgage = years_left < 1 || home.mortgage_balance_cents < 1;

  const bool sale = home.sell_year.has_value();
  const std::int64_t s = sale ? std::int64_t{*home.sell_year} - y0 : 0;
  // k0 is the first year offset at which housing costs change: the end of the mortgage, or the
  // sale if it comes earlier or there is no mortgage. A sale before the first year counts from
  // offset 0. With neither sale nor mortgage nothing changes.
  std::int64_t k0 = years_left;
  if (sale) {
    if (no_mortgage || s < years_left) k0 = std::max<std::int64_t>(0, s);
  } else if (no_mortgage) {
    return out;
  }

  // The yearly payment, in today's money, at the time it stops.
  const Cents stopped = no_mortgage ? 0
                                    : round_cents(12.0 * static_cast<double>(payment) /
                                                  std::pow(kPriceRise, static_cast<double>(k0)));
  // The stopped payment is deflated once, at k0, and stays constant after that: $24,000 a year
  // ending in 10 years is 24,000 / 1.025^10, about $18,750 today.
  for (std::int64_t k = k0; k <= std::int64_t{last_year} - y0; ++k) {
    // Rent begins the year after the sale. With a sale at offset 3 and 10 mortgage years left,
    // offset 3 shows only the saved payment, and offset 4 onward shows rent less that payment.
    const Cents housing = sale && s < k ? home.rent_after_cents : 0;
    if (housing != stopped) out.push_back({sub_cents(housing, stopped), clamp_i32(y0 + k)});
  }

  // A sale outside the plan's years adds no sale amount, but the rent entries made above remain.
  if (!sale || s < 0 || y0 + s > last_year) return out;
  const double g = std::pow(kPriceRise, static_cast<double>(s));
  const auto value = static_cast<double>(home.value_cents);
  const Cents cost_today = round_cents(home.selling_cost_share * value);
  const Cents value_then = round_cents(value * g);
  const Cents cost_then = round_cents(static_cast<double>(value_then) * home.selling_cost_share);
  const Cents exclusion =
      filing == FilingStatus::married_joint ? kSaleExclusionJoint : kSaleExclusionOther;
  // The gain is taken in the prices of the sale year. For a couple, a $900K price less 500K
  // exclusion, 54K costs and 200K basis leaves 146K, taxed at $21,900.
  const Cents gain =
      sub_cents(sub_cents(sub_cents(value_then, exclusion), cost_then), home.basis_cents);
  const Cents tax_then = round_cents(static_cast<double>(std::max<Cents>(0, gain)) * kSaleGainTax);
  Cents left_then = 0;
  // Debt remains only if the sale comes before the mortgage ends.
  if (s < years_left) {
    const double paid_months = 12.0 * static_cast<double>(s);
    const auto owed = static_cast<double>(home.mortgage_balance_cents);
    const auto p = static_cast<double>(payment);
    double left = 0.0;
    if (rated) {
      // The balance grown with interest, less the payments made so far and their interest. At
      // offset 0 grown is 1, and the full balance is owed.
      const double grown = std::pow(1.0 + m, paid_months);
      left = owed * grown - p * (grown - 1.0) / m;
    } else {
      left = owed - paid_months * p;
    }
    // A rounded payment can repay slightly more than is owed: nothing is left then, never less.
    left_then = round_cents(std::max(0.0, left));
  }
  // Tax and remaining debt are divided by g to reach today's money; the other parts already are in
  // it. A $500K home with 30K costs and 100K debt gives 30 + 100 - 500, an inflow of $370K.
  Cents amount = add_cents(cost_today, round_cents(static_cast<double>(tax_then) / g));
  amount = add_cents(amount, home.replacement_cost_cents);
  amount = add_cents(amount, round_cents(static_cast<double>(left_then) / g));
  amount = sub_cents(amount, home.value_cents);
  const std::int32_t sale_year = clamp_i32(y0 + s);
  // The sale year may already have an entry for the stopped payment, and merging keeps one entry
  // per year. Without a mortgage it has none, so the sale is appended after the later rent years
  // and the list is not in year order.
  const auto same_year = std::ranges::find(out, sale_year, &YearCost::year);
  if (same_year != out.end()) {
    same_year->cents = add_cents(same_year->cents, amount);
  } else {
    out.push_back({amount, sale_year});
  }
  return out;
}

}  // namespace fin_plan
