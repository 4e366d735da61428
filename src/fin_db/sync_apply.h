#pragma once

// The store's side of writing household-sync values into rows, and the conflicts the sync
// records. Writing a synced field here is what both a partner's change and the settling of a
// conflict with the lost value do; only the field names listed in sync_apply.cpp ever reach the
// text of a statement, values are always bound.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fin_db/error.h"
#include "fin_json/value.h"

namespace fin_db {

class DbConnection;

// A value as text: null gives none, a string itself, anything else its compact JSON text.
[[nodiscard]] std::optional<std::string> json_as_text(const fin_json::Value& value);
// A value as an integer: true/false 1/0; an integer within i64; a string that is an optional
// sign and decimal digits within i64. Anything else (fractions, exponents, " 5", "") is none.
[[nodiscard]] std::optional<std::int64_t> json_as_i64(const fin_json::Value& value);

}  // namespace fin_db

namespace fin_db::sync_apply {

// One unsettled conflict: the value the field kept and the one that lost.
struct SyncConflict {
  std::int64_t id = 0;
  std::string table;
  std::string gid;
  std::string field;
  fin_json::Value kept;
  fin_json::Value lost;

  bool operator==(const SyncConflict&) const = default;
};

// Writes one synced field of one local row. A day that is not a date, or an account or line gid
// that is not here, leaves the row as it is (no error); any other table or field is Invalid
// "{table}.{field} is not synced" and nothing is written; a value a column refuses is the
// store's error.
[[nodiscard]] std::expected<void, DbError> apply_field(const DbConnection& db,
                                                       std::string_view table, std::int64_t row_id,
                                                       std::string_view field,
                                                       const fin_json::Value& value);

// The conflicts not yet settled, in id order; kept and lost read from their JSON text (text
// that is no JSON reads as null).
[[nodiscard]] std::expected<std::vector<SyncConflict>, DbError> open_conflicts(
    const DbConnection& db);

// Marks the conflict settled; an id without a row changes nothing.
[[nodiscard]] std::expected<void, DbError> settle_conflict(const DbConnection& db, std::int64_t id);

}  // namespace fin_db::sync_apply
