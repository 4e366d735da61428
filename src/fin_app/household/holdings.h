#pragma once

// The household's investment holdings, kept as one list in "investments.holdings": the limits a
// saved list keeps and the holdings a brokerage export gives. The holding record itself and its
// JSON form are the planner's (fin_plan/holding.h, fin_plan/checkup_json.h).

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "fin_ingest/holdings.h"
#include "fin_plan/holding.h"

namespace fin_app {

using fin_plan::Holding;

inline constexpr std::size_t kMaxHoldings = 200;

// "Keep it to 200 holdings or fewer." (the count first), then "Give every holding a name." for
// the first name that is blank once trimmed. Names are kept as given.
[[nodiscard]] std::expected<void, std::string> check_holdings(std::span<const Holding> holdings);

// The rows of a holdings export as holdings, in file order, without ticker, shares or price.
[[nodiscard]] std::vector<Holding> holdings_from_lines(
    std::vector<fin_ingest::holdings::HoldingRow> rows);

}  // namespace fin_app
