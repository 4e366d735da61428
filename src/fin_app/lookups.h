#pragma once

// Lookup tables the ledger features build from whole-table reads before walking the lines.

#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fin_db/ledger.h"

namespace fin_app {

// Account id to its row.
[[nodiscard]] std::unordered_map<std::int64_t, fin_db::ledger::AccountBalance> key_map_from_rows(
    std::vector<fin_db::ledger::AccountBalance> rows);

// Adds every id to the set.
void extend_id_set(std::unordered_set<std::int64_t>& set, const std::vector<std::int64_t>& ids);

}  // namespace fin_app
