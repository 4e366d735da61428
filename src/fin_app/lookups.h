#pragma once

// Lookup tables the ledger features build from whole-table reads before walking the lines.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fin_core/days.h"
#include "fin_db/ledger.h"

namespace fin_app {

// A day argument, trimmed and read as "%Y-%m-%d"; "not a date: {}" with the text as sent.
[[nodiscard]] std::expected<fin_core::Day, std::string> read_day_argument(std::string_view text);

// Account id to its row.
[[nodiscard]] std::unordered_map<std::int64_t, fin_db::ledger::AccountBalance> key_map_from_rows(
    std::vector<fin_db::ledger::AccountBalance> rows);

// Adds every id to the set.
void extend_id_set(std::unordered_set<std::int64_t>& set, const std::vector<std::int64_t>& ids);

}  // namespace fin_app
