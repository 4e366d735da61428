/*
 * Small helpers that pass a date text to the shared day parser and gather rows or ids into hash
 * containers.
 */
#include "fin_app/lookups.h"

#include "fin_app/dates.h"

#include <fmt/format.h>

#include "fin_core/text.h"

namespace fin_app {

std::expected<fin_core::Day, std::string> read_day_argument(std::string_view text) {
  return parse_trimmed_day(text);
}

std::unordered_map<std::int64_t, fin_db::ledger::AccountBalance> key_map_from_rows(
    std::vector<fin_db::ledger::AccountBalance> rows) {
  std::unordered_map<std::int64_t, fin_db::ledger::AccountBalance> map;
  map.reserve(rows.size());
  for (auto& row : rows) {
    // Copied out first, so the key doesn't depend on the row being moved.
    const std::int64_t id = row.id;
    // If an id occurs twice, the later row wins.
    map.insert_or_assign(id, std::move(row));
  }
  return map;
}

void extend_id_set(std::unordered_set<std::int64_t>& set, const std::vector<std::int64_t>& ids) {
  set.insert(ids.begin(), ids.end());
}

}  // namespace fin_app
