/*
 * Turns visibility settings into text and back, and reads and writes them in the txn and account
 * tables. The account map is read through Visibility::parse and an account's setting is written
 * through Visibility::text, so the column gets one spelling per value. Both setters go through
 * update_one, which reports an update that hit no row as NotFound; database errors pass up to the
 * caller.
 */
#include "fin_db/visibility.h"

#include <fmt/format.h>

#include "fin_core/text.h"
#include "fin_db/connection.h"
#include "fin_db/try.h"

namespace fin_db {

std::expected<Visibility, DbError> Visibility::parse(std::string_view text) {
  const std::string folded = fin_core::text::ascii_lowercase(fin_core::text::trim(text));
  if (folded == "shared") return Visibility(Shared);
  if (folded == "balance" || folded == "balance only") return Visibility(Balance);
  if (folded == "private") return Visibility(Private);
  return std::unexpected(DbError::invalid(fmt::format("unknown visibility {}", folded)));
}

std::string_view Visibility::text() const {
  switch (value_) {
    case Shared:
      return "shared";
    case Balance:
      return "balance";
    case Private:
      return "private";
  }
  // Reached only when value_ holds none of the three enumerators.
  return "shared";
}

}  // namespace fin_db

namespace fin_db::visibility {
namespace {

std::expected<void, DbError> update_one(const DbConnection& db, std::string_view sql, Params params,
                                        std::string_view missing) {
  FIN_ASSIGN_OR_RETURN(const std::int64_t changed, db.execute(sql, params));
  // SQLite counts the rows the WHERE clause matched, even when the new value equals the old one,
  // so setting a line private twice succeeds both times and zero means the id is unknown.
  if (changed == 0) return std::unexpected(DbError::not_found(std::string(missing)));
  return {};
}

}  // namespace

std::expected<std::vector<std::int64_t>, DbError> private_txn_ids(const DbConnection& db) {
  return db.query_list("SELECT id FROM txn WHERE private = 1 ORDER BY id", {},
                       [](const Row& r) { return r.int64(0); });
}

std::expected<bool, DbError> is_txn_private(const DbConnection& db, std::int64_t txn_id) {
  FIN_ASSIGN_OR_RETURN(const auto flag,
                       db.query_optional("SELECT private FROM txn WHERE id = ?1", {txn_id},
                                         [](const Row& r) { return r.int64(0) != 0; }));
  // An empty optional means no row; a row with private = 0 gives an optional holding false, which
  // is success.
  if (!flag) return std::unexpected(DbError::not_found("No such transaction."));
  return *flag;
}

std::expected<void, DbError> set_txn_private(const DbConnection& db, std::int64_t txn_id,
                                             bool is_private) {
  return update_one(db, "UPDATE txn SET private = ?2 WHERE id = ?1", {txn_id, is_private},
                    "No such transaction.");
}

std::expected<std::unordered_map<std::int64_t, Visibility>, DbError> account_visibility(
    const DbConnection& db) {
  FIN_ASSIGN_OR_RETURN(
      auto rows,
      db.query_list(
          "SELECT id, visibility FROM account", {},
          [](const Row& r) -> std::expected<std::pair<std::int64_t, Visibility>, DbError> {
            const std::int64_t id = r.int64(0);
            // The macro returns from the lambda here, so an unknown stored text becomes an error
            // of that row instead of a default visibility.
            FIN_ASSIGN_OR_RETURN(const Visibility value, Visibility::parse(r.text(1)));
            return std::pair(id, value);
          }));
  return std::unordered_map<std::int64_t, Visibility>(rows.begin(), rows.end());
}

std::expected<std::vector<std::pair<std::int64_t, std::string>>, DbError> private_accounts(
    const DbConnection& db) {
  // SQL compares the exact stored text, without the trimming and case folding of parse; it relies
  // on the spelling text() writes.
  return db.query_list("SELECT id, name FROM account WHERE visibility = 'private' ORDER BY id", {},
                       [](const Row& r) { return std::pair(r.int64(0), r.text(1)); });
}

std::expected<void, DbError> set_account_visibility(const DbConnection& db, std::int64_t account_id,
                                                    Visibility visibility) {
  return update_one(db, "UPDATE account SET visibility = ?2 WHERE id = ?1",
                    {account_id, visibility.text()}, "No such account.");
}

}  // namespace fin_db::visibility
