/*
 * Records local changes in the sync_outbox table and folds them into per-row elements for a sync
 * pass. Queueing inserts mark rows of the synced tables, and the readers scan the outbox newest
 * first inside one read transaction, looking up the rows' gids as they stand at that moment.
 * read_outbox carries the field values with it, while read_pending keeps ids, field bits and
 * outbox seqs, so that synced_rows can load values in batches and trim_outbox_rows can delete
 * exactly the listed seqs. The row k = 1 of sync_state holds the on_ and applying flags that gate
 * capturing.
 */
#include "fin_db/outbox.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

#include "fin_db/gids.h"
#include "fin_db/row_json.h"
#include "fin_db/try.h"
#include "fin_json/writer.h"

namespace fin_db::outbox {
namespace {

// Capture time as the triggers write it: whole Unix milliseconds, UTC.
constexpr std::string_view kNowMs = "CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER)";

// One sync_outbox row as read_outbox loads it. A deletion is matched by gid, because its row can
// no longer be looked up by id; an edit is matched by rid and its gid is looked up at read time. A
// setting has no rid and carries its key in gid.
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
  // Inside a caller's transaction the statements already share one view of the data, and ending
  // that transaction stays the caller's business. This also lets one function that uses this
  // helper call another.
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
  // EXISTS gives a row even when sync_state has none, so a missing state row reads as off and not
  // as a no-row error.
  return db.query_row("SELECT EXISTS(SELECT 1 FROM sync_state WHERE k = 1 AND on_ = 1)", {},
                      [](const Row& r) { return r.flag(0); });
}

std::expected<void, DbError> set_applying(const DbConnection& db, bool on) {
  // Outside a transaction the flag would be committed on its own. If the process then stopped, it
  // would stay set and queue_renamed_category, which requires applying = 0, would queue nothing.
  // Turning it off is allowed anywhere.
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
  // The condition is repeated because another process may have cleared the flag since the read;
  // the count is then 0 and the result is false.
  FIN_ASSIGN_OR_RETURN(
      const std::int64_t changed,
      db.execute("UPDATE sync_state SET applying = 0 WHERE k = 1 AND applying <> 0"));
  return changed > 0;
}

std::expected<void, DbError> set_synced_setting_keys(const DbConnection& db,
                                                     std::span<const std::string> keys) {
  // The delete and the inserts commit together, so another connection sees the old list or the new
  // one, but not an empty list in between.
  FIN_ASSIGN_OR_RETURN(auto tx, Transaction::begin_write(db));
  FIN_TRY(db.execute("DELETE FROM sync_setting_key"));
  for (const std::string& key : keys) {
    // OR IGNORE lets a key that is listed twice pass without failing the whole call.
    FIN_TRY(db.execute("INSERT OR IGNORE INTO sync_setting_key(key) VALUES (?1)", {key}));
  }
  return tx.commit();
}

namespace {

// Every row of account, txn and document and every listed setting into the outbox; with
// `new_only` only those never exchanged (without a field clock).
std::expected<std::int64_t, DbError> queue_rows(const DbConnection& db, bool new_only) {
  // Builds the extra condition for `new_only`, or an empty string when all rows are wanted. The
  // joiner is WHERE or AND depending on whether the statement already has a WHERE. The arguments
  // are spliced into the SQL as text, so pass literals and not outside input. A row with a NULL
  // gid matches no field clock and therefore counts as new.
  const auto unexchanged = [&](std::string_view joiner, std::string_view table,
                               std::string_view gid) {
    if (!new_only) return std::string();
    return fmt::format(
        "{} NOT EXISTS (SELECT 1 FROM sync_field f WHERE f.tbl = '{}' AND f.gid = {})", joiner,
        table, gid);
  };
  std::int64_t added = 0;
  // Accounts go in before the lines that refer to them, and lines before the documents linked to
  // them, so outbox order keeps a referred row ahead.
  for (const std::string_view table : {"account", "txn", "document"}) {
    // The field '*' stands for the whole row. The gid is left NULL because the readers take the
    // current one through rid, so a row that gets its gid after being queued is still found.
    FIN_ASSIGN_OR_RETURN(
        const std::int64_t rows,
        db.execute(fmt::format("INSERT INTO sync_outbox(tbl, rid, gid, field, del, ms) "
                               "SELECT '{0}', t.id, NULL, '*', 0, {1} FROM {0} t {2} ORDER BY t.id",
                               table, kNowMs, unexchanged("WHERE", table, "t.gid"))));
    added += rows;
  }
  // A setting has no numeric id, so its key goes into the gid column, where setting_edits and
  // changed_setting_keys look for it.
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

std::expected<std::int64_t, DbError> queue_renamed_category(const DbConnection& db,
                                                            std::int64_t category_id) {
  // Gated as the capture triggers are; a line's parts go under the line's row id, as the split
  // triggers queue them.
  constexpr std::string_view kCapturing =
      "(SELECT on_ = 1 AND applying = 0 FROM sync_state WHERE k = 1)";
  return db.execute(
      fmt::format("INSERT INTO sync_outbox(tbl, rid, gid, field, del, ms) "
                  "SELECT 'txn', id, gid, 'category', 0, {0} FROM txn "
                  "WHERE category_id = ?1 AND {1} UNION ALL "
                  "SELECT 'txn', txn_id, NULL, 'splits', 0, {0} FROM (SELECT DISTINCT txn_id "
                  "FROM split WHERE category_id = ?1) WHERE {1}",
                  kNowMs, kCapturing),
      {category_id});
}

// Folds the outbox to one element per live row or deletion. Values come from the tables as they
// are now, so repeated edits of a field collapse into one. For example, seq 1 '*', seq 2 'memo'
// and seq 3 'cents' of one line give a single element with seq 3, the values of all its fields,
// and edited = {memo, cents}.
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
    // Newest first, so that a deletion is known before the older edits it cancels, and an element
    // takes its seq and ms from the newest outbox row behind it.
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
      if (row->del) {
        if (!row->gid) continue;
        // Older deletions of the same gid add nothing. If a row with that gid was created after
        // the deletion, its element has already been added and both are kept; the final reversal
        // puts the deletion first.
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
        // This local must outlive the call, because the one-element span points at it.
        const std::string_view field = row->field;
        FIN_ASSIGN_OR_RETURN(values, synced_field_value(db, row->tbl, *row->rid, {&field, 1}));
      }
      if (!values) continue;
      FIN_ASSIGN_OR_RETURN(const auto gid, gid_of_row(db, row->tbl, *row->rid));
      if (!gid) continue;
      Key key{row->tbl, *gid};
      // Reached for edits older than a deletion of the same gid, which must not bring the row
      // back.
      if (deleted.contains(key)) continue;
      if (const auto found = element_of.find(key); found != element_of.end()) {
        auto& change = changes[found->second];
        for (auto& [field, value] : *values) {
          // Values met earlier may be overwritten here, but both reads come from the same view of
          // the data, so the order of merging does not matter.
          change.values.insert_or_assign(field, std::move(value));
        }
        // Fields queued by name count as edited; a whole-row entry supplies values but names no
        // field.
        if (row->field != "*") change.edited.insert(row->field);
        continue;
      }
      // The size before the push is the index the new element will have. Indexes, unlike pointers,
      // stay right while the vector grows.
      element_of.emplace(key, changes.size());
      changes.push_back(
          OutboxChange{row->tbl, *gid, std::move(*values), false, row->seq, row->ms, {}});
      if (row->field != "*") changes.back().edited.insert(row->field);
    }
    // Must come last, as the indexes in element_of refer to the order in which elements were met.
    std::reverse(changes.begin(), changes.end());
    return changes;
  });
}

