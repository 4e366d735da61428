#include "fin_db/outbox.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "fin_db/gids.h"
#include "fin_db/try.h"

namespace fin_db::outbox {
namespace {

// Capture time as the triggers write it: whole Unix milliseconds, UTC.
constexpr std::string_view kNowMs = "CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER)";

struct OutboxRow {
  std::int64_t seq = 0;
  std::string tbl;
  std::optional<std::int64_t> rid;
  std::optional<std::string> gid;
  std::string field;
  bool del = false;
  std::int64_t ms = 0;
};

// Runs `read` in one read transaction of its own when none is open, so that its statements see
// one state of the outbox even while another process writes the file.
template <typename F>
auto in_one_read(const DbConnection& db, F&& read) -> decltype(read()) {
  if (!db.is_autocommit()) return read();
  FIN_ASSIGN_OR_RETURN(auto tx, Transaction::begin(db));
  auto result = read();
  if (!result) return result;
  FIN_TRY(tx.commit());
  return result;
}

}  // namespace

std::expected<void, DbError> set_sync_on(const DbConnection& db, bool on) {
  FIN_TRY(db.execute("UPDATE sync_state SET on_ = ?1 WHERE k = 1", {on}));
  return {};
}

std::expected<bool, DbError> sync_is_on(const DbConnection& db) {
  return db.query_row("SELECT EXISTS(SELECT 1 FROM sync_state WHERE k = 1 AND on_ = 1)", {},
                      [](const Row& r) { return r.flag(0); });
}

std::expected<void, DbError> set_applying(const DbConnection& db, bool on) {
  if (on && db.is_autocommit()) {
    return std::unexpected(
        DbError::invalid("a partner's changes are only written inside a transaction"));
  }
  FIN_TRY(db.execute("UPDATE sync_state SET applying = ?1 WHERE k = 1", {on}));
  return {};
}

std::expected<bool, DbError> clear_stale_applying(const DbConnection& db) {
  // Read first: a plain open must not wait for the write lock when there is nothing to clear.
  FIN_ASSIGN_OR_RETURN(const bool set,
                       db.query_row("SELECT EXISTS(SELECT 1 FROM sync_state WHERE k = 1 AND "
                                    "applying <> 0)",
                                    {}, [](const Row& r) { return r.flag(0); }));
  if (!set) return false;
  FIN_ASSIGN_OR_RETURN(
      const std::int64_t changed,
      db.execute("UPDATE sync_state SET applying = 0 WHERE k = 1 AND applying <> 0"));
  return changed > 0;
}

std::expected<void, DbError> set_synced_setting_keys(const DbConnection& db,
                                                     std::span<const std::string> keys) {
  FIN_ASSIGN_OR_RETURN(auto tx, Transaction::begin_write(db));
  FIN_TRY(db.execute("DELETE FROM sync_setting_key"));
  for (const std::string& key : keys) {
    FIN_TRY(db.execute("INSERT OR IGNORE INTO sync_setting_key(key) VALUES (?1)", {key}));
  }
  return tx.commit();
}

namespace {

// Every row of account, txn and document and every listed setting into the outbox; with
// `new_only` only those never exchanged (without a field clock).
std::expected<std::int64_t, DbError> queue_rows(const DbConnection& db, bool new_only) {
  const auto unexchanged = [&](std::string_view joiner, std::string_view table,
                               std::string_view gid) {
    if (!new_only) return std::string();
    return fmt::format(
        "{} NOT EXISTS (SELECT 1 FROM sync_field f WHERE f.tbl = '{}' AND f.gid = {})", joiner,
        table, gid);
  };
  std::int64_t added = 0;
  for (const std::string_view table : {"account", "txn", "document"}) {
    FIN_ASSIGN_OR_RETURN(
        const std::int64_t rows,
        db.execute(fmt::format("INSERT INTO sync_outbox(tbl, rid, gid, field, del, ms) "
                               "SELECT '{0}', t.id, NULL, '*', 0, {1} FROM {0} t {2} ORDER BY t.id",
                               table, kNowMs, unexchanged("WHERE", table, "t.gid"))));
    added += rows;
  }
  FIN_ASSIGN_OR_RETURN(
      const std::int64_t settings,
      db.execute(fmt::format("INSERT INTO sync_outbox(tbl, rid, gid, field, del, ms) "
                             "SELECT 'setting', NULL, s.key, '*', 0, {} FROM setting s "
                             "WHERE s.key IN (SELECT key FROM sync_setting_key) {} ORDER BY s.key",
                             kNowMs, unexchanged("AND", "setting", "s.key"))));
  return added + settings;
}

}  // namespace

std::expected<std::int64_t, DbError> seed_outbox(const DbConnection& db) {
  return queue_rows(db, true);
}

std::expected<std::int64_t, DbError> queue_every_row(const DbConnection& db) {
  return queue_rows(db, false);
}

std::expected<std::vector<OutboxChange>, DbError> read_outbox(const DbConnection& db) {
  return in_one_read(db, [&]() -> std::expected<std::vector<OutboxChange>, DbError> {
    FIN_ASSIGN_OR_RETURN(
        const std::vector<OutboxRow> rows,
        db.query_list("SELECT seq, tbl, rid, gid, field, del, ms FROM sync_outbox ORDER BY seq", {},
                      [](const Row& r) {
                        return OutboxRow{r.int64(0),         r.text(1), r.optional_int64(2),
                                         r.optional_text(3), r.text(4), r.flag(5),
                                         r.int64(6)};
                      }));
    using Key = std::pair<std::string, std::string>;
    std::set<Key> deleted;
    std::map<Key, std::size_t> element_of;
    std::vector<OutboxChange> changes;
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
      if (row->del) {
        if (!row->gid) continue;
        if (deleted.insert({row->tbl, *row->gid}).second) {
          changes.push_back(OutboxChange{row->tbl, *row->gid, {}, true, row->seq, row->ms, {}});
        }
        continue;
      }
      // Settings reach the sync pass through changed_setting_keys.
      if (!row->rid) continue;
      std::optional<FieldValues> values;
      if (row->field == "*") {
        FIN_ASSIGN_OR_RETURN(const SyncedTable synced, synced_fields(row->tbl));
        FIN_ASSIGN_OR_RETURN(values, synced_field_value(db, row->tbl, *row->rid, synced.fields));
      } else {
        const std::string_view field = row->field;
        FIN_ASSIGN_OR_RETURN(values, synced_field_value(db, row->tbl, *row->rid, {&field, 1}));
      }
      if (!values) continue;
      FIN_ASSIGN_OR_RETURN(const auto gid, gid_of_row(db, row->tbl, *row->rid));
      if (!gid) continue;
      Key key{row->tbl, *gid};
      if (deleted.contains(key)) continue;
      if (const auto found = element_of.find(key); found != element_of.end()) {
        auto& change = changes[found->second];
        for (auto& [field, value] : *values) {
          change.values.insert_or_assign(field, std::move(value));
        }
        if (row->field != "*") change.edited.insert(row->field);
        continue;
      }
      element_of.emplace(key, changes.size());
      changes.push_back(
          OutboxChange{row->tbl, *gid, std::move(*values), false, row->seq, row->ms, {}});
      if (row->field != "*") changes.back().edited.insert(row->field);
    }
    std::reverse(changes.begin(), changes.end());
    return changes;
  });
}

