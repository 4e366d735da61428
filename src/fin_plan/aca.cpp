/*
 * Estimates a year of health cover from the ages covered, the household size, the income and a
 * monthly benchmark premium. aca_estimate scales the premium by each person's aca_age_factor, sets
 * the income against a poverty line, and takes the credit as what the premium exceeds the
 * expected_share of income by. Factors and percentages are doubles, while amounts are rounded back
 * to whole cents at each step. Nothing is kept between calls.
 */
#include "fin_plan/aca.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "fin_plan/tax/rounding.h"

namespace fin_plan {
namespace {

using tax::add_cents;
using tax::mul_cents;
using tax::round_cents;

// Points must ascend by age, because the lookup stops at the first one not below the age asked
// for.
struct CurvePoint {
  std::uint32_t age;
  double factor;
};

// The listed ages of the curve; between two of them the factor is a straight line.
constexpr std::array<CurvePoint, 10> kCurve = {{
    {21, 1.0},
    {25, 1.004},
    {30, 1.135},
    {35, 1.222},
    {40, 1.278},
    {45, 1.5},
    {50, 1.786},
    {55, 2.23},
    {60, 2.714},
    {64, 3.0},
}};

// The factor premiums are quoted against: the benchmark is a 40-year-old's.
constexpr double kFortyFactor = 1.278;

// Bands must ascend and touch: the lookup tests only the upper end, and the lower end serves the
// interpolation.
struct Band {
  double from;  // % of the poverty line, included
  double to;    // excluded, except for the last band
  double share_from;
  double share_to;  // % of income
};

constexpr std::array<Band, 6> kBands = {{
    {0, 133, 2.10, 2.10},
    {133, 150, 3.14, 4.19},
    {150, 200, 4.19, 6.60},
    {200, 250, 6.60, 8.44},
    {250, 300, 8.44, 9.96},
    {300, 400, 9.96, 9.96},
}};

// The line is the base plus one step for each person, the first included: 1,015,000 + 550,000 =
// 1,565,000 cents for one.
constexpr Cents kPovertyBase = 1015000;
constexpr Cents kPovertyPerPerson = 550000;

// Starts from the last band, so exactly 400 still finds one. At 175, r = 25 / 50 = 0.5 and the
// share is 4.19 + 2.41 × 0.5 = 5.395.
double expected_share(double percent) {
  const Band* band = &kBands.back();
  for (const Band& b : kBands) {
    if (percent < b.to) {
      band = &b;
      break;
    }
  }
  const double r = std::clamp((percent - band->from) / (band->to - band->from), 0.0, 1.0);
  return band->share_from + (band->share_to - band->share_from) * r;
}

}  // namespace

double aca_age_factor(std::uint32_t age) {
  if (age < 15) return 0.765;
  if (age <= kCurve.front().age) return kCurve.front().factor;
  for (std::size_t k = 1; k < kCurve.size(); ++k) {
    const CurvePoint lo = kCurve[k - 1];
    const CurvePoint hi = kCurve[k];
    if (age <= hi.age) {
      // Here age is above lo.age, so the unsigned subtraction can't wrap. Age 41 gives 1 × 0.222 /
      // 5 + 1.278 = 1.3224.
      return (age - lo.age) * (hi.factor - lo.factor) / (hi.age - lo.age) + lo.factor;
    }
  }
  return kCurve.back().factor;
}

std::expected<AcaEstimate, std::string> aca_estimate(std::span<const std::uint32_t> ages,
                                                     std::int64_t household_size,
                                                     Cents income_cents, Cents benchmark_cents) {
  // Also keeps the division by the number of people below from being by zero.
  if (ages.empty()) return std::unexpected("Add at least one person who needs cover.");
  if (benchmark_cents <= 0 || income_cents < 0) {
    return std::unexpected("Income and premium must be positive.");
  }
  AcaEstimate out;
  for (const std::uint32_t age : ages) {
    const double yearly = static_cast<double>(benchmark_cents) * 12 / kFortyFactor;
    out.benchmark_cents = add_cents(out.benchmark_cents, round_cents(yearly * aca_age_factor(age)));
  }
  const auto people = static_cast<std::int64_t>(ages.size());
  // A household smaller than the number of people covered is raised to that number.
  const Cents poverty =
      add_cents(kPovertyBase, mul_cents(kPovertyPerPerson, std::max(household_size, people)));
  const double percent = 100 * static_cast<double>(income_cents) / static_cast<double>(poverty);

  // Tests the unrounded percentage, so an income one cent past the limit loses the credit although
  // fpl_percent still shows 400.0.
  if (percent > 400) {
    out.expected_cents = out.benchmark_cents;
  } else {
    const Cents u = round_cents(expected_share(percent) / 100 * static_cast<double>(income_cents));
    out.expected_cents = std::min(u, out.benchmark_cents);
    // Uses the uncapped u; a share of income above the premium gives a credit of zero, not a
    // negative one.
    out.credit_cents = std::max<Cents>(tax::sub_cents(out.benchmark_cents, u), 0);
  }
  out.net_cents = out.benchmark_cents - out.credit_cents;
  // Integer division drops any fraction of a cent.
  out.net_per_person_cents = out.net_cents / people;
  out.fpl_percent = std::round(percent * 10) / 10;
  out.cliff_cents = mul_cents(poverty, 4);
  out.medicaid_likely = percent < 138;
  return out;
}

}  // namespace fin_plan