std::expected<std::vector<SettingEdit>, DbError> setting_edits(const DbConnection& db,
                                                               std::string_view key,
                                                               std::int64_t upto) {
  // Oldest edit first. The bound `upto` keeps out edits queued after the point the caller has read
  // to.
  return db.query_list(
      "SELECT ms, old_value, old_known FROM sync_outbox WHERE tbl = 'setting' AND gid = ?1 AND "
      "seq <= ?2 ORDER BY seq",
      {key, upto}, [](const Row& r) {
        return SettingEdit{r.int64(0), r.optional_text(1), r.int64(2) != 0};
      });
}

std::expected<ChangedSettings, DbError> changed_setting_keys(const DbConnection& db) {
  return in_one_read(db, [&]() -> std::expected<ChangedSettings, DbError> {
    ChangedSettings changed;
    FIN_ASSIGN_OR_RETURN(changed.keys,
                         db.query_list("SELECT DISTINCT gid FROM sync_outbox WHERE tbl = "
                                       "'setting' AND gid IS NOT NULL ORDER BY gid",
                                       {}, [](const Row& r) { return r.text(0); }));
    // The maximum covers the whole outbox and not just settings, and is 0 when it is empty. It is
    // read under the same view as the keys, so the list has every setting queued up to max_seq.
    FIN_ASSIGN_OR_RETURN(changed.max_seq,
                         db.query_row("SELECT coalesce(max(seq), 0) FROM sync_outbox", {},
                                      [](const Row& r) { return r.int64(0); }));
    return changed;
  });
}

