#include "fin_plan/tax/rounding.h"

#include <cmath>
#include <limits>

namespace fin_plan::tax {
namespace {

constexpr Cents kMax = std::numeric_limits<Cents>::max();
constexpr Cents kMin = std::numeric_limits<Cents>::min();

// The sign of the exact result picks the limit it passed.
Cents saturated(bool overflow, Cents result, bool negative) {
  if (!overflow) return result;
  return negative ? kMin : kMax;
}

}  // namespace

Cents round_cents(double amount) {
  if (std::isnan(amount)) return 0;
  const double whole = std::round(amount);
  // 2^63 is the first double above the largest Cents; -2^63 itself fits.
  if (whole >= 0x1p63) return kMax;
  if (whole < -0x1p63) return kMin;
  return static_cast<Cents>(whole);
}

Cents add_cents(Cents a, Cents b) {
  Cents out = 0;
  const bool overflow = __builtin_add_overflow(a, b, &out);
  return saturated(overflow, out, b < 0);
}

Cents sub_cents(Cents a, Cents b) {
  Cents out = 0;
  const bool overflow = __builtin_sub_overflow(a, b, &out);
  return saturated(overflow, out, b > 0);
}

Cents mul_cents(Cents a, Cents b) {
  Cents out = 0;
  const bool overflow = __builtin_mul_overflow(a, b, &out);
  return saturated(overflow, out, (a < 0) != (b < 0));
}

}  // namespace fin_plan::tax
