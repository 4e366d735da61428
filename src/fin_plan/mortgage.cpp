/*
 * Follows a level-payment mortgage to a later balance or to its payoff beside an offset, and works
 * out a capped income deduction. Both mortgage paths take their payment from level_of, already
 * rounded to cents, so they track what is really paid. Sums run in doubles and are rounded to
 * cents at the end.
 */
#include "fin_plan/mortgage.h"

#include <algorithm>
#include <cmath>

#include "fin_plan/tax/rounding.h"

namespace fin_plan {
namespace {

using tax::round_cents;

constexpr std::uint32_t kMaxOffsetMonths = 1200;

struct Level {
  double months;
  double r;        // monthly rate
  double payment;  // whole cents
};

Level level_of(Cents balance, double rate, std::int32_t years_left) {
  Level out;
  // At least one month, so that level_payment never divides by a term of 0.
  out.months = std::max(12.0 * years_left, 1.0);
  out.r = rate / 12;
  const double b = static_cast<double>(std::max<Cents>(balance, 0));
  out.payment = static_cast<double>(round_cents(level_payment(b, rate, out.months)));
  return out;
}

}  // namespace

double level_payment(double loan, double yearly_rate, double months) {
  if (yearly_rate <= 0) return loan / months;
  const double r = yearly_rate / 12;
  return loan * r / (1 - std::pow(1 + r, -months));
}

Cents mortgage_balance_after(Cents balance, double rate, std::int32_t years_left,
                             std::int32_t years_passed) {
  if (years_passed >= years_left) return 0;
  const Level level = level_of(balance, rate, years_left);
  const double k = 12.0 * years_passed;
  const double owed = static_cast<double>(balance);
  double left = 0;
  if (rate > 0) {
    const double a = std::pow(1 + level.r, k);
    // The balance grown for k months, less the payments grown likewise. For 30,000,000 at 6% over
    // 30 years, after ten years a is about 1.8194 and 25,105,743 is left.
    left = owed * a - level.payment * (a - 1) / level.r;
  } else {
    left = owed - level.payment * k;
  }
  // Not-a-number passes through std::max here, since its comparison is false, and reaches
  // round_cents.
  return round_cents(std::max(left, 0.0));
}

OffsetPayoff offset_payoff(Cents balance, double rate, std::int32_t years_left,
                           Cents offset_cents) {
  if (balance <= 0) return {};
  const Level level = level_of(balance, rate, years_left);
  double d = static_cast<double>(balance);
  const double offset = static_cast<double>(std::max<Cents>(offset_cents, 0));
  OffsetPayoff out;
  double interest = 0;
  while (out.months < kMaxOffsetMonths) {
    const double i = std::max(d - offset, 0.0) * level.r;
    // Inside the offset the interest is 0, which would equal a payment rounded to 0. Testing d
    // first lets that case run on to the month limit.
    if (d > offset && i >= level.payment) break;
    interest += i;
    d = d + i - level.payment;
    ++out.months;
    if (d <= 0.5) break;
  }
  out.interest_cents = round_cents(interest);
  return out;
}

Cents qbi_deduction(FilingStatus status, Cents business_income_cents, Cents taxable_income_cents) {
  // Income exactly at the threshold still gets the deduction.
  const Cents threshold = status == FilingStatus::married_joint ? 40350000 : 20175000;
  if (taxable_income_cents > threshold) return 0;
  const auto fifth = [](Cents cents) {
    return round_cents(0.2 * static_cast<double>(std::max<Cents>(cents, 0)));
  };
  return std::min(fifth(business_income_cents), fifth(taxable_income_cents));
}

}  // namespace fin_plan
