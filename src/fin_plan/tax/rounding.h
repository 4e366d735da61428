#pragma once

#include <cmath>
#include <limits>

#include "fin_core/money.h"

namespace fin_plan::tax {

using fin_core::Cents;

// Inline: a projected year goes through these thousands of times.

// An amount figured from a fraction: the nearest whole cent, halves away from zero, saturating
// at the limits of Cents, not-a-number as 0. Every such amount goes through here: a cast of an
// out-of-range double is undefined.
//
// The same result as std::round, without its library call: a projected year rounds thousands of
// times. Every double of magnitude 2^52 or more is whole, so only whole amounts reach the limits:
// 2^63 is the first double above the largest Cents, and -2^63 itself fits.
[[nodiscard]] inline Cents round_cents(double amount) {
  if (std::isnan(amount)) return 0;
  if (amount >= 0x1p63) return std::numeric_limits<Cents>::max();
  if (amount < -0x1p63) return std::numeric_limits<Cents>::min();
  // The cast truncates toward zero; the whole part is exact as a double and so is the fraction
  // left over, so a half is seen as a half.
  const auto whole = static_cast<Cents>(amount);
  const double fraction = amount - static_cast<double>(whole);
  if (fraction >= 0.5) return whole + 1;
  if (fraction <= -0.5) return whole - 1;
  return whole;
}

namespace detail {
// The sign of the exact result picks the limit it passed.
[[nodiscard]] inline Cents saturated(bool overflow, Cents result, bool negative) {
  if (!overflow) return result;
  return negative ? std::numeric_limits<Cents>::min() : std::numeric_limits<Cents>::max();
}
}  // namespace detail

// Cents arithmetic that saturates instead of overflowing: no input may make a tax step fail.
[[nodiscard]] inline Cents add_cents(Cents a, Cents b) {
  Cents out = 0;
  const bool overflow = __builtin_add_overflow(a, b, &out);
  return detail::saturated(overflow, out, b < 0);
}
[[nodiscard]] inline Cents sub_cents(Cents a, Cents b) {
  Cents out = 0;
  const bool overflow = __builtin_sub_overflow(a, b, &out);
  return detail::saturated(overflow, out, b > 0);
}
[[nodiscard]] inline Cents mul_cents(Cents a, Cents b) {
  Cents out = 0;
  const bool overflow = __builtin_mul_overflow(a, b, &out);
  return detail::saturated(overflow, out, (a < 0) != (b < 0));
}

}  // namespace fin_plan::tax