namespace {

// The synced tables in the order PendingOutbox holds them.
constexpr std::array<std::string_view, 3> kPendingTables{"account", "txn", "document"};

// The index doubles as the position in read_pending's walks. Other tables, such as setting, give
// nullopt.
std::optional<std::size_t> pending_table(std::string_view table) {
  const auto found = std::find(kPendingTables.begin(), kPendingTables.end(), table);
  if (found == kPendingTables.end()) return std::nullopt;
  return static_cast<std::size_t>(found - kPendingTables.begin());
}

// The numbers as one JSON list, bound like any value and read back by json_each.
template <typename T>
std::string json_list(std::span<const T> items) {
  // A list is one bound parameter whatever its length, so SQLite's limit on variables is not an
  // issue and the SQL text stays the same. The ids 3, 7 and 12 become [3,7,12].
  fin_json::Value::Array list;
  list.reserve(items.size());
  for (const T& item : items) list.emplace_back(item);
  return fin_json::json_value_to_string(fin_json::Value(std::move(list)));
}

// One table's pending changes as the scan from the newest outbox row down meets them.
struct PendingWalk {
  // Points into the PendingOutbox being filled, so that object must stay where it is until finish
  // has run.
  PendingTable* table = nullptr;
  std::span<const std::string_view> fields;
  std::unordered_map<std::string, std::uint32_t> deleted;       // gid -> its deletion's element
  std::unordered_map<std::int64_t, std::uint32_t> live;         // rid -> its element
  // Ties each outbox row to the element it was folded into; finish turns these pairs into the
  // ranges of seqs.
  std::vector<std::pair<std::uint32_t, std::int64_t>> entries;  // (element, outbox seq)
  // For a table sent in the order of its gids: the first bytes of each element's gid.
  bool by_gid = false;
  std::vector<std::uint64_t> keys;

  // Callers take the element's number from rows.size() just before this call, so an element must
  // be added exactly once. With by_gid set, keys stays parallel to rows.
  void add(PendingRow row, std::string_view gid) {
    table->rows.push_back(row);
    if (!by_gid) return;
    // Big-endian, so that the numbers compare as the texts' first eight bytes do.
    std::uint64_t key = 0;
    for (std::size_t i = 0; i < 8; ++i) {
      // A gid shorter than eight bytes is padded with zeros: "ab" gives 0x6162000000000000. The
      // cast to unsigned char keeps bytes from 0x80 up from being sign-extended over the rest of
      // the key.
      key = (key << 8) | (i < gid.size() ? static_cast<unsigned char>(gid[i]) : 0U);
    }
    keys.push_back(key);
  }

