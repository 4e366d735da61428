#pragma once

// Recently deleted lines. A deleted line leaves the ledger: its row, its split parts and its
// receipt links are kept as JSON snapshots (row_json.h) in txn_trash and the live rows go. While
// it is there, a trigger drops any insert carrying its dedupe key or external id, so a statement
// or bank sync that brings the same line again does not bring back what the user deleted.
// Restoring puts the snapshots back with their own ids.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fin_core/money.h"
#include "fin_db/error.h"

namespace fin_db {

class DbConnection;

// Moves each listed line that exists to the trash, stamped with today ("%Y-%m-%d"), all in one
// transaction: either every line moves or none does. Ids of no line are passed over. Returns
// how many moved.
[[nodiscard]] std::expected<std::int64_t, DbError> delete_txn_to_trash(
    const DbConnection& db, const std::vector<std::int64_t>& ids, std::string_view today);

// The id for a new line: above every line in the ledger and in the trash. Left to itself the
// engine would give a new line the id of the newest deleted one, and deleting that new line later
// would overwrite the older line's trash entry. Every insert of a new line takes its id here.
[[nodiscard]] std::expected<std::int64_t, DbError> next_txn_id(const DbConnection& db);

namespace trash {

// One entry of the trash list.
struct DeletedTxn {
  std::int64_t id = 0;
  std::string deleted_at;
  std::string day;
  std::string payee;
  fin_core::Cents cents = 0;
  std::string account;  // the account's name, or kRemovedAccount

  bool operator==(const DeletedTxn&) const = default;
};

inline constexpr std::string_view kRemovedAccount = "An account that was removed";
inline constexpr std::string_view kNotInTrash = "That line is no longer in Recently deleted.";
inline constexpr std::string_view kAccountRemoved =
    "Its account was removed, so this line can't be restored.";
inline constexpr std::string_view kAlreadyBack = "This line is already back in your transactions.";
inline constexpr std::string_view kOtherCopyInTrash =
    "This line can't be restored while another copy of it is in Recently deleted.";

// Newest deletion first (then highest id). A damaged snapshot lists with empty fields.
[[nodiscard]] std::expected<std::vector<DeletedTxn>, DbError> list(const DbConnection& db);

// Puts one trashed line back with its split parts and those receipt links whose document is
// still there and unlinked, in one transaction; on any failure the entry stays in the trash.
// Set the history author first: the re-insert records the line as "added" under it.
// NotFound kNotInTrash; Invalid kAccountRemoved, kAlreadyBack (its id, key or external id is
// in use), kOtherCopyInTrash (another entry holds its key or external id, so the trash trigger
// drops the re-insert), or the JSON reader's text for an unreadable snapshot; the engine's
// refusals as they are (for example a split whose category is gone).
[[nodiscard]] std::expected<void, DbError> restore(const DbConnection& db, std::int64_t id);

// The account the entry's line would go back into (see restore); none when there is no such
// entry, its snapshot can't be read, or its account is gone, which restore then names.
[[nodiscard]] std::expected<std::optional<std::int64_t>, DbError> restore_account(
    const DbConnection& db, std::int64_t id);

// Deletes the entries deleted before day ("%Y-%m-%d"; entries of that day stay). Returns how
// many.
[[nodiscard]] std::expected<std::int64_t, DbError> purge_before(const DbConnection& db,
                                                                std::string_view day);

}  // namespace trash
}  // namespace fin_db
