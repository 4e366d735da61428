/*
 * Computes two yearly withdrawal amounts for an IRA balance, one by dividing it by a life
 * expectancy and one by amortising it over that expectancy at a given rate. Inputs are checked in
 * the order age, balance, rate, and the first bad one is returned as text.
 */
#include "fin_plan/sepp.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "fin_plan/tax/rounding.h"

namespace fin_plan {
namespace {

// These bounds size the table and offset its index. Widening them without adding entries still
// compiles, but fills the gap with 0.0, which would then be used as a divisor.
constexpr std::int32_t kFirstAge = 40;
constexpr std::int32_t kLastAge = 70;

// Single life expectancy in years (the federal table in force since 2022), ages 40 to 70.
constexpr std::array<double, kLastAge - kFirstAge + 1> kSingleLife = {
    45.7, 44.8, 43.8, 42.9, 41.9, 41.0, 40.0, 39.0, 38.1, 37.1, 36.2,  // 40-50
    35.3, 34.3, 33.4, 32.5, 31.6, 30.6, 29.8, 28.9, 28.0, 27.1,        // 51-60
    26.2, 25.4, 24.5, 23.7, 22.9, 22.0, 21.2, 20.4, 19.6, 18.8,        // 61-70
};

}  // namespace

std::string_view sepp_method_text(SeppMethod method) {
  switch (method) {
    case SeppMethod::required_minimum:
      return "required_minimum";
    case SeppMethod::fixed_amortization:
      return "fixed_amortization";
  }
  return "required_minimum";
}

std::expected<std::vector<SeppOption>, std::string> sepp(Cents balance_cents, std::int32_t age,
                                                         double rate) {
  if (age < kFirstAge || age > kLastAge) {
    return std::unexpected("This calculator covers ages 40 to 70.");
  }
  if (balance_cents < 1) return std::unexpected("Enter the IRA balance you would draw on.");
  // Written so that a rate that is not a number is refused too.
  if (!(rate > 0.0 && rate <= 0.2)) {
    return std::unexpected("The interest rate must be between 0% and 20%.");
  }
  const double life = kSingleLife[static_cast<std::size_t>(age - kFirstAge)];
  // Five years on, but not before 60: age 50 gives 60, age 57 gives 62.
  const std::int32_t stop_age = std::max(60, age + 5);
  const double balance = static_cast<double>(balance_cents);
  // At age 50 the expectancy is 36.2, so a balance of 36,200,000 gives 1,000,000 by the first
  // method. In the second, a rate of 0 would make it 0 divided by 0, so the check above must
  // refuse it.
  return std::vector<SeppOption>{
      {SeppMethod::required_minimum, tax::round_cents(balance / life), false, stop_age},
      {SeppMethod::fixed_amortization,
       tax::round_cents(rate * balance / (1.0 - std::pow(1.0 + rate, -life))), true, stop_age},
  };
}

}  // namespace fin_plan