  // Puts the elements in outbox order (they were met newest first), or in the order of their
  // gids, and each one's outbox rows together. The recorded states of a table are kept in the
  // order of its gids, which for lines are digests: a pass that sends a big import in outbox
  // order writes each file's states all over that table, and one in gid order writes them where
  // the last file left off. A deletion and a new row of one gid keep their outbox order.
  void finish() {
    auto& rows = table->rows;
    const auto n = static_cast<std::uint32_t>(rows.size());
    std::reverse(rows.begin(), rows.end());
    // The numbers must follow the reversal of rows: of three elements, the one met first moves
    // from 0 to 2.
    for (auto& [element, seq] : entries) element = n - 1 - element;
    if (by_gid) {
      std::reverse(keys.begin(), keys.end());
      std::vector<std::uint32_t> order(n);
      for (std::uint32_t i = 0; i < n; ++i) order[i] = i;
      // The sort has to be stable. Equal keys, from one gid or from two that share their first
      // eight bytes, then stay in outbox order, which keeps a deletion ahead of the new row with
      // its gid.
      std::stable_sort(order.begin(), order.end(),
                       [&](std::uint32_t x, std::uint32_t y) { return keys[x] < keys[y]; });
      keys = {};
      std::vector<std::uint32_t> place(n);
      // `order` maps new position to old, and `place` is its inverse, old to new. Keys 30, 10, 20
      // give order {1, 2, 0} and place {2, 0, 1}.
      for (std::uint32_t i = 0; i < n; ++i) place[order[i]] = i;
      order = {};
      // Must run before the swaps below, which use up `place` until it is the identity.
      for (auto& [element, seq] : entries) element = place[element];
      // Each element to its place, in place: a big pass holds its rows only once.
      for (std::uint32_t i = 0; i < n; ++i) {
        // Each swap puts one row in its final position, so the whole loop makes fewer than n
        // swaps. From place {2, 0, 1}, swapping 0 with 2 gives {1, 0, 2}, and swapping 0 with 1
        // gives {0, 1, 2}.
        while (place[i] != i) {
          const std::uint32_t to = place[i];
          std::swap(rows[i], rows[to]);
          std::swap(place[i], place[to]);
        }
      }
    }
    // Sorting by element and then seq makes each element's seqs one contiguous ascending run,
    // which `first` and `count` can describe.
    std::sort(entries.begin(), entries.end());
    table->seqs.reserve(entries.size());
    for (const auto& [element, seq] : entries) {
      PendingRow& row = rows[element];
      // A count of 0 marks the start of an element's run. Entries (0,4), (0,9), (1,6) give seqs
      // {4, 9, 6}, with first 0 and count 2 for element 0, and first 2 and count 1 for element 1.
      if (row.count == 0) row.first = static_cast<std::uint32_t>(table->seqs.size());
      ++row.count;
      table->seqs.push_back(seq);
    }
  }
};

}  // namespace

// The bit is the field's position in synced_fields, so the field at index 3 is 8. An unknown table
// and an unknown field both give nullopt. Bits depend on the order of that list, which must have
// fewer than 32 fields for the masks in read_pending to work.
std::optional<std::uint32_t> field_bit(std::string_view table, std::string_view field) {
  const auto synced = synced_fields(table);
  if (!synced) return std::nullopt;
  const auto found = std::find(synced->fields.begin(), synced->fields.end(), field);
  if (found == synced->fields.end()) return std::nullopt;
  return std::uint32_t{1} << static_cast<std::uint32_t>(found - synced->fields.begin());
}

