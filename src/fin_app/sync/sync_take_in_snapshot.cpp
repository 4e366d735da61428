#include "fin_app/sync/sync_take_in_snapshot.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/books/follow_up.h"
#include "fin_app/sync/sync_batch.h"
#include "fin_app/sync/sync_decide.h"
#include "fin_app/sync/sync_files.h"
#include "fin_app/sync/sync_ground.h"
#include "fin_app/sync/sync_kept.h"
#include "fin_app/sync/sync_marks.h"
#include "fin_app/sync/sync_masked.h"
#include "fin_app/sync/sync_new_lines.h"
#include "fin_app/sync/sync_privacy.h"
#include "fin_app/sync/sync_reports.h"
#include "fin_app/sync/sync_setting_in.h"
#include "fin_app/sync/sync_setting_parts.h"
#include "fin_app/sync/sync_setting_share.h"
#include "fin_app/sync/sync_settle.h"
#include "fin_app/sync/sync_waiting.h"
#include "fin_app/sync/sync_write_rows.h"
#include "fin_db/connection.h"
#include "fin_db/history.h"
#include "fin_db/outbox.h"
#include "fin_db/sync_apply.h"
#include "fin_json/reader.h"
#include "fin_json/writer.h"
#include "fin_sync/setting_parts.h"

