#pragma once

// Substantially equal periodic payments: the yearly amount that may be drawn from an IRA before
// 59 1/2 without the early-withdrawal penalty.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "fin_core/money.h"

namespace fin_plan {

using fin_core::Cents;

enum class SeppMethod : std::uint8_t { required_minimum, fixed_amortization };

// "required_minimum", "fixed_amortization".
[[nodiscard]] std::string_view sepp_method_text(SeppMethod method);

struct SeppOption {
  SeppMethod method = SeppMethod::required_minimum;
  Cents yearly_cents = 0;
  bool level = false;  // the amount stays the same every year
  std::int32_t earliest_stop_age = 0;
  bool operator==(const SeppOption&) const = default;
};

// The required-minimum and the fixed-amortisation amounts, in that order, for a balance, an age
// of 40 to 70 and a yearly rate in (0, 0.2]; or the text of the first figure that is out of range.
[[nodiscard]] std::expected<std::vector<SeppOption>, std::string> sepp(Cents balance_cents,
                                                                       std::int32_t age,
                                                                       double rate);

}  // namespace fin_plan