// Folds the outbox by the same newest-first rule as read_outbox but loads no values, and remembers
// which seqs went into which element. Unlike read_outbox, it checks an edit's table and field
// names itself and fails the whole read on one that is not synced.
std::expected<PendingOutbox, DbError> read_pending(const DbConnection& db) {
  return in_one_read(db, [&]() -> std::expected<PendingOutbox, DbError> {
    PendingOutbox out;
    // Called with the read transaction already open, so it joins that one. Its max_seq then bounds
    // the scan below.
    FIN_ASSIGN_OR_RETURN(out.settings, changed_setting_keys(db));
    std::array<PendingWalk, 3> walks;
    for (std::size_t i = 0; i < kPendingTables.size(); ++i) {
      walks[i].table = i == 0 ? &out.account : i == 1 ? &out.txn : &out.document;
      walks[i].fields = synced_fields(kPendingTables[i])->fields;
    }
    // Index 1 is txn; accounts and documents stay in outbox order.
    walks[1].by_gid = true;
    // Each row's gid as it stands now, as read_outbox looks it up by the row's id.
    FIN_ASSIGN_OR_RETURN(
        auto stmt,
        db.prepare("SELECT o.seq, o.tbl, o.rid, o.gid, o.field, o.del, CASE o.tbl "
                   "WHEN 'account' THEN (SELECT gid FROM account WHERE id = o.rid) "
                   "WHEN 'txn' THEN (SELECT gid FROM txn WHERE id = o.rid) "
                   "WHEN 'document' THEN (SELECT gid FROM document WHERE id = o.rid) END "
                   "FROM sync_outbox o WHERE o.seq <= ?1 ORDER BY o.seq DESC",
                   {out.settings.max_seq}));
    for (;;) {
      FIN_ASSIGN_OR_RETURN(const bool more, stmt.step());
      if (!more) break;
      const Row& r = stmt.row();
      // The column reads below report failure through the row's error, which is cleared here and
      // checked once after the last of them.
      stmt.row().clear_error();
      const std::int64_t seq = r.int64(0);
      const std::string tbl = r.text(1);
      const std::optional<std::int64_t> rid = r.optional_int64(2);
      const std::optional<std::string> gid = r.optional_text(3);
      const std::string field = r.text(4);
      const bool del = r.flag(5);
      const std::optional<std::string> current = r.optional_text(6);
      if (r.error()) return std::unexpected(*r.error());
      const auto table = pending_table(tbl);
      if (del) {
        if (!gid) continue;
        if (!table) {
          // Deletions in other tables get no element; the flag is all that tells the caller they
          // exist.
          out.other_deletions = true;
          continue;
        }
        PendingWalk& walk = walks[*table];
        // An older deletion of the same gid finds the existing element and only adds its seq to
        // it.
        const auto [found, added] =
            walk.deleted.try_emplace(*gid, static_cast<std::uint32_t>(walk.table->rows.size()));
        if (added) {
          // A deletion has no table row to look up, so its rid is 0 and it holds an index into
          // gids instead. finish moves rows but not gids, so the index stays valid.
          walk.add(
              PendingRow{0, static_cast<std::uint32_t>(walk.table->gids.size()), 0, 0, 0, true},
              *gid);
          walk.table->gids.push_back(*gid);
        }
        walk.entries.emplace_back(found->second, seq);
        continue;
      }
      // Settings reach the pass through changed_setting_keys.
      if (!rid) {
        if (tbl == "setting") out.setting_seqs.push_back(seq);
        continue;
      }
      if (!table) return std::unexpected(DbError::invalid(fmt::format("{} is not synced", tbl)));
      // A row gone, or still without a gid.
      if (!current) continue;
      PendingWalk& walk = walks[*table];
      std::uint32_t bits = 0;
      if (field == "*") {
        // Sets one bit per field: four fields give 16 - 1 = 15.
        bits = (std::uint32_t{1} << walk.fields.size()) - 1;
      } else {
        const auto bit = field_bit(tbl, field);
        if (!bit) {
          return std::unexpected(
              DbError::invalid(fmt::format("{}.{} is not synced", kPendingTables[*table], field)));
        }
        bits = *bit;
      }
      // A newer deletion wins over the row's edits; they go with it.
      if (const auto deleted = walk.deleted.find(*current); deleted != walk.deleted.end()) {
        // The edit's seq is filed under the deletion, so trimming by that element's seqs removes
        // both. Edits newer than the deletion were met earlier and already have a live element.
        walk.entries.emplace_back(deleted->second, seq);
        continue;
      }
      const auto [found, added] =
          walk.live.try_emplace(*rid, static_cast<std::uint32_t>(walk.table->rows.size()));
      if (added) walk.add(PendingRow{*rid, 0, 0, 0, 0, false}, *current);
      // Taken after add, because adding may reallocate rows and leave an earlier reference
      // dangling.
      PendingRow& row = walk.table->rows[found->second];
      if (field != "*") row.edited |= bits;
      // `named` gathers fields over the whole table and includes whole-row entries, whereas
      // `edited` is per row and leaves them out.
      walk.table->named |= bits;
      walk.entries.emplace_back(found->second, seq);
    }
    // The scan must be complete first, since the final numbering depends on how many elements each
    // table has.
    for (auto& walk : walks) walk.finish();
    return out;
  });
}