namespace fin_app::take_in {

namespace {

// How many changes a chunk of a snapshot holds at least (it ends with a row), and how many
// touched rows are written at a time. A chunk is small: what it holds is freed as a whole when
// it is decided, and the allocator's cost of handing that memory out again grows with the
// chunk faster than the store's cost of the more, smaller writes (a 1,000,000-line snapshot
// read a tenth faster at 1,024 changes than at 16,384).
constexpr std::size_t kChunkChanges = 1'024;

constexpr std::size_t kRowsAtOnce = 2'048;

std::size_t chunk_changes = kChunkChanges;

std::size_t rows_at_once = kRowsAtOnce;

// What a snapshot being applied has touched, and the marks of its lines as they were weighed,
// kept in the store's temporary tables rather than in the apply's own memory: the apply's
// transaction takes them away with it. The store keeps its temporary tables in memory (so that
// nothing of them reaches the disk unencrypted), so a row's touched fields are kept as bits of
// its table's synced fields; a field of no such list (none today) is kept by name in `others`.
// A touched row keeps what the chunks after may need of its states from before the snapshot in
// `before` (see RowsBefore), null for nothing; a line's mark keeps what the snapshot brought to
// weigh it (see LineMarks::Brought): `latest` is 0 for no change of the mark, 1 for the one kept of
// the line now, 2 for the one in `latest_at` and `latest_value`. The clashes with a line's kept
// values wait for every mark (see Clash).
constexpr std::string_view kSnapshotTables =
    "CREATE TEMP TABLE IF NOT EXISTS snapshot_touched (ord INTEGER NOT NULL, tbl TEXT NOT NULL, "
    "gid TEXT NOT NULL, bits INTEGER NOT NULL, others TEXT, before TEXT, "
    "PRIMARY KEY (ord, tbl, gid)) WITHOUT ROWID;"
    "CREATE TEMP TABLE IF NOT EXISTS snapshot_marks (gid TEXT PRIMARY KEY, here INTEGER NOT NULL, "
    "id INTEGER NOT NULL, was_private INTEGER NOT NULL, own_mark INTEGER NOT NULL, "
    "partners_mark INTEGER NOT NULL, refused INTEGER NOT NULL, private_after INTEGER NOT NULL, "
    "incoming TEXT, masks INTEGER NOT NULL DEFAULT 0, carried TEXT, "
    "holds_texts INTEGER NOT NULL DEFAULT 0, latest INTEGER NOT NULL DEFAULT 0, latest_at TEXT, "
    "latest_value TEXT, placeholders INTEGER NOT NULL DEFAULT 0) WITHOUT ROWID;"
    "CREATE TEMP TABLE IF NOT EXISTS snapshot_conflicts (id INTEGER PRIMARY KEY, "
    "ms INTEGER NOT NULL, n INTEGER NOT NULL, dev TEXT NOT NULL, place INTEGER NOT NULL);"
    "CREATE TEMP TABLE IF NOT EXISTS snapshot_clashes (place INTEGER PRIMARY KEY, "
    "gid TEXT NOT NULL, field TEXT NOT NULL, value TEXT NOT NULL, at TEXT NOT NULL, "
    "kept TEXT NOT NULL, kept_at TEXT NOT NULL, row INTEGER NOT NULL);"
    "DELETE FROM temp.snapshot_touched; DELETE FROM temp.snapshot_marks; "
    "DELETE FROM temp.snapshot_conflicts; DELETE FROM temp.snapshot_clashes;";

// The conflicts a snapshot recorded, numbered again in the order a batch decided whole records
// them: by the stamp of the change that made each, and the change's place in the snapshot.
constexpr std::string_view kConflictsInStampOrder =
    "UPDATE sync_conflict SET id = -id WHERE id IN (SELECT id FROM temp.snapshot_conflicts);"
    "UPDATE sync_conflict SET id = (SELECT (SELECT min(id) FROM temp.snapshot_conflicts) - 1 + r "
    "FROM (SELECT id, row_number() OVER (ORDER BY ms, n, dev, place) AS r "
    "FROM temp.snapshot_conflicts) AS ranked WHERE ranked.id = -sync_conflict.id) WHERE id < 0;"
    "DELETE FROM temp.snapshot_touched; DELETE FROM temp.snapshot_marks; "
    "DELETE FROM temp.snapshot_conflicts; DELETE FROM temp.snapshot_clashes;";

std::string json_list(const std::vector<std::string>& texts) {
  return fin_json::json_value_to_string(
      fin_json::Value(std::vector<fin_json::Value>(texts.begin(), texts.end())));
}

}  // namespace

// The fields of a row noted in the snapshot's temporary table, by name.
static std::set<std::string> fields_of_bits(std::string_view table, std::int64_t bits,
                                            const std::optional<std::string>& others) {
  std::set<std::string> fields = fields_of_bits(table, bits);
  if (!others) return fields;
  if (auto names = fin_json::json_read_value(*others); names && names->is_array()) {
    for (const auto& name : names->as_array()) {
      if (auto text = fin_db::json_as_text(name)) fields.insert(std::move(*text));
    }
  }
  return fields;
}

namespace {

// Adds the rows a chunk touched to those noted, their fields joined to the ones noted before; a
// row noted the first time keeps what `before` holds of it.
std::expected<void, std::string> note_touched(const fin_db::DbConnection& db,
                                              const TouchedRows& touched,
                                              RowsBefore* before = nullptr,
                                              BatchKept* batch = nullptr) {
  for (const auto& [key, fields] : touched.rows) {
    const auto& [order, table, gid] = key;
    const std::vector<std::string> others(fields.others.begin(), fields.others.end());
    std::optional<std::string> kept_before;
    if (before != nullptr && batch != nullptr) {
      kept_before = before->text_of(table, gid, batch->of(table, gid));
      before->noted(table, gid);
    }
    APP_TRY(db.execute(
        "INSERT INTO temp.snapshot_touched (ord, tbl, gid, bits, others, before) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT (ord, tbl, gid) DO UPDATE SET "
        "bits = snapshot_touched.bits | excluded.bits, others = CASE "
        "WHEN excluded.others IS NULL THEN snapshot_touched.others "
        "WHEN snapshot_touched.others IS NULL THEN excluded.others "
        "ELSE (SELECT json_group_array(value) FROM (SELECT value FROM "
        "json_each(snapshot_touched.others) UNION SELECT value FROM json_each(excluded.others) "
        "ORDER BY value)) END, before = CASE WHEN excluded.before IS NULL THEN "
        "snapshot_touched.before WHEN snapshot_touched.before IS NULL THEN excluded.before "
        "ELSE json_patch(excluded.before, snapshot_touched.before) END",
        {static_cast<std::int64_t>(order), table, gid, fields.bits,
         others.empty() ? fin_db::Value() : fin_db::Value(json_list(others)),
         kept_before ? fin_db::Value(*kept_before) : fin_db::Value()}));
  }
  return {};
}

// The marks weighed before of those of the gids that have one, each with what the snapshot had
// brought to weigh it; a change of the mark that the line's kept state holds is read from
// `batch`, which has read the lines (without it, none is given).
std::expected<void, std::string> take_marks(const fin_db::DbConnection& db,
                                            const std::vector<std::string>& gids, LineMarks& marks,
                                            BatchKept* batch = nullptr) {
  if (gids.empty()) return {};
  struct Taken {
    std::string gid;
    LineMark mark;
    std::optional<std::string> incoming;
    std::int64_t latest = 0;
    std::optional<std::string> latest_at;
    std::optional<std::string> latest_value;
    std::uint32_t placeholders = 0;
  };
  APP_ASSIGN_OR_RETURN(
      auto rows,
      db.query_list("SELECT gid, here, id, was_private, own_mark, partners_mark, refused, "
                    "private_after, incoming, masks, carried, holds_texts, latest, latest_at, "
                    "latest_value, placeholders FROM temp.snapshot_marks "
                    "WHERE gid IN (SELECT value FROM json_each(?1))",
                    {json_list(gids)}, [](const fin_db::Row& r) {
                      LineMark mark;
                      mark.here = r.flag(1);
                      mark.id = r.int64(2);
                      mark.was_private = r.flag(3);
                      mark.own_mark = r.flag(4);
                      mark.partners_mark = r.flag(5);
                      mark.refused = r.flag(6);
                      mark.private_after = r.flag(7);
                      mark.masks = static_cast<std::uint32_t>(r.int64(9));
                      if (const auto carried = r.optional_text(10)) {
                        if (auto list = fin_json::json_read_value(*carried);
                            list && list->is_array()) {
                          for (const auto& stamp : list->as_array()) {
                            if (auto text = fin_db::json_as_text(stamp)) {
                              mark.carried.push_back(std::move(*text));
                            }
                          }
                        }
                      }
                      mark.holds_texts = static_cast<std::uint32_t>(r.int64(11));
                      return Taken{r.text(0),
                                   mark,
                                   r.optional_text(8),
                                   r.int64(12),
                                   r.optional_text(13),
                                   r.optional_text(14),
                                   static_cast<std::uint32_t>(r.int64(15))};
                    }));
  for (auto& taken : rows) {
    std::optional<fin_json::Value> value;
    if (taken.incoming) {
      auto read = fin_json::json_read_value(*taken.incoming);
      value = read ? std::move(*read) : fin_json::Value();
    }
    LineMarks::Brought brought;
    brought.placeholders = taken.placeholders;
    if (batch != nullptr && taken.latest == 1) {
      const KeptRow& kept = batch->of("txn", taken.gid);
      if (const auto held = kept.fields.find("private"); held != kept.fields.end()) {
        if (const auto at = sync::parse_hlc_text(held->second.at)) {
          brought.latest = Op::set("txn", taken.gid, "private", held->second.value, *at);
        }
      }
    } else if (batch != nullptr && taken.latest == 2 && taken.latest_at) {
      const auto at = sync::parse_hlc_text(*taken.latest_at);
      auto read = fin_json::json_read_value(taken.latest_value.value_or("null"));
      if (at) {
        brought.latest =
            Op::set("txn", taken.gid, "private", read ? std::move(*read) : fin_json::Value(), *at);
      }
    }
    marks.put(std::move(taken.gid), taken.mark, std::move(value), std::move(brought));
  }
  return {};
}

// Keeps the marks weighed, with what the snapshot brought to weigh each: its latest change of
// the mark is noted as the one the line's kept state holds (in `batch`) where it is that one,
// which a snapshot that takes in a line's mark always has, and is kept whole only otherwise.
std::expected<void, std::string> keep_marks(const fin_db::DbConnection& db, const LineMarks& marks,
                                            BatchKept& batch) {
  std::expected<void, std::string> kept;
  marks.each([&](const std::string& gid, const LineMark& mark,
                 const std::optional<fin_json::Value>& incoming, const std::optional<Op>& latest,
                 std::uint32_t placeholders) {
    if (!kept) return;
    std::optional<std::string> text;
    if (incoming) text = fin_json::json_value_to_string(*incoming);
    std::int64_t latest_kind = 0;
    std::optional<std::string> latest_at;
    std::optional<std::string> latest_value;
    if (latest) {
      latest_kind = 2;
      latest_at = sync::hlc_text(latest->at);
      const KeptRow& row = batch.of("txn", gid);
      if (const auto held = row.fields.find("private"); held != row.fields.end() &&
                                                        held->second.at == *latest_at &&
                                                        held->second.value == latest->value) {
        latest_kind = 1;
        latest_at.reset();
      } else {
        latest_value = fin_json::json_value_to_string(latest->value);
      }
    }
    auto put = db.execute(
        "INSERT OR REPLACE INTO temp.snapshot_marks (gid, here, id, was_private, own_mark, "
        "partners_mark, refused, private_after, incoming, masks, carried, holds_texts, latest, "
        "latest_at, latest_value, placeholders) VALUES "
        "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)",
        {gid, static_cast<std::int64_t>(mark.here), mark.id,
         static_cast<std::int64_t>(mark.was_private), static_cast<std::int64_t>(mark.own_mark),
         static_cast<std::int64_t>(mark.partners_mark), static_cast<std::int64_t>(mark.refused),
         static_cast<std::int64_t>(mark.private_after),
         text ? fin_db::Value(*text) : fin_db::Value(), static_cast<std::int64_t>(mark.masks),
         mark.carried.empty() ? fin_db::Value() : fin_db::Value(json_list(mark.carried)),
         static_cast<std::int64_t>(mark.holds_texts), latest_kind,
         latest_at ? fin_db::Value(*latest_at) : fin_db::Value(),
         latest_value ? fin_db::Value(*latest_value) : fin_db::Value(),
         static_cast<std::int64_t>(placeholders)});
    if (!put) kept = std::unexpected(error_text(put.error()));
  });
  return kept;
}

// The named gids of the changes by table, ascending, each once. A row's changes come together
// in a snapshot, so a gid just named is passed over before it is copied.
std::map<std::string, std::vector<std::string>> named_gids(const std::vector<Op>& ops) {
  std::map<std::string, std::vector<std::string>> named;
  std::vector<std::string>* gids = nullptr;
  std::string_view table;
  for (const Op& op : ops) {
    if (!table_order(op.table)) continue;
    if (gids == nullptr || op.table != table) {
      gids = &named[op.table];
      table = op.table;
    }
    if (gids->empty() || gids->back() != op.gid) gids->push_back(op.gid);
  }
  for (auto& [table, gids] : named) {
    std::ranges::sort(gids);
    gids.erase(std::unique(gids.begin(), gids.end()), gids.end());
  }
  return named;
}

}  // namespace

}  // namespace fin_app::take_in

