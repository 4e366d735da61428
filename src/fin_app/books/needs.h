#pragma once

// The needs-and-wants view: a year of spending per category, marked need or want.

#include <cstdint>
#include <vector>

#include "fin_app/books/pace.h"
#include "fin_core/money.h"

namespace fin_app {

struct NeedsWants {
  std::int64_t months = 0;  // complete months examined, 0 to 12
  fin_core::Cents needs_cents = 0;
  fin_core::Cents wants_cents = 0;
  std::vector<NeedRow> rows;

  bool operator==(const NeedsWants&) const = default;
};

// Largest yearly amount first, equal amounts by name in byte order.
void order_needs_wants_rows(std::vector<NeedRow>& rows);

}  // namespace fin_app
