#include "fin_db/gids.h"

#include <fmt/format.h>

#include <utility>

#include "fin_db/connection.h"
#include "fin_db/row_json.h"
#include "fin_db/synced_table.h"
#include "fin_db/try.h"

namespace fin_db {

std::expected<std::optional<std::string>, DbError> gid_of_row(const DbConnection& db,
                                                              std::string_view table,
                                                              std::int64_t row_id) {
  FIN_ASSIGN_OR_RETURN(const std::string_view name, synced_table(table));
  FIN_ASSIGN_OR_RETURN(
      auto gid, db.query_optional(fmt::format("SELECT gid FROM {} WHERE id = ?1", name), {row_id},
                                  [](const Row& r) { return r.optional_text(0); }));
  if (!gid) return std::optional<std::string>();
  return std::move(*gid);
}

std::expected<std::optional<std::int64_t>, DbError> row_of_gid(const DbConnection& db,
                                                               std::string_view table,
                                                               std::string_view gid) {
  FIN_ASSIGN_OR_RETURN(const std::string_view name, synced_table(table));
  return db.query_optional(fmt::format("SELECT id FROM {} WHERE gid = ?1", name), {gid},
                           [](const Row& r) { return r.int64(0); });
}

std::expected<bool, DbError> document_can_be_linked(const DbConnection& db,
                                                    std::int64_t document_id) {
  return db.query_row(
      "SELECT EXISTS(SELECT 1 FROM document WHERE id = ?1)"
      " AND NOT EXISTS(SELECT 1 FROM receipt_link WHERE document_id = ?1)",
      {document_id}, [](const Row& r) { return r.flag(0); });
}

std::expected<bool, DbError> txn_already_back(const DbConnection& db, std::int64_t id,
                                              const std::optional<std::string>& dedupe_key,
                                              const std::optional<std::string>& external_id) {
  return db.query_row(
      "SELECT EXISTS(SELECT 1 FROM txn WHERE id = ?1"
      " OR (dedupe_key IS NOT NULL AND dedupe_key = ?2)"
      " OR (external_id IS NOT NULL AND external_id = ?3))",
      {id, dedupe_key, external_id}, [](const Row& r) { return r.flag(0); });
}

std::expected<std::int64_t, DbError> category_id_by_name(const DbConnection& db,
                                                         std::string_view name) {
  return db.query_row("SELECT id FROM category WHERE name=?1", {name},
                      [](const Row& r) { return r.int64(0); });
}

std::expected<fin_json::Value, DbError> splits_as_json(const DbConnection& db,
                                                       std::int64_t txn_id) {
  FIN_ASSIGN_OR_RETURN(std::vector<fin_json::Value> parts,
                       db.query_list("SELECT c.name, s.cents, s.side, s.owner FROM split s\n"
                                     "             JOIN category c ON c.id = s.category_id\n"
                                     "             WHERE s.txn_id = ?1 ORDER BY s.id",
                                     {txn_id}, [](const Row& r) {
                                       fin_json::Value part = fin_json::Value::object();
                                       part.set("category", sql_value_to_json(r.value(0)));
                                       part.set("cents", sql_value_to_json(r.value(1)));
                                       part.set("side", sql_value_to_json(r.value(2)));
                                       part.set("owner", sql_value_to_json(r.value(3)));
                                       return part;
                                     }));
  return fin_json::Value(std::move(parts));
}

}  // namespace fin_db