std::expected<std::int64_t, DbError> trim_outbox_rows(const DbConnection& db,
                                                      std::span<const std::int64_t> seqs) {
  // With nothing listed, no statement runs, so no write lock is taken.
  if (seqs.empty()) return 0;
  return db.execute("DELETE FROM sync_outbox WHERE seq IN (SELECT value FROM json_each(?1))",
                    {json_list(seqs)});
}

std::expected<std::int64_t, DbError> newest_seq(const DbConnection& db) {
  return db.query_row("SELECT coalesce(max(seq), 0) FROM sync_outbox", {},
                      [](const Row& r) { return r.int64(0); });
}

std::expected<std::int64_t, DbError> take_into_whole_lines(const DbConnection& db,
                                                           std::int64_t after) {
  return db.execute(
      "DELETE FROM sync_outbox WHERE seq > ?1 AND tbl = 'txn' AND del = 0 AND field <> '*' AND "
      "rid IN (SELECT rid FROM sync_outbox WHERE tbl = 'txn' AND del = 0 AND field = '*' AND rid "
      "IS NOT NULL)",
      {after});
}

namespace {

// Column `index` of the row as the synced value of a plain column.
fin_json::Value column_json(const Row& r, int index) {
  return json_of_sql(r.value(index));
}

std::expected<std::unordered_map<std::int64_t, SyncedRow>, DbError> synced_txn_rows(
    const DbConnection& db, const std::string& ids) {
  std::unordered_map<std::int64_t, SyncedRow> rows;
  // The columns of the plain fields, in the order of kSyncedTxnFields after account, day.
  static constexpr std::array<std::string_view, 14> kPlain{
      "cents", "payee", "memo",  "category", "stream",   "pending", "note",
      "tags",  "side",  "owner", "side_by",  "merchant", "hidden",  "private"};
  // The LEFT JOIN together with `a.id IS NOT NULL` tells a line whose account row is missing,
  // which is an error below, from one whose account merely has no gid yet, which gives a NULL
  // value.
  FIN_ASSIGN_OR_RETURN(
      auto stmt,
      db.prepare("SELECT t.id, t.gid, a.id IS NOT NULL, a.gid, t.day, t.cents, t.payee, t.memo, "
                 "c.name, t.stream, t.pending, t.note, t.tags, t.side, t.owner, t.side_by, "
                 "t.merchant, t.hidden, t.private, t.external_id, t.account_id FROM txn t "
                 "LEFT JOIN account a ON a.id = t.account_id LEFT JOIN category c ON c.id = "
                 "t.category_id WHERE t.id IN (SELECT value FROM json_each(?1))",
                 {ids}));
  for (;;) {
    FIN_ASSIGN_OR_RETURN(const bool more, stmt.step());
    if (!more) break;
    const Row& r = stmt.row();
    stmt.row().clear_error();
    const std::int64_t id = r.int64(0);
    const std::optional<std::string> gid = r.optional_text(1);
    if (r.error()) return std::unexpected(*r.error());
    if (!gid) continue;
    // The line's account is looked up as synced_field_value does: a line without one is the
    // store's no-row error.
    if (!r.flag(2)) return std::unexpected(r.error() ? *r.error() : DbError::no_row());
    SyncedRow row;
    row.gid = *gid;
    row.values.emplace("account", column_json(r, 3));
    row.values.emplace("day", column_json(r, 4));
    // Ties kPlain to the SELECT by position, so the two must change together: kPlain[3], category,
    // is column 8, c.name, and kPlain[13], private, is column 18, which is_private also reads.
    for (std::size_t i = 0; i < kPlain.size(); ++i) {
      row.values.emplace(std::string(kPlain[i]), column_json(r, static_cast<int>(5 + i)));
    }
    row.values.emplace("external_id", column_json(r, 19));
    // Present even for a line without parts, which thus syncs an empty list. The second query
    // appends to this array without checking that it is there.
    row.values.emplace("splits", fin_json::Value::array());
    row.account_id = r.int64(20);
    row.is_private = r.flag(18);
    if (r.error()) return std::unexpected(*r.error());
    rows.insert_or_assign(id, std::move(row));
  }
  // Parts are ordered by id, so the same parts give the same list each time.
  FIN_ASSIGN_OR_RETURN(
      auto parts,
      db.prepare("SELECT s.txn_id, c.name, s.cents, s.side, s.owner FROM split s JOIN category c "
                 "ON c.id = s.category_id WHERE s.txn_id IN (SELECT value FROM json_each(?1)) "
                 "ORDER BY s.txn_id, s.id",
                 {ids}));
  for (;;) {
    FIN_ASSIGN_OR_RETURN(const bool more, parts.step());
    if (!more) break;
    const Row& r = parts.row();
    parts.row().clear_error();
    const std::int64_t id = r.int64(0);
    fin_json::Value part = fin_json::Value::object();
    part.set("category", sql_value_to_json(r.value(1)));
    part.set("cents", sql_value_to_json(r.value(2)));
    part.set("side", sql_value_to_json(r.value(3)));
    part.set("owner", sql_value_to_json(r.value(4)));
    if (r.error()) return std::unexpected(*r.error());
    const auto found = rows.find(id);
    // Lines skipped above for having no gid still have their parts in this result.
    if (found == rows.end()) continue;
    found->second.values.find("splits")->second.push_back(std::move(part));
  }
  return rows;
}

}  // namespace

