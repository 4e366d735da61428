/*
 * Reads the current values of a row's synced fields as JSON. A request first resolves its table to
 * a fixed entry, then stops early if the row has no gid. Each requested field is then matched
 * against the table's list and read, either by a lookup through related rows or straight from its
 * column. The first error ends the call, and values already gathered are dropped.
 */
#include "fin_db/synced.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "fin_db/gids.h"
#include "fin_db/outbox.h"
#include "fin_db/try.h"

namespace fin_db {
namespace {

// SQL cannot bind identifiers, so table and column are spliced into the text and must come from
// the fixed lists; only id is bound.
std::expected<fin_json::Value, DbError> column_value(const DbConnection& db, std::string_view table,
                                                     std::string_view column, std::int64_t id) {
  FIN_ASSIGN_OR_RETURN(
      ReusedStatement statement,
      ReusedStatement::prepare(db, fmt::format("SELECT {} FROM {} WHERE id = ?1", column, table)));
  return outbox::query_json_value(statement, id);
}

std::expected<fin_json::Value, DbError> receipt_txn_gid(const DbConnection& db,
                                                        std::int64_t document_id) {
  FIN_ASSIGN_OR_RETURN(
      auto gid, db.query_optional("SELECT x.gid FROM receipt_link r JOIN txn x ON x.id = r.txn_id "
                                  "WHERE r.document_id = ?1",
                                  {document_id}, [](const Row& r) { return r.value(0); }));
  // The inner join gives no row when the document has no link or the linked txn is gone; both
  // become JSON null.
  if (!gid) return fin_json::Value();
  return outbox::json_of_sql(*gid);
}

std::expected<fin_json::Value, DbError> field_value(const DbConnection& db, std::string_view table,
                                                    std::string_view field, std::int64_t id) {
  // These fields need more than a column read, so they must be caught before the fallback below.
  if (table == "txn") {
    if (field == "account") return outbox::txn_account_gid(db, id);
    if (field == "category") return outbox::txn_category_name(db, id);
    if (field == "splits") return splits_as_json(db, id);
  } else if (table == "document" && field == "txn") {
    return receipt_txn_gid(db, id);
  }
  return column_value(db, table, field, id);
}

}  // namespace

std::expected<SyncedTable, DbError> synced_fields(std::string_view table) {
  if (table == "txn") return SyncedTable{"txn", kSyncedTxnFields};
  if (table == "account") return SyncedTable{"account", kSyncedAccountFields};
  if (table == "document") return SyncedTable{"document", kSyncedDocumentFields};
  return std::unexpected(DbError::invalid(fmt::format("{} is not synced", table)));
}

std::expected<std::optional<FieldValues>, DbError> synced_field_value(
    const DbConnection& db, std::string_view table, std::int64_t row_id,
    std::span<const std::string_view> fields) {
  FIN_ASSIGN_OR_RETURN(const SyncedTable synced, synced_fields(table));
  FIN_ASSIGN_OR_RETURN(const auto gid, gid_of_row(db, synced.name, row_id));
  // An empty optional is a success, and it is returned before any field name is checked.
  if (!gid) return std::optional<FieldValues>();
  FieldValues values;
  for (const std::string_view field : fields) {
    // The listed name, never the caller's text, is what goes into the statement.
    const auto listed = std::find(synced.fields.begin(), synced.fields.end(), field);
    if (listed == synced.fields.end()) {
      return std::unexpected(
          DbError::invalid(fmt::format("{}.{} is not synced", synced.name, field)));
    }
    FIN_ASSIGN_OR_RETURN(fin_json::Value value, field_value(db, synced.name, *listed, row_id));
    // A field named twice is read twice but leaves one entry.
    values.insert_or_assign(std::string(*listed), std::move(value));
  }
  return std::optional<FieldValues>(std::move(values));
}

std::optional<fin_core::Day> parse_sync_day(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  // Skips the dashes at 4 and 7. "2024-1a-05" stops at index 6, while "2024-02-30" passes here and
  // is left to parse_day.
  for (const std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  return fin_core::parse_day(text);
}

}  // namespace fin_db
