/*
 * Reads and writes the text values of the setting table, each function being one or two statements
 * on the caller's connection. compare_and_set and insert_if_absent leave the decision to a single
 * SQL statement, so there is no gap between a check and its write. wipe_user_data is the one
 * function here that opens a transaction of its own.
 */
#include "fin_db/settings.h"

#include <algorithm>

#include "fin_db/connection.h"
#include "fin_db/try.h"

namespace fin_db::settings {

std::expected<std::optional<std::string>, DbError> get(const DbConnection& conn,
                                                       std::string_view key) {
  return conn.query_optional("SELECT value FROM setting WHERE key=?1", {key},
                             [](const Row& r) { return r.text(0); });
}

std::expected<void, DbError> set(const DbConnection& conn, std::string_view key,
                                 std::string_view value) {
  FIN_TRY(
      conn.execute("INSERT INTO setting(key,value) VALUES (?1,?2) ON CONFLICT(key) DO UPDATE SET "
                   "value=excluded.value",
                   {key, value}));
  return {};
}

std::expected<void, DbError> delete_key(const DbConnection& conn, std::string_view key) {
  FIN_TRY(conn.execute("DELETE FROM setting WHERE key=?1", {key}));
  return {};
}

std::expected<bool, DbError> compare_and_set(const DbConnection& conn, std::string_view key,
                                             std::string_view expected, std::string_view value) {
  FIN_ASSIGN_OR_RETURN(const std::int64_t changed,
                       conn.execute("UPDATE setting SET value=?3 WHERE key=?1 AND value=?2",
                                    {key, expected, value}));
  // The old value is part of the WHERE clause, so the count is the answer: 1 when the value still
  // matched, 0 when it differed or the key was absent.
  return changed > 0;
}

std::expected<std::string, DbError> insert_if_absent(const DbConnection& conn, std::string_view key,
                                                     std::string_view value) {
  FIN_TRY(conn.execute("INSERT OR IGNORE INTO setting(key,value) VALUES (?1,?2)", {key, value}));
  FIN_ASSIGN_OR_RETURN(auto stored, get(conn, key));
  // Reading back gives the earlier value if the insert was ignored. The passed value is returned
  // only if the key is not found on that read.
  return stored ? std::move(*stored) : std::string(value);
}

std::expected<std::vector<std::pair<std::string, std::string>>, DbError> list_prefix(
    const DbConnection& conn, std::string_view prefix) {
  // Comparing with substr instead of LIKE keeps % and _ literal: the prefix "a_" matches "a_b" but
  // not "axb".
  return conn.query_list(
      "SELECT key, value FROM setting WHERE substr(key, 1, length(?1)) = ?1 ORDER BY key", {prefix},
      [](const Row& r) { return std::pair(r.text(0), r.text(1)); });
}

std::expected<void, DbError> wipe_user_data(const DbConnection& conn,
                                            const std::vector<std::string>& keep) {
  // Errors below return before the commit at the end, so a wipe that stops halfway is not
  // committed.
  FIN_ASSIGN_OR_RETURN(auto tx, Transaction::begin_write(conn));
  // Deleting txn and document removes their split and receipt_link rows, and deleting account
  // its import spans and reconciled bank ids, through the cascading foreign keys. What the
  // follow-up steps noted and read goes with the lines (after them: the deletes note lines too).
  FIN_TRY(
      conn.execute_batch("DELETE FROM txn; DELETE FROM txn_trash; DELETE FROM txn_history; "
                         "DELETE FROM bank_account; DELETE FROM account; DELETE FROM person; "
                         "DELETE FROM document; DELETE FROM follow_up_due; "
                         "DELETE FROM follow_up_seen;"));
  // The keys are gathered into a list first, so the loop does not delete from a table it is still
  // reading.
  FIN_ASSIGN_OR_RETURN(auto keys, conn.query_list("SELECT key FROM setting", {},
                                                  [](const Row& r) { return r.text(0); }));
  for (const std::string& key : keys) {
    if (std::find(keep.begin(), keep.end(), key) != keep.end()) continue;
    FIN_TRY(delete_key(conn, key));
  }
  return tx.commit();
}

}  // namespace fin_db::settings