// Loads the current synced values of many rows, keyed by id. Ids that no longer exist or have no
// gid are absent from the map, so callers must handle a missing entry. An id given twice yields
// one entry.
std::expected<std::unordered_map<std::int64_t, SyncedRow>, DbError> synced_rows(
    const DbConnection& db, std::string_view table, std::span<const std::int64_t> ids) {
  // Resolving the table first means the names spliced into the SQL below come from the synced
  // table's definition and not from the argument. An unknown table fails even when ids is empty.
  FIN_ASSIGN_OR_RETURN(const SyncedTable synced, synced_fields(table));
  std::unordered_map<std::int64_t, SyncedRow> rows;
  if (ids.empty()) return rows;
  const std::string list = json_list(ids);
  if (synced.name == "txn") return synced_txn_rows(db, list);
  // Every field but a document's line is the column of its name.
  const bool document = synced.name == "document";
  std::string columns;
  for (const std::string_view field : synced.fields) {
    if (document && field == "txn") continue;
    fmt::format_to(std::back_inserter(columns), ", d.{}", field);
  }
  // A document's line comes through receipt_link. The LEFT JOINs keep a document that has no link,
  // with NULL as its line.
  const std::string sql =
      document ? fmt::format(
                     "SELECT d.id, d.gid{}, x.gid FROM document d LEFT JOIN receipt_link "
                     "r ON r.document_id = d.id LEFT JOIN txn x ON x.id = r.txn_id "
                     "WHERE d.id IN (SELECT value FROM json_each(?1))",
                     columns)
               : fmt::format(
                     "SELECT d.id, d.gid{} FROM {} d WHERE d.id IN (SELECT value FROM "
                     "json_each(?1))",
                     columns, synced.name);
  FIN_ASSIGN_OR_RETURN(auto stmt, db.prepare(sql, {list}));
  for (;;) {
    FIN_ASSIGN_OR_RETURN(const bool more, stmt.step());
    if (!more) break;
    const Row& r = stmt.row();
    stmt.row().clear_error();
    const std::int64_t id = r.int64(0);
    const std::optional<std::string> gid = r.optional_text(1);
    if (r.error()) return std::unexpected(*r.error());
    if (!gid) continue;
    SyncedRow row;
    row.gid = *gid;
    int index = 2;
    for (const std::string_view field : synced.fields) {
      // Must skip the same field as the loop that built `columns`, or every later value would land
      // under the wrong name.
      if (document && field == "txn") continue;
      row.values.emplace(std::string(field), column_json(r, index++));
    }
    // x.gid is selected last, so after the loop `index` points at it: with two plain fields in
    // columns 2 and 3, it is column 4.
    if (document) row.values.emplace("txn", column_json(r, index));
    rows.insert_or_assign(id, std::move(row));
  }
  return rows;
}

