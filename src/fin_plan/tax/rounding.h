#pragma once

#include "fin_core/money.h"

namespace fin_plan::tax {

using fin_core::Cents;

// An amount figured from a fraction: the nearest whole cent, halves away from zero, saturating
// at the limits of Cents, not-a-number as 0. Every such amount goes through here: a cast of an
// out-of-range double is undefined.
[[nodiscard]] Cents round_cents(double amount);

// Cents arithmetic that saturates instead of overflowing: no input may make a tax step fail.
[[nodiscard]] Cents add_cents(Cents a, Cents b);
[[nodiscard]] Cents sub_cents(Cents a, Cents b);
[[nodiscard]] Cents mul_cents(Cents a, Cents b);

}  // namespace fin_plan::tax
