#include "fin_db/gids.h"

#include <fmt/format.h>

#include <span>
#include <utility>

#include "fin_core/fingerprint.h"
#include "fin_core/text.h"
#include "fin_db/connection.h"
#include "fin_db/row_json.h"
#include "fin_db/synced_table.h"
#include "fin_db/try.h"
#include "fin_json/writer.h"

namespace fin_db {

namespace {

std::span<const unsigned char> bytes_of(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// "h:", then `day` and a ':' when there is one, then the digest of the account's id and the key
// from `bar` on: the id made without the two joined first (a statement makes a million).
std::string digest_gid(std::string_view account_gid, std::string_view dedupe_key,
                       std::size_t bar, std::optional<std::string_view> day) {
  std::string gid;
  gid.reserve(2 + (day ? day->size() + 1 : 0) + 32);
  gid += "h:";
  if (day) {
    gid += *day;
    gid += ':';
  }
  fin_core::append_content_fingerprint(bytes_of(account_gid), bytes_of(dedupe_key.substr(bar)),
                                       gid);
  return gid;
}

}  // namespace

std::string line_gid_digest(std::string_view account_gid_and_tail) {
  return digest_gid(account_gid_and_tail, {}, 0, std::nullopt);
}

namespace {

// Where a statement key's day lies (after its first '|', ending at the second), when the key
// has one there; none for a typed line's key or a key of another shape.
std::optional<std::string_view> key_day(std::string_view dedupe_key, std::size_t bar) {
  const std::string_view day = dedupe_key.substr(bar + 1, 10);
  if (day.size() != 10 || dedupe_key.size() <= bar + 11 || dedupe_key[bar + 11] != '|') {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < day.size(); ++i) {
    const bool dash = i == 4 || i == 7;
    if (dash ? day[i] != '-' : (day[i] < '0' || day[i] > '9')) return std::nullopt;
  }
  return day;
}

bool typed_key(std::string_view dedupe_key, std::size_t bar) {
  // As the earlier trigger's LIKE 'manual|%' read it: ASCII letters in any case.
  return bar == 6 && fin_core::text::ascii_lowercase(dedupe_key.substr(0, bar)) == "manual";
}

std::string account_and_tail(std::string_view account_gid, std::string_view dedupe_key,
                             std::size_t bar) {
  std::string text;
  text.reserve(account_gid.size() + dedupe_key.size() - bar);
  text += account_gid;
  text += dedupe_key.substr(bar);
  return text;
}

}  // namespace

std::optional<std::string> line_gid(std::string_view account_gid, std::string_view dedupe_key) {
  const std::size_t bar = dedupe_key.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  if (typed_key(dedupe_key, bar)) return "d:" + account_and_tail(account_gid, dedupe_key, bar);
  return digest_gid(account_gid, dedupe_key, bar, key_day(dedupe_key, bar));
}

std::optional<std::string> earlier_line_gid(std::string_view account_gid,
                                            std::string_view dedupe_key) {
  const std::size_t bar = dedupe_key.find('|');
  if (bar == std::string_view::npos || typed_key(dedupe_key, bar) || !key_day(dedupe_key, bar)) {
    return std::nullopt;
  }
  return digest_gid(account_gid, dedupe_key, bar, std::nullopt);
}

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

namespace {

// The ids as one JSON list, bound like any value and read back by json_each.
std::string gid_list(std::span<const std::string> gids) {
  fin_json::Value::Array list;
  list.reserve(gids.size());
  for (const std::string& gid : gids) list.emplace_back(gid);
  return fin_json::json_value_to_string(fin_json::Value(std::move(list)));
}

}  // namespace

std::expected<std::unordered_map<std::string, std::int64_t>, DbError> txn_ids_of_gids(
    const DbConnection& db, std::span<const std::string> gids) {
  std::unordered_map<std::string, std::int64_t> ids;
  if (gids.empty()) return ids;
  // A first statement into a new book looks up every line's id: a ledger with no line answers
  // at once, without the list of ids made and read.
  FIN_ASSIGN_OR_RETURN(const bool any_line,
                       db.query_row("SELECT EXISTS (SELECT 1 FROM txn)", {},
                                    [](const Row& r) { return r.flag(0); }));
  if (!any_line) return ids;
  FIN_ASSIGN_OR_RETURN(
      auto rows,
      db.query_list("SELECT gid, id FROM txn WHERE gid IN (SELECT value FROM json_each(?1))",
                    {gid_list(gids)},
                    [](const Row& r) { return std::pair(r.text(0), r.int64(1)); }));
  for (auto& [gid, id] : rows) ids.emplace(std::move(gid), id);
  return ids;
}

std::expected<std::unordered_set<std::string>, DbError> trashed_txn_gids(
    const DbConnection& db, std::span<const std::string> gids) {
  std::unordered_set<std::string> trashed;
  if (gids.empty()) return trashed;
  // A trash of no more entries than there are ids is read whole (through the index of its ids)
  // and met here: a statement's many ids are then not each looked up in a trash of a few.
  FIN_ASSIGN_OR_RETURN(
      const std::int64_t entries,
      db.query_row("SELECT count(*) FROM (SELECT 1 FROM txn_trash LIMIT ?1)",
                   {static_cast<std::int64_t>(gids.size()) + 1},
                   [](const Row& r) { return r.int64(0); }));
  if (entries == 0) return trashed;
  // The expression of the trash's index of household ids (an entry whose text is no JSON has
  // none).
  constexpr std::string_view kTrashGid =
      "CASE WHEN json_valid(row_json) THEN json_extract(row_json, '$.gid') END";
  if (static_cast<std::size_t>(entries) <= gids.size()) {
    FIN_ASSIGN_OR_RETURN(
        auto rows, db.query_list(fmt::format("SELECT {0} FROM txn_trash WHERE typeof({0}) = 'text'",
                                             kTrashGid),
                                 {}, [](const Row& r) { return r.text(0); }));
    const std::unordered_set<std::string_view> wanted(gids.begin(), gids.end());
    for (auto& gid : rows) {
      if (wanted.contains(gid)) trashed.insert(std::move(gid));
    }
    return trashed;
  }
  FIN_ASSIGN_OR_RETURN(
      auto rows,
      db.query_list(fmt::format("SELECT {0} FROM txn_trash WHERE {0} IN "
                                "(SELECT value FROM json_each(?1))",
                                kTrashGid),
                    {gid_list(gids)}, [](const Row& r) { return r.text(0); }));
  for (auto& gid : rows) trashed.insert(std::move(gid));
  return trashed;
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
