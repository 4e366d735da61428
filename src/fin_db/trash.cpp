#include "fin_db/trash.h"

#include <fmt/format.h>

#include <limits>
#include <optional>
#include <utility>

#include "fin_db/balance_room.h"
#include "fin_db/connection.h"
#include "fin_db/gids.h"
#include "fin_db/row_json.h"
#include "fin_db/try.h"
#include "fin_json/reader.h"
#include "fin_json/writer.h"

namespace fin_db {
namespace {

// A member holding an integer in the signed 64-bit range; none for anything else.
std::optional<std::int64_t> member_int64(const fin_json::Value& object, std::string_view key) {
  const fin_json::Value* member = object.find(key);
  if (member == nullptr) return std::nullopt;
  switch (member->kind()) {
    case fin_json::Value::Kind::negative_integer:
      return member->as_negative();
    case fin_json::Value::Kind::unsigned_integer:
      if (member->as_unsigned() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
      return static_cast<std::int64_t>(member->as_unsigned());
    default:
      return std::nullopt;
  }
}

std::optional<std::string> member_text(const fin_json::Value& object, std::string_view key) {
  const fin_json::Value* member = object.find(key);
  if (member == nullptr || !member->is_string()) return std::nullopt;
  return member->as_string();
}

// A stored list of snapshots; text that does not read, or is no list, counts as empty.
fin_json::Value::Array snapshot_list(const std::string& text) {
  auto parsed = fin_json::json_read_value(text);
  if (!parsed || !parsed->is_array()) return {};
  return std::move(parsed->as_array());
}

std::string array_text(std::vector<fin_json::Value> rows) {
  return fin_json::json_value_to_string(fin_json::Value(std::move(rows)));
}

// The member of a trashed line that holds its account's household id.
constexpr std::string_view kAccountGid = "account_gid";

// The account a trashed line goes back into: its own, or, when that is gone, the account here
// under the household id it was trashed with. A row id names the line's own account only while
// that account holds the household id the line was trashed with: an account that left the books
// (a partner's account no longer shared) frees its row id for the next account made here.
std::expected<std::optional<std::int64_t>, DbError> account_of(const DbConnection& db,
                                                               const fin_json::Value& row) {
  const std::int64_t account_id = member_int64(row, "account_id").value_or(0);
  FIN_ASSIGN_OR_RETURN(
      auto account,
      db.query_optional("SELECT id, gid FROM account WHERE id = ?1", {account_id},
                        [](const Row& r) { return std::pair(r.int64(0), r.optional_text(1)); }));
  const auto gid = member_text(row, kAccountGid);
  if (account && (!gid || !account->second || *account->second == *gid)) return account->first;
  if (!gid) return std::optional<std::int64_t>();
  return row_of_gid(db, "account", *gid);
}

struct TrashedRows {
  std::string row_json;
  std::string splits_json;
  std::string links_json;
};

}  // namespace

std::expected<std::int64_t, DbError> delete_txn_to_trash(const DbConnection& db,
                                                         const std::vector<std::int64_t>& ids,
                                                         std::string_view today) {
  FIN_ASSIGN_OR_RETURN(Transaction tx, Transaction::begin_write(db));
  std::int64_t moved = 0;
  for (const std::int64_t id : ids) {
    FIN_ASSIGN_OR_RETURN(std::vector<fin_json::Value> rows,
                         rows_as_json(db, SnapshotTable::txn, SnapshotKey::id, id));
    if (rows.empty()) continue;
    fin_json::Value& row = rows.front();
    // The account's household id beside its row id: a line whose account leaves the books with
    // it (a partner's account no longer shared) can be put back once the account is here again,
    // under another row id. Not a column: restoring by row id passes over it.
    FIN_ASSIGN_OR_RETURN(
        const auto account_gid,
        db.query_optional("SELECT a.gid FROM account a JOIN txn t ON t.account_id = a.id WHERE "
                          "t.id = ?1 AND a.gid IS NOT NULL",
                          {id}, [](const Row& r) { return r.text(0); }));
    if (account_gid) row.set(kAccountGid, *account_gid);
    FIN_ASSIGN_OR_RETURN(std::vector<fin_json::Value> splits,
                         rows_as_json(db, SnapshotTable::split, SnapshotKey::txn_id, id));
    FIN_ASSIGN_OR_RETURN(std::vector<fin_json::Value> links,
                         rows_as_json(db, SnapshotTable::receipt_link, SnapshotKey::txn_id, id));

    FIN_TRY(db.execute(
        "INSERT OR REPLACE INTO txn_trash(id, deleted_at, row_json, splits_json, links_json, "
        "dedupe_key, external_id)\n"
        "             VALUES (?1,?2,?3,?4,?5,?6,?7)",
        {id, today, fin_json::json_value_to_string(row), array_text(std::move(splits)),
         array_text(std::move(links)), member_text(row, "dedupe_key"),
         member_text(row, "external_id")}));
    // Split parts and receipt links go with the line (cascading keys); its history stays.
    FIN_TRY(db.execute("DELETE FROM txn WHERE id = ?1", {id}));
    ++moved;
  }
  FIN_TRY(tx.commit());
  return moved;
}

std::expected<std::int64_t, DbError> next_txn_id(const DbConnection& db) {
  FIN_ASSIGN_OR_RETURN(
      const std::int64_t highest,
      db.query_row("SELECT max(coalesce((SELECT max(id) FROM txn), 0),\n"
                   "                  coalesce((SELECT max(id) FROM txn_trash), 0))",
                   {}, [](const Row& r) { return r.int64(0); }));
  if (highest == std::numeric_limits<std::int64_t>::max()) {
    return std::unexpected(DbError::invalid("no line id is left for a new line"));
  }
  return highest < 0 ? 1 : highest + 1;
}

namespace trash {

std::expected<std::vector<DeletedTxn>, DbError> list(const DbConnection& db) {
  struct Entry {
    std::int64_t id;
    std::string deleted_at;
    std::string row_json;
  };
  FIN_ASSIGN_OR_RETURN(const std::vector<Entry> entries,
                       db.query_list("SELECT id, deleted_at, row_json FROM txn_trash\n"
                                     "             ORDER BY deleted_at DESC, id DESC",
                                     {}, [](const Row& r) {
                                       return Entry{r.int64(0), r.text(1), r.text(2)};
                                     }));

  std::vector<DeletedTxn> out;
  out.reserve(entries.size());
  for (const Entry& entry : entries) {
    // A damaged snapshot still lists, with empty fields, so the user can see and purge it.
    auto parsed = fin_json::json_read_value(entry.row_json);
    const fin_json::Value row = parsed ? std::move(*parsed) : fin_json::Value();
    FIN_ASSIGN_OR_RETURN(const auto account_id, account_of(db, row));
    FIN_ASSIGN_OR_RETURN(auto account, db.query_optional("SELECT name FROM account WHERE id = ?1",
                                                         {account_id.value_or(0)},
                                                         [](const Row& r) { return r.text(0); }));
    out.push_back(DeletedTxn{
        .id = entry.id,
        .deleted_at = entry.deleted_at,
        .day = member_text(row, "day").value_or(""),
        .payee = member_text(row, "payee").value_or(""),
        .cents = member_int64(row, "cents").value_or(0),
        .account = account ? std::move(*account) : std::string(kRemovedAccount),
    });
  }
  return out;
}

std::expected<void, DbError> restore(const DbConnection& db, std::int64_t id) {
  FIN_ASSIGN_OR_RETURN(Transaction tx, Transaction::begin_write(db));

  FIN_ASSIGN_OR_RETURN(
      auto stored,
      db.query_optional("SELECT row_json, splits_json, links_json FROM txn_trash WHERE id = ?1",
                        {id}, [](const Row& r) {
                          return TrashedRows{r.text(0), r.text(1), r.text(2)};
                        }));
  if (!stored) return std::unexpected(DbError::not_found(std::string(kNotInTrash)));

  auto parsed = fin_json::json_read_value(stored->row_json);
  if (!parsed) return std::unexpected(DbError::invalid(fin_json::json_error_text(parsed.error())));
  fin_json::Value row = std::move(*parsed);
  // Refused before the account check, which would otherwise blame a missing account.
  if (!row.is_object()) {
    return std::unexpected(DbError::invalid("a deleted row could not be read"));
  }

  FIN_ASSIGN_OR_RETURN(const auto account, account_of(db, row));
  if (!account) return std::unexpected(DbError::invalid(std::string(kAccountRemoved)));
  const std::int64_t account_id = *account;
  row.set("account_id", account_id);
  // A line put back comes into its account as a new one does (see balance_room.h).
  if (const auto cents = member_int64(row, "cents")) {
    ledger::BalanceRoom room(db);
    FIN_ASSIGN_OR_RETURN(const bool fits, room.take(account_id, *cents));
    if (!fits) {
      return std::unexpected(DbError::invalid(
          fmt::format("Putting this line back would take its account's balance past {}.",
                      ledger::balance_limit_text())));
    }
  }

  // Before the re-insert: while the entry exists, the trash trigger would silently drop a line
  // carrying its dedupe key or external id.
  FIN_TRY(db.execute("DELETE FROM txn_trash WHERE id = ?1", {id}));

  FIN_ASSIGN_OR_RETURN(const bool back, txn_already_back(db, id, member_text(row, "dedupe_key"),
                                                         member_text(row, "external_id")));
  if (back) return std::unexpected(DbError::invalid(std::string(kAlreadyBack)));

  FIN_TRY(insert_json_row(db, SnapshotTable::txn, row));
  // A hand-entered line that took over a deleted statement line's key (by absorption, which the
  // trash trigger does not see) shares that key with the older entry, and the trigger drops the
  // re-insert without an error. Committing then would lose the line from both places.
  if (db.changes() != 1) return std::unexpected(DbError::invalid(std::string(kOtherCopyInTrash)));
  // A part's number may belong to another line's part by now (a line made or split since the
  // delete): the parts then all take new numbers, in their order, rather than the line failing
  // to come back.
  fin_json::Value::Array splits = snapshot_list(stored->splits_json);
  bool renumber = false;
  for (const fin_json::Value& split : splits) {
    const auto split_id = split.is_object() ? member_int64(split, "id") : std::nullopt;
    if (!split_id) continue;
    FIN_ASSIGN_OR_RETURN(
        renumber, db.query_row("SELECT EXISTS (SELECT 1 FROM split WHERE id = ?1)", {*split_id},
                               [](const Row& r) { return r.flag(0); }));
    if (renumber) break;
  }
  for (fin_json::Value& split : splits) {
    if (renumber && split.is_object()) split.as_object().erase("id");
    FIN_TRY(insert_json_row(db, SnapshotTable::split, split));
  }
  // A link whose document was deleted, or has since been linked to another line, is dropped.
  for (const fin_json::Value& link : snapshot_list(stored->links_json)) {
    const std::int64_t document_id = member_int64(link, "document_id").value_or(0);
    FIN_ASSIGN_OR_RETURN(const bool free, document_can_be_linked(db, document_id));
    if (!free) continue;
    FIN_TRY(insert_json_row(db, SnapshotTable::receipt_link, link));
  }

  return tx.commit();
}

std::expected<std::optional<std::int64_t>, DbError> restore_account(const DbConnection& db,
                                                                    std::int64_t id) {
  FIN_ASSIGN_OR_RETURN(const auto stored,
                       db.query_optional("SELECT row_json FROM txn_trash WHERE id = ?1", {id},
                                         [](const Row& r) { return r.text(0); }));
  if (!stored) return std::optional<std::int64_t>();
  auto parsed = fin_json::json_read_value(*stored);
  if (!parsed || !parsed->is_object()) return std::optional<std::int64_t>();
  return account_of(db, *parsed);
}

std::expected<std::int64_t, DbError> purge_before(const DbConnection& db, std::string_view day) {
  return db.execute("DELETE FROM txn_trash WHERE deleted_at < ?1", {day});
}

}  // namespace trash
}  // namespace fin_db