std::expected<ChangedSettings, DbError> changed_setting_keys(const DbConnection& db) {
  return in_one_read(db, [&]() -> std::expected<ChangedSettings, DbError> {
    ChangedSettings changed;
    FIN_ASSIGN_OR_RETURN(changed.keys,
                         db.query_list("SELECT DISTINCT gid FROM sync_outbox WHERE tbl = "
                                       "'setting' AND gid IS NOT NULL ORDER BY gid",
                                       {}, [](const Row& r) { return r.text(0); }));
    FIN_ASSIGN_OR_RETURN(changed.max_seq,
                         db.query_row("SELECT coalesce(max(seq), 0) FROM sync_outbox", {},
                                      [](const Row& r) { return r.int64(0); }));
    return changed;
  });
}

std::expected<std::int64_t, DbError> trim_outbox(const DbConnection& db, std::int64_t seq) {
  return db.execute("DELETE FROM sync_outbox WHERE seq <= ?1", {seq});
}

std::expected<fin_json::Value, DbError> txn_category_name(const DbConnection& db,
                                                          std::int64_t txn_id) {
  FIN_ASSIGN_OR_RETURN(ReusedStatement statement,
                       ReusedStatement::prepare(db,
                                                "SELECT c.name FROM txn t LEFT JOIN category c "
                                                "ON c.id = t.category_id WHERE t.id = ?1"));
  return query_json_value(statement, txn_id);
}

std::expected<fin_json::Value, DbError> txn_account_gid(const DbConnection& db,
                                                        std::int64_t txn_id) {
  FIN_ASSIGN_OR_RETURN(ReusedStatement statement,
                       ReusedStatement::prepare(db,
                                                "SELECT a.gid FROM txn t JOIN account a "
                                                "ON a.id = t.account_id WHERE t.id = ?1"));
  return query_json_value(statement, txn_id);
}

std::expected<fin_json::Value, DbError> query_json_value(ReusedStatement& statement,
                                                         std::int64_t id) {
  FIN_ASSIGN_OR_RETURN(auto value, statement.first({id}, [](const Row& r) { return r.value(0); }));
  if (!value) return std::unexpected(DbError::no_row());
  return json_of_sql(*value);
}

fin_json::Value json_of_sql(const Value& value) {
  if (value.if_blob()) return fin_json::Value();
  return sql_value_to_json(value);
}

}  // namespace fin_db::outbox
