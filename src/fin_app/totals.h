#pragma once

// Income and spending by period, the building block of the close check, the forecast and the
// recap; and the ordering of lines by size.

#include <vector>

namespace fin_app {

struct TxnView;

// Largest magnitude of amountCents first; equal magnitudes keep their order.
void order_txns_by_size(std::vector<TxnView>& lines);

}  // namespace fin_app
