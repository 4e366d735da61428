#pragma once

// Household ids of rows, and the small one-row lookups that the trash, the statement import and
// the sync of split parts share.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "fin_db/error.h"
#include "fin_json/value.h"

namespace fin_db {

class DbConnection;

// The row's household id; none when the row has none or there is no such row. The table must be
// one of those of synced_table (else its Invalid error).
[[nodiscard]] std::expected<std::optional<std::string>, DbError> gid_of_row(const DbConnection& db,
                                                                            std::string_view table,
                                                                            std::int64_t row_id);

// The id of the row of the table with this household id; none when no row has it.
[[nodiscard]] std::expected<std::optional<std::int64_t>, DbError> row_of_gid(const DbConnection& db,
                                                                             std::string_view table,
                                                                             std::string_view gid);

// True when the document exists and no receipt link names it.
[[nodiscard]] std::expected<bool, DbError> document_can_be_linked(const DbConnection& db,
                                                                  std::int64_t document_id);

// True when a line has the id, or the dedupe key, or the external id (an absent key or id
// matches nothing).
[[nodiscard]] std::expected<bool, DbError> txn_already_back(
    const DbConnection& db, std::int64_t id, const std::optional<std::string>& dedupe_key,
    const std::optional<std::string>& external_id);

// The id of the category with exactly this name; the no-row error (DbError::no_row) when none.
[[nodiscard]] std::expected<std::int64_t, DbError> category_id_by_name(const DbConnection& db,
                                                                       std::string_view name);

// The line's split parts as sent to the partner: an array, in split order, of one object each
// with "category" (its name), "cents", "side" and "owner", every value as stored (a missing side
// or owner is null).
[[nodiscard]] std::expected<fin_json::Value, DbError> splits_as_json(const DbConnection& db,
                                                                     std::int64_t txn_id);

}  // namespace fin_db