namespace fin_app {

using take_in::admitted;
using take_in::AfterRows;
using take_in::BatchKept;
using take_in::chunk_changes;
using take_in::Clash;
using take_in::CrossedDelete;
using take_in::decide;
using take_in::ExchangedBefore;
using take_in::fields_of_bits;
using take_in::forget_partners_categories;
using take_in::Hlc;
using take_in::json_list;
using take_in::kConflictsInStampOrder;
using take_in::keep_marks;
using take_in::kept_alive;
using take_in::kRowTables;
using take_in::kSnapshotTables;
using take_in::leave_newly_balance_only;
using take_in::LineMark;
using take_in::LineMarks;
using take_in::merge_twins_of_made_lines;
using take_in::name_crossed_deletes;
using take_in::named_gids;
using take_in::new_lines_at_once;
using take_in::NewLines;
using take_in::note_crossed_deletes;
using take_in::note_touched;
using take_in::Op;
using take_in::queue_after;
using take_in::record_clash;
using take_in::RowKey;
using take_in::rows_at_once;
using take_in::RowsBefore;
using take_in::settle_rows;
using take_in::split_before_accounts;
using take_in::SplitsBefore;
using take_in::store_failure;
using take_in::table_order;
using take_in::take_marks;
using take_in::TouchedRows;
using take_in::write_row;
using take_in::write_setting;

std::expected<SyncApplyReport, SyncApplyFailure> apply_snapshot_steps(App& app,
                                                                      const ChangeStream& changes,
                                                                      std::uint64_t now,
                                                                      const BatchSource& source) {
  const auto& db = app.db();
  const fin_db::KeptStatements kept_statements(db);
  auto clock = app.load_sync_clock();
  if (!clock) return store_failure(clock.error());
  const auto own_id = app.device_id();
  if (!own_id) return store_failure(own_id.error());
  if (auto made = db.execute_batch(kSnapshotTables); !made) {
    return store_failure(error_text(made.error()));
  }
  const auto seen = sync::seen_own(db, *own_id, source.read_own);
  if (!seen) return store_failure(seen.error());
  if (auto on = fin_db::outbox::set_applying(db, true); !on) {
    return store_failure(error_text(on.error()));
  }
  const auto stop = [&](std::string text) {
    (void)fin_db::history::set_actor(db, std::nullopt);
    (void)fin_db::outbox::set_applying(db, false);
    return store_failure(std::move(text));
  };
  if (auto given = sync::take_partner_parts(app, source); !given) return stop(given.error());

  SyncApplyReport report;
  ExchangedBefore exchanged;
  BatchKept batch(db);
  std::vector<CrossedDelete> crossed;

  // Deciding, a chunk at a time: each chunk ends with a row, so that the changes of one row,
  // as this program's writer sends them, are decided and their line's mark weighed together.
  // A snapshot whose changes of one row come apart (in any order: the delete before the values,
  // the mark in another chunk than the texts) ends as when decided whole all the same: each
  // chunk weighs a row against what was kept of it before the snapshot, a line's mark is
  // weighed again with what each chunk brings of it, and the clashes with a line's kept values
  // are weighed once every mark is known.
  RowsBefore before(*own_id);
  std::vector<Clash> clashes;
  std::uint64_t decided_before = 0;  // the changes of the chunks before
  const auto note_conflicts = [&](const Hlc& at, std::uint64_t place,
                                  std::uint64_t recorded) -> std::expected<void, std::string> {
    APP_TRY(db.execute(
        "INSERT INTO temp.snapshot_conflicts (id, ms, n, dev, place) SELECT id, ?1, ?2, ?3, "
        "?4 FROM sync_conflict WHERE id > coalesce((SELECT max(id) FROM "
        "temp.snapshot_conflicts), (SELECT max(id) FROM sync_conflict) - ?5)",
        {static_cast<std::int64_t>(at.ms), static_cast<std::int64_t>(at.n), at.dev,
         static_cast<std::int64_t>(place), static_cast<std::int64_t>(recorded)}));
    return {};
  };
  const auto decide_chunk = [&](std::vector<Op>& chunk) -> std::expected<void, std::string> {
    std::vector<const Op*> sorted;
    sorted.reserve(chunk.size());
    for (const auto& op : chunk) sorted.push_back(&op);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Op* a, const Op* b) { return a->at < b->at; });
    batch.forget_rows();
    batch.deciding(sorted);
    before.clear();
    auto named = named_gids(chunk);
    for (const auto& [table, gids] : named) {
      APP_TRY(before.read(db, table, *table_order(table), gids));
    }
    for (const Op& op : chunk) before.cover(op);
    const auto lines = named.find("txn");
    if (lines != named.end()) APP_TRY(batch.read_lines(lines->second));
    for (auto& [table, gids] : named) {
      APP_TRY(batch.read(table, table == "txn" ? gids : std::move(gids)));
    }
    // A line weighed in an earlier chunk keeps the mark weighed then, from what was kept before
    // the snapshot, unless this chunk brings more to weigh it by.
    LineMarks marks;
    if (lines != named.end()) APP_TRY(take_marks(db, lines->second, marks, &batch));
    std::map<std::string, LineMarks::Brought, std::less<>> brought;
    std::set<std::string_view> again;
    for (const Op* op : sorted) {
      if (marks.empty()) break;
      if (!LineMarks::weighs_mark(*op) || again.contains(op->gid)) continue;
      const LineMark* mark = marks.of(op->gid);
      if (mark == nullptr) continue;
      again.insert(op->gid);
      brought.emplace(op->gid, marks.brought_of(op->gid));
    }
    std::vector<const Op*> unweighed;
    for (const Op* op : sorted) {
      if (op->table != "txn" || marks.of(op->gid) == nullptr || again.contains(op->gid)) {
        unweighed.push_back(op);
      }
    }
    APP_TRY(marks.weigh(db, unweighed, batch, *own_id, &before, &brought));
    note_crossed_deletes(sorted, batch, *own_id, *seen, crossed, &before);
    TouchedRows touched;
    for (const Op* op : sorted) {
      // What was exchanged of a setting is read from the store.
      if (op->table == "setting") APP_TRY(batch.flush());
      APP_ASSIGN_OR_RETURN(const auto order, admitted(db, *op, now, *clock, exchanged, batch,
                                                      report, source.setting_parts));
      if (!order) continue;
      const auto conflicts = report.conflicts;
      const auto clashed = clashes.size();
      APP_TRY(decide(app, *own_id, *op, *order, source, batch, marks, touched, report, &before,
                     &clashes));
      const auto place = decided_before + static_cast<std::uint64_t>(op - chunk.data());
      for (auto clash = clashes.begin() + static_cast<std::ptrdiff_t>(clashed);
           clash != clashes.end(); ++clash) {
        clash->place = place;
      }
      if (report.conflicts != conflicts) {
        APP_TRY(note_conflicts(op->at, place, report.conflicts - conflicts));
      }
    }
    APP_TRY(batch.flush());
    APP_TRY(note_touched(db, touched, &before, &batch));
    APP_TRY(keep_marks(db, marks, batch));
    for (const Clash& clash : clashes) {
      APP_TRY(db.execute(
          "INSERT INTO temp.snapshot_clashes (place, gid, field, value, at, kept, kept_at, row) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
          {static_cast<std::int64_t>(clash.place), clash.gid, clash.field,
           fin_json::json_value_to_string(clash.value), sync::hlc_text(clash.at),
           fin_json::json_value_to_string(clash.kept), sync::hlc_text(clash.kept_at), clash.row}));
    }
    clashes.clear();
    decided_before += chunk.size();
    chunk.clear();
    return {};
  };

  std::vector<Op> chunk;
  const auto read = changes([&](Op&& op) -> std::expected<void, std::string> {
    if (chunk.size() >= chunk_changes &&
        (op.table != chunk.back().table || op.gid != chunk.back().gid)) {
      APP_TRY(decide_chunk(chunk));
    }
    chunk.push_back(std::move(op));
    return {};
  });
  if (!read) return stop(read.error());
  if (!chunk.empty()) {
    if (auto decided = decide_chunk(chunk); !decided) return stop(decided.error());
  }
  batch.forget_rows();
  before.clear();

  // The clashes with lines' kept values, now that every line's mark is weighed, a page at a time
  // in the order of their changes.
  const auto weigh_clashes = [&]() -> std::expected<void, std::string> {
    std::int64_t after_place = -1;
    while (true) {
      APP_ASSIGN_OR_RETURN(
          const auto page,
          db.query_list("SELECT place, gid, field, value, at, kept, kept_at, row FROM "
                        "temp.snapshot_clashes WHERE place > ?1 ORDER BY place LIMIT ?2",
                        {after_place, static_cast<std::int64_t>(rows_at_once)},
                        [](const fin_db::Row& r) {
                          const auto value = [&](int column) {
                            auto read = fin_json::json_read_value(r.text(column));
                            return read ? std::move(*read) : fin_json::Value();
                          };
                          return Clash{r.text(1),  r.text(2),
                                       value(3),   sync::parse_hlc_text(r.text(4)).value_or(Hlc{}),
                                       value(5),   sync::parse_hlc_text(r.text(6)).value_or(Hlc{}),
                                       r.int64(7), static_cast<std::uint64_t>(r.int64(0))};
                        }));
      if (page.empty()) return {};
      std::vector<std::string> gids;
      for (const Clash& clash : page) gids.push_back(clash.gid);
      std::ranges::sort(gids);
      gids.erase(std::unique(gids.begin(), gids.end()), gids.end());
      LineMarks marks;
      APP_TRY(take_marks(db, gids, marks));
      for (const Clash& clash : page) {
        APP_ASSIGN_OR_RETURN(const bool recorded,
                             record_clash(app, marks, "txn", clash.gid, clash.field, clash.value,
                                          clash.at, clash.kept, clash.kept_at, clash.row));
        if (!recorded) continue;
        ++report.conflicts;
        APP_TRY(note_conflicts(clash.at, clash.place, 1));
      }
      after_place = static_cast<std::int64_t>(page.back().place);
    }
  };
  if (auto weighed = weigh_clashes(); !weighed) return stop(weighed.error());

  // Rows kept earlier that could not be made yet are tried with every batch; those deleted for
  // good since are passed over from now on.
  AfterRows after;
  for (std::size_t i = 0; i < kRowTables.size(); ++i) {
    const std::string table(kRowTables[i]);
    std::vector<std::string> waiting;
    std::optional<std::string> failed;
    const auto take = [&]() -> std::expected<void, std::string> {
      APP_ASSIGN_OR_RETURN(
          const auto noted,
          db.query_list("SELECT gid FROM temp.snapshot_touched WHERE ord = ?1 AND tbl = ?2 AND "
                        "gid IN (SELECT value FROM json_each(?3))",
                        {static_cast<std::int64_t>(i), table, json_list(waiting)},
                        [](const fin_db::Row& r) { return r.text(0); }));
      const std::set<std::string> touched_before(noted.begin(), noted.end());
      batch.forget_rows();
      APP_TRY(batch.read(table, waiting));
      TouchedRows touched;
      for (auto& gid : waiting) {
        if (touched_before.contains(gid)) continue;
        // No row, and none to make: writing it would do nothing.
        if (!kept_alive(batch.of(table, gid))) {
          after.gone[i].push_back(std::move(gid));
          continue;
        }
        touched.rows[RowKey{static_cast<int>(i), table, std::move(gid)}];
      }
      waiting.clear();
      return note_touched(db, touched);
    };
    auto listed = fin_db::sync_apply::each_gid_without_row(db, table, [&](const std::string& gid) {
      waiting.push_back(gid);
      if (waiting.size() < rows_at_once) return true;
      if (auto taken = take(); !taken) {
        failed = std::move(taken).error();
        return false;
      }
      return true;
    });
    if (!listed) return stop(error_text(listed.error()));
    if (failed) return stop(std::move(*failed));
    if (!waiting.empty()) {
      if (auto taken = take(); !taken) return stop(std::move(taken).error());
    }
  }
  batch.forget_rows();

  if (auto noted = fin_db::follow_up::last_note(db); noted) {
    after.notes_before = *noted;
  } else {
    return stop(error_text(noted.error()));
  }
  if (auto actor = fin_db::history::set_actor(db, std::string("partner")); !actor) {
    return stop(error_text(actor.error()));
  }
  std::optional<std::string> row_failure;
  sync::SettingShare share(app);
  std::set<std::string, std::less<>> settings_written;
  SplitsBefore splits;
  if (auto held = split_before_accounts(app, exchanged, source.setting_parts); !held) {
    return stop(std::move(held).error());
  } else {
    splits = std::move(*held);
  }
  // As in a batch, which accounts the partner shows as their balance only is written first.
  std::optional<std::set<std::string>> balance_only_before;
  {
    const std::string key(sync_privacy::kBalanceOnlyKey);
    auto touched = db.query_row(
        "SELECT EXISTS (SELECT 1 FROM temp.snapshot_touched WHERE ord = ?1 AND tbl = 'setting' "
        "AND gid IN (?2, ?3))",
        {static_cast<std::int64_t>(*table_order("setting")), key,
         fin_sync::setting_parts::parts_gid(key)},
        [](const fin_db::Row& r) { return r.flag(0); });
    if (!touched) {
      row_failure = error_text(touched.error());
    } else if (*touched) {
      auto before = sync_privacy::partners_balance_only_gids(app);
      if (!before) {
        row_failure = std::move(before).error();
      } else if (auto written =
                     write_setting(db, share, key, exchanged, report, source.setting_parts);
                 !written) {
        row_failure = std::move(written).error();
      } else {
        balance_only_before = std::move(*before);
      }
    }
  }
  // The touched rows in key order, a page at a time: all accounts, then lines, documents and
  // settings, by gid within each. The new lines of a page are made together where the store
  // lets them.
  std::optional<NewLines> new_lines;
  if (auto at_once = fin_db::sync_apply::makes_remote_lines_at_once(db); !at_once) {
    return stop(error_text(at_once.error()));
  } else if (*at_once && new_lines_at_once) {
    new_lines.emplace(app, *own_id);
  }
  std::optional<RowKey> last;
  // The fields are named from their bits only for a row write_row writes.
  const auto touched_row = [](const fin_db::Row& r) {
    return std::tuple(r.int64(0), r.text(1), r.text(2), r.int64(3), r.optional_text(4));
  };
  while (!row_failure) {
    auto page =
        last ? db.query_list(
                   "SELECT ord, tbl, gid, bits, others FROM temp.snapshot_touched WHERE "
                   "(ord, tbl, gid) > (?1, ?2, ?3) ORDER BY ord, tbl, gid LIMIT ?4",
                   {static_cast<std::int64_t>(std::get<0>(*last)), std::get<1>(*last),
                    std::get<2>(*last), static_cast<std::int64_t>(rows_at_once)},
                   touched_row)
             : db.query_list(
                   "SELECT ord, tbl, gid, bits, others FROM temp.snapshot_touched ORDER BY ord, "
                   "tbl, gid LIMIT ?1",
                   {static_cast<std::int64_t>(rows_at_once)}, touched_row);
    if (!page) {
      row_failure = error_text(page.error());
      break;
    }
    if (page->empty()) break;
    std::map<std::string, std::vector<std::string>> named;
    for (const auto& [order, table, gid, bits, others] : *page) named[table].push_back(gid);
    batch.forget_rows();
    LineMarks marks;
    for (auto& [table, gids] : named) {
      if (table == "txn") {
        if (auto taken = take_marks(db, gids, marks); !taken) {
          row_failure = std::move(taken).error();
          break;
        }
      }
      if (auto read = batch.read(table, std::move(gids)); !read) {
        row_failure = std::move(read).error();
        break;
      }
    }
    if (row_failure) break;
    for (const auto& [order, table, gid, bits, others] : *page) {
      last = RowKey{static_cast<int>(order), table, gid};
      if (table == "setting") {
        const auto shared = sync::shared_setting_key(gid);
        // Its fields and its parts bring one setting in line once.
        if (shared && !settings_written.insert(std::string(*shared)).second) continue;
      }
      if (new_lines && table == "txn") {
        auto taken = new_lines->take(gid, batch.of(table, gid), after);
        if (!taken) {
          row_failure = std::move(taken).error();
          break;
        }
        if (*taken) continue;
      }
      if (new_lines) {
        if (auto made = new_lines->make(report, after); !made) {
          row_failure = std::move(made).error();
          break;
        }
      }
      auto written =
          table == "setting"
              ? write_setting(db, share, gid, exchanged, report, source.setting_parts, splits)
              : write_row(app, *own_id, table, gid, fields_of_bits(table, bits, others),
                          batch.of(table, gid), marks, *seen, batch, report, after);
      if (!written) {
        row_failure = std::move(written).error();
        break;
      }
    }
    if (new_lines && !row_failure) {
      if (auto made = new_lines->make(report, after); !made) row_failure = std::move(made).error();
    }
  }
  batch.forget_rows();
  if (!row_failure && balance_only_before) {
    if (auto left = leave_newly_balance_only(app, *balance_only_before, report, after); !left) {
      row_failure = std::move(left).error();
    }
  }
  if (!row_failure) {
    if (auto named = name_crossed_deletes(app, crossed, report); !named) {
      row_failure = std::move(named).error();
    }
  }
  if (!row_failure) {
    if (auto merged = merge_twins_of_made_lines(app, *own_id, *clock, now, after, report);
        !merged) {
      row_failure = std::move(merged).error();
    }
  }
  if (!row_failure && after.withdrew) {
    if (auto forgot = forget_partners_categories(db); !forgot) {
      row_failure = std::move(forgot).error();
    }
  }
  const auto weighed =
      settle_rows(app, db, after, settings_written, share, exchanged, splits, report,
                  source.follow_up_later, source.setting_parts, row_failure);
  if (auto off = fin_db::outbox::set_applying(db, false); !off) {
    return store_failure(error_text(off.error()));
  }
  if (row_failure) return std::unexpected(SyncApplyFailure{std::move(*row_failure), true});
  if (auto queued = queue_after(db, after, weighed); !queued) {
    return store_failure(std::move(queued).error());
  }
  if (auto finished = batch.finish(report); !finished) return store_failure(finished.error());
  if (auto ordered = db.execute_batch(kConflictsInStampOrder); !ordered) {
    return store_failure(error_text(ordered.error()));
  }
  if (auto saved = app.save_sync_clock(*clock); !saved) return store_failure(saved.error());
  return report;
}

namespace testing {

void set_snapshot_chunks(std::size_t changes, std::size_t rows) {
  take_in::chunk_changes = changes == 0 ? take_in::kChunkChanges : changes;
  take_in::rows_at_once = rows == 0 ? take_in::kRowsAtOnce : rows;
}

}  // namespace testing

}  // namespace fin_app
