/*
 * Checks a table name by exact, case-sensitive comparison against a short fixed list.
 */
#include "fin_db/synced_table.h"

#include <array>

#include <fmt/format.h>

namespace fin_db {

std::expected<std::string_view, DbError> synced_table(std::string_view name) {
  static constexpr std::array<std::string_view, 4> kTables = {"account", "txn", "split",
                                                              "document"};
  for (std::string_view table : kTables) {
    // Returns the list's own literal, so the view stays valid after name's buffer is gone.
    if (table == name) return table;
  }
  return std::unexpected(DbError::invalid(fmt::format("{} has no household ids", name)));
}

}  // namespace fin_db
