#pragma once

// Household ids of rows, and the small one-row lookups that the trash, the statement import and
// the sync of split parts share.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "fin_db/error.h"
#include "fin_json/value.h"

namespace fin_db {

class DbConnection;

// The household id the store gives a new line of this account (by its household id) and key,
// as the trigger on new lines makes it when the line has no external id; none when the key
// holds no '|'. A statement line's id is "h:", the day its key holds (from its first '|' to the
// second, "YYYY-MM-DD"), ':' and the 32 hexadecimal digits of the first half of the SHA-256
// digest of the account's id followed by the key from its first '|' on: every computer makes the
// same id of the same statement line, so two computers importing one statement make one line of
// it, and the id holds none of the payee and memo that the key does. The day ahead of the digest
// keeps a statement's new lines together in the stores' indexes of ids, where a digest alone
// would scatter them over a big book's. A key with no such day gives "h:" and the digest alone.
// A hand-entered line's key holds only the time it was typed and a count: its id is "d:", the
// account's id and that tail.
[[nodiscard]] std::optional<std::string> line_gid(std::string_view account_gid,
                                                  std::string_view dedupe_key);

// The id an earlier version gave the same statement line ("h:" and the digest alone), which
// its lines made before the upgrade and a partner's lines of that version keep; none where it
// is the id line_gid gives (a typed line's, or a key with no day).
[[nodiscard]] std::optional<std::string> earlier_line_gid(std::string_view account_gid,
                                                          std::string_view dedupe_key);

// "h:" and the digest of the text, as an earlier version made a statement line's id of the
// account's id and its key's tail (and as the store's SQL function line_gid_digest(text) gives
// it). An id of the form before that, "d:" followed by exactly that text, has this one as its
// digest form.
[[nodiscard]] std::string line_gid_digest(std::string_view account_gid_and_tail);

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

// Of the household ids given, those a line has, each with that line's id.
[[nodiscard]] std::expected<std::unordered_map<std::string, std::int64_t>, DbError> txn_ids_of_gids(
    const DbConnection& db, std::span<const std::string> gids);

// Of the household ids given, those a deleted line in the trash had.
[[nodiscard]] std::expected<std::unordered_set<std::string>, DbError> trashed_txn_gids(
    const DbConnection& db, std::span<const std::string> gids);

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