// Removes everything up to and including `seq`, whatever its table. Changes queued later have
// higher seqs and stay for the next pass.
std::expected<std::int64_t, DbError> trim_outbox(const DbConnection& db, std::int64_t seq) {
  return db.execute("DELETE FROM sync_outbox WHERE seq <= ?1", {seq});
}

std::expected<fin_json::Value, DbError> txn_category_name(const DbConnection& db,
                                                          std::int64_t txn_id) {
  // The LEFT JOIN gives a line without a category a NULL name, while a line that does not exist
  // gives the no-row error.
  FIN_ASSIGN_OR_RETURN(ReusedStatement statement,
                       ReusedStatement::prepare(db,
                                                "SELECT c.name FROM txn t LEFT JOIN category c "
                                                "ON c.id = t.category_id WHERE t.id = ?1"));
  return query_json_value(statement, txn_id);
}

std::expected<fin_json::Value, DbError> txn_account_gid(const DbConnection& db,
                                                        std::int64_t txn_id) {
  // An inner join, so a line whose account is missing gives the same no-row error as a missing
  // line; synced_txn_rows reproduces this.
  FIN_ASSIGN_OR_RETURN(ReusedStatement statement,
                       ReusedStatement::prepare(db,
                                                "SELECT a.gid FROM txn t JOIN account a "
                                                "ON a.id = t.account_id WHERE t.id = ?1"));
  return query_json_value(statement, txn_id);
}

std::expected<fin_json::Value, DbError> query_json_value(ReusedStatement& statement,
                                                         std::int64_t id) {
  FIN_ASSIGN_OR_RETURN(auto value, statement.first({id}, [](const Row& r) { return r.value(0); }));
  // Only the absence of a row is an error; a row whose column is NULL is passed on as a value.
  if (!value) return std::unexpected(DbError::no_row());
  return json_of_sql(*value);
}

fin_json::Value json_of_sql(const Value& value) {
  // JSON has no binary type, so a blob becomes an empty Value and its bytes are not sent.
  if (value.if_blob()) return fin_json::Value();
  return sql_value_to_json(value);
}

}  // namespace fin_db::outbox
