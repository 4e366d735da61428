#pragma once

// Income and spending by period, the building block of the close check, the forecast and the
// recap; and the ordering of lines by size.

#include <cstdint>
#include <vector>

#include "fin_core/money.h"

namespace fin_app {

struct TxnView;

// |cents| without overflow: |INT64_MIN| has no signed form.
[[nodiscard]] std::uint64_t cents_magnitude(fin_core::Cents cents);

// Largest magnitude of amountCents first; equal magnitudes keep their order.
void order_txns_by_size(std::vector<TxnView>& lines);

}  // namespace fin_app
