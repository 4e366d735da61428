/*
 * Keeps what a batch of household changes is decided against, and remembers how changed rows stood
 * before. BatchKept reads kept rows into memory, queues new field values with their stamps, and
 * writes the queue in key order when it is full or when more rows are read. It also refuses
 * amounts and splits that can't stand, and words those refusals once at the end through finish.
 * RowsBefore takes a row's state at its first change, turns it into a JSON note with text_of, and
 * rebuilds the earlier row from notes that read loads back.
 */
#include "fin_app/sync/sync_kept.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "fin_app/app_try.h"
#include "fin_app/books/split_sum.h"
#include "fin_app/sync/sync_batch.h"
#include "fin_app/sync/sync_change_check.h"
#include "fin_app/sync/sync_ground.h"
#include "fin_app/sync/sync_reports.h"
#include "fin_app/sync/sync_waiting.h"
#include "fin_core/money.h"
#include "fin_core/text.h"
#include "fin_db/connection.h"
#include "fin_db/gids.h"
#include "fin_db/settings.h"
#include "fin_db/sync_apply.h"
#include "fin_db/synced.h"
#include "fin_json/reader.h"
#include "fin_json/writer.h"
#include "fin_sync/records.h"

namespace fin_app::take_in {

// Loads the rows of these gids that aren't in memory yet. A row already held stays as it is, with
// the changes put on it since, so asking for the same gid twice costs no second read.
std::expected<void, std::string> BatchKept::read(const std::string& table,
                                                 std::vector<std::string> gids) {
  // The rows come from the database, so values still queued must be there first, or a row would be
  // read without them.
  APP_TRY(flush());
  auto& rows = rows_[table];
  std::erase_if(gids, [&](const std::string& gid) { return rows.contains(gid); });
  if (gids.empty()) return {};
  APP_ASSIGN_OR_RETURN(auto read, fin_db::sync_apply::kept_rows(db_, table, gids));
  rows.reserve(rows.size() + read.size());
  for (auto& [gid, row] : read) rows.try_emplace(gid, std::move(row));
  return {};
}

// Drops the rows only. Queued field values stay in pending_ and still go out with the next flush,
// but a KeptRow reference taken from here before is no longer valid.
void BatchKept::forget_rows() {
  rows_.clear();
  last_ = nullptr;
}

// Sets the field in the row at once, so that later changes are decided against it, while the
// database gets it only at a flush.
std::expected<void, std::string> BatchKept::put_field(KeptRow& row, const Op& op) {
  // Many changes of a file share a stamp (an import's first values): its text is made once.
  if (!last_at_ || !(*last_at_ == op.at)) {
    last_at_ = op.at;
    stamps_.push_back(sync::hlc_text(op.at));
  }
  const std::string& at = stamps_.back();
  // The values' texts lie one after another until the flush, not one allocation each.
  const std::size_t from = texts_.size();
  // The value is appended to texts_, which may move as it grows. That is why the queue notes the
  // value's offset and size rather than a view of it.
  fin_json::json_write_value(texts_, op.value);
  const std::string_view text = std::string_view(texts_).substr(from);
  // A line not kept before gets all of its fields.
  if (row.fields.empty()) row.fields.reserve(field_list(op.table).size());
  row.fields.insert_or_assign(op.field,
                              fin_db::sync_apply::KeptField{at, as_stored(op.value, text)});
  pending_.push_back(Pending{op.table, op.gid, op.field, at, from, text.size()});
  if (pending_.size() >= kPendingAtMost) APP_TRY(flush());
  return {};
}

std::expected<void, std::string> BatchKept::flush() {
  if (pending_.empty()) return {};
  // In the order of the table's key, so that a file's lines fill the pages of their states
  // one after another rather than splitting them all over (a file's lines come in the order
  // they were imported, not in the order of their ids). A row's states mostly come together:
  // the rows are sorted as runs, and each run by its fields. Of two writes of one field the
  // later one stays last.
  runs_.clear();
  // A run is a stretch of queued writes for one row. Gids b, b, a, b give the runs b [0,2), a
  // [2,3) and b [3,4); the stable sort then makes them a, b, b, with b's earlier writes still
  // ahead of its later one.
  for (std::size_t i = 0; i < pending_.size(); ++i) {
    const Pending& put = pending_[i];
    if (runs_.empty() || runs_.back().gid != put.gid || runs_.back().table != put.table) {
      runs_.push_back(Run{put.table, put.gid, i, i});
    }
    runs_.back().end = i + 1;
  }
  std::stable_sort(runs_.begin(), runs_.end(), [](const Run& a, const Run& b) {
    return std::tie(a.table, a.gid) < std::tie(b.table, b.gid);
  });
  writes_.clear();
  writes_.reserve(pending_.size());
  for (const Run& run : runs_) {
    const auto from = writes_.size();
    for (std::size_t i = run.begin; i < run.end; ++i) {
      const Pending& put = pending_[i];
      writes_.push_back({put.table, put.gid, put.field, put.at,
                         std::string_view(texts_).substr(put.value_at, put.value_size)});
    }
    // Sorts just the writes this run added, from its first one on. Stable, so that two writes of
    // one field within the run keep their order.
    std::stable_sort(writes_.begin() + static_cast<std::ptrdiff_t>(from), writes_.end(),
                     [](const auto& a, const auto& b) { return a.field < b.field; });
  }
  // The views in writes_ point into texts_, so the texts are cleared only after this call. When it
  // fails, the queue is left as it was.
  APP_TRY(fin_db::sync_apply::put_fields_in_order(db_, writes_));
  pending_.clear();
  texts_.clear();
  stamps_.clear();
  // Must go together with stamps_: a remembered stamp over an empty list would make put_field take
  // the last text of a list that has none.
  last_at_.reset();
  return {};
}

// A delete stamp isn't queued but written right away, and the row in memory takes it only once the
// write has succeeded.
std::expected<void, std::string> BatchKept::put_tomb(KeptRow& row, const Op& op) {
  std::string at = sync::hlc_text(op.at);
  APP_TRY(fin_db::sync_apply::put_tomb(db_, op.table, op.gid, at));
  row.tomb = std::move(at);
  return {};
}

// Returns true when the change was refused and noted in the report, false when nothing here speaks
// against it. Only a line's splits and the fields of lines and accounts are weighed; changes of
// other tables pass.
std::expected<bool, std::string> BatchKept::refuse(const Op& op, const KeptRow& row,
                                                   SyncApplyReport& report) {
  if (op.table == "txn" && op.field == "splits") {
    APP_ASSIGN_OR_RETURN(auto why, split_refusal(op, row));
    if (!why) return false;
    note_refused(sync::RefusedChange{op.table, op.gid, op.field, std::move(*why)}, {}, report);
    return true;
  }
  if (op.table != "txn" && op.table != "account") return false;
  APP_ASSIGN_OR_RETURN(auto why, op.table == "txn"
                                     ? amounts_.refusal(op.gid, op.field, op.value, row)
                                     : amounts_.account_refusal(op.gid, op.field, op.value));
  if (!why) return false;
  note_refused(sync::RefusedChange{op.table, op.gid, op.field, std::move(*why)},
               fin_db::FieldValues{{op.field, op.value}}, report);
  // A refused change of a line that isn't in the books here is set aside for finish to store. It
  // must be the line's account or hold a whole number, and 0 counts, since the test is whether a
  // number was read, not what it is.
  if (op.table == "txn" && (op.field == "account" || fin_db::json_as_i64(op.value))) {
    APP_ASSIGN_OR_RETURN(const auto here, fin_db::row_of_gid(db_, "txn", op.gid));
    if (!here) waiting_.push_back(op);
  }
  return true;
}

// Gives the reason a line's parts can't stand, or none. The line's amount is looked for in the
// kept row first, then in the batch, then among the changes set aside by earlier work.
std::expected<std::optional<std::string>, std::string> BatchKept::split_refusal(
    const Op& op, const KeptRow& row) {
  using None = std::optional<std::string>;
  // A value that is no list, such as null, has no parts to weigh.
  if (!op.value.is_array()) return None();
  std::vector<fin_core::Cents> parts;
  for (const auto& part : op.value.as_array()) {
    const auto* category = part.find("category");
    // A part with no category, or a blank one, is left out before its cents are looked at. Of the
    // parts Food 3000 and a blank 500, only 3000 enters the sum, and unreadable cents under a
    // blank category refuse nothing.
    if (category == nullptr || !category->is_string() ||
        fin_core::text::trim(category->as_string()).empty()) {
      continue;
    }
    const auto* cents = part.find("cents");
    const auto whole = cents == nullptr ? std::nullopt : fin_db::json_as_i64(*cents);
    if (!whole) return None("a part's cents are not a whole number of cents");
    parts.push_back(*whole);
  }
  if (parts.empty()) return None();
  APP_ASSIGN_OR_RETURN(auto line, amounts_.line_cents(op.gid, row));
  if (!line) line = batch_cents(op.gid);
  if (!line) {
    APP_ASSIGN_OR_RETURN(line, waiting_cents(op.gid));
  }
  // A line of no amount known here (one withdrawn here, whose fields went, that the partner
  // edited meanwhile): nothing to weigh its parts against, and it is made only once its amount
  // comes.
  if (!line) return None();
  const auto off = parts_sum_mismatch(parts, *line);
  if (!off) return None();
  return None(fmt::format("the parts {}", *off));
}

// Names the changes that batch_cents searches. Only their address is kept, so the list and its
// changes must live as long as they are being decided. The index points into the former list and
// is dropped with it.
void BatchKept::deciding(const std::vector<const Op*>& changes) {
  changes_ = &changes;
  batch_cents_.reset();
}

// The amount the batch itself sets for a line. The index over all changes is built at the first
// question, so a batch without such a question never pays for it.
std::optional<fin_core::Cents> BatchKept::batch_cents(const std::string& gid) {
  if (changes_ == nullptr) return std::nullopt;
  if (!batch_cents_) {
    batch_cents_.emplace();
    for (const Op* op : *changes_) {
      if (op->table != "txn" || op->field != "cents" || op->kind != OpKind::set) continue;
      const auto [place, added] = batch_cents_->try_emplace(op->gid, op);
      // The highest stamp wins, whatever the order in the batch: with -5000 stamped later than
      // -4500, the answer is -5000 even if it comes first. Of equal stamps the first one found
      // stays.
      if (!added && place->second->at < op->at) place->second = op;
    }
  }
  const auto found = batch_cents_->find(gid);
  if (found == batch_cents_->end()) return std::nullopt;
  return fin_db::json_as_i64(found->second->value);
}

// The amount with the highest stamp among the changes in the settings' waiting list. The list is
// read once and then reused; one that can't be parsed counts as empty here.
std::expected<std::optional<fin_core::Cents>, std::string> BatchKept::waiting_cents(
    const std::string& gid) {
  const auto latest = [&](const std::vector<Op>& ops) {
    const Op* found = nullptr;
    for (const auto& op : ops) {
      if (op.gid == gid && op.field == "cents" && (found == nullptr || found->at < op.at)) {
        found = &op;
      }
    }
    return found == nullptr ? std::nullopt : fin_db::json_as_i64(found->value);
  };
  if (!kept_aside_) {
    // Read as it is: an unreadable list is kept aside only by the write that replaces it.
    APP_ASSIGN_OR_RETURN(const auto text, fin_db::settings::get(db_, kWaitingAmounts));
    kept_aside_.emplace();
    if (text) {
      if (auto ops = fin_sync::read_op_list(*text)) kept_aside_ = std::move(*ops);
    }
  }
  return latest(*kept_aside_);
}

// Puts a plain line with the raw gid in the report now and remembers its place, so that finish can
// replace it with readable words. The third line gets place 2, so nothing may be taken out of or
// put in before these lines until then.
void BatchKept::note_refused(sync::RefusedChange change, fin_db::FieldValues also,
                             SyncApplyReport& report) {
  report.refused.push_back(
      fmt::format("{}.{} of {}: {}", change.table, change.field, change.gid, change.why));
  refused_.push_back({report.refused.size() - 1, std::move(change), std::move(also)});
}

// Words the noted refusals and stores the changes that wait for their line. It doesn't flush, so
// queued field values need a flush of their own.
std::expected<void, std::string> BatchKept::finish(SyncApplyReport& report) {
  for (const auto& refused : refused_) {
    APP_ASSIGN_OR_RETURN(report.refused[refused.place],
                         sync::refused_change_words(db_, refused.change, refused.also));
  }
  if (!waiting_.empty()) APP_TRY(hold_waiting_amounts(db_, std::move(waiting_)));
  refused_.clear();
  waiting_.clear();
  return {};
}

std::expected<void, std::string> BatchKept::read_lines(const std::vector<std::string>& gids) {
  APP_TRY(amounts_.read_lines(gids));
  return {};
}

// Must be called before the change is put on the row, since it copies the row as it stands. Only
// the first call for a row counts; the check of the last row spares the lookups when changes of
// one row follow each other.
void RowsBefore::keep(const Op& op, const KeptRow& kept) {
  if (!last_table_.empty() && last_gid_ == op.gid && last_table_ == op.table) return;
  auto table = first_.try_emplace(op.table).first;
  const auto [row, added] = table->second.try_emplace(op.gid);
  last_table_ = table->first;
  last_gid_ = row->first;
  if (!added) return;
  Kept& before = row->second;
  before.tomb = kept.tomb;
  // What an earlier note already holds is older than the state seen now, so it isn't taken again:
  // a whole row ends the matter, and noted weighing fields aren't copied a second time.
  const Noted* noted = find(earlier_, op.table, op.gid);
  if (noted != nullptr && noted->whole) return;
  const auto tomb = sync::parse_hlc_text(kept.tomb);
  // A row whose delete stamp bears own_id_ is kept with all its fields, but only if no earlier
  // note exists, because otherwise its present state may no longer be the one before.
  if (noted == nullptr && tomb && tomb->dev == own_id_) {
    before.whole = kept;
    return;
  }
  if (op.table != "txn" || (noted != nullptr && noted->weighing)) return;
  const auto covered = covered_.find(op.gid);
  if (covered != covered_.end() && covered->second == weighing_bits()) return;
  auto& weighing = before.weighing.emplace();
  for (const auto& [field, state] : kept.fields) {
    if (weighs(field)) weighing.insert_or_assign(field, state);
  }
}

// Gives the row as it was before the noted changes, or null when nothing was noted and the present
// row serves. The view is built once from the row passed first, and the pointer holds until the
// row's note is replaced.
const KeptRow* RowsBefore::of(std::string_view table, std::string_view gid, const KeptRow& now) {
  Noted* noted = find(earlier_, table, gid);
  if (noted == nullptr || (!noted->tomb && !noted->weighing && !noted->whole)) return nullptr;
  if (noted->whole) return &*noted->whole;
  if (!noted->view) {
    KeptRow view;
    for (const auto& [field, state] : now.fields) {
      // With weighing fields noted, the present ones are left out altogether, so a field that the
      // row gained since doesn't show up in the earlier view.
      if (!noted->weighing || !weighs(field)) view.fields.insert_or_assign(field, state);
    }
    if (noted->weighing) {
      for (const auto& [field, state] : *noted->weighing)
        view.fields.insert_or_assign(field, state);
    }
    // Two layers: no outer value means that no delete stamp was noted, so the present one holds,
    // while an outer value with nothing inside means that the row wasn't deleted then.
    view.tomb = noted->tomb ? *noted->tomb : now.tomb;
    noted->view = std::move(view);
  }
  return &*noted->view;
}

namespace {

// Each field becomes a list of three, its name, stamp and value, which states_of reads back in the
// same order.
fin_json::Value states_json(const fin_db::sync_apply::KeptFields& fields) {
  fin_json::Value::Array states;
  states.reserve(fields.size());
  for (const auto& [field, kept] : fields) {
    states.emplace_back(fin_json::Value::Array{field, kept.at, kept.value});
  }
  return fin_json::Value(std::move(states));
}

fin_db::sync_apply::KeptFields states_of(const fin_json::Value& json) {
  fin_db::sync_apply::KeptFields fields;
  if (!json.is_array()) return fields;
  for (const auto& state : json.as_array()) {
    // An entry of another shape is skipped and the rest are still read.
    if (!state.is_array() || state.as_array().size() != 3) continue;
    const auto field = fin_db::json_as_text(state.as_array()[0]);
    const auto at = fin_db::json_as_text(state.as_array()[1]);
    if (field && at) {
      fields.insert_or_assign(*field, fin_db::sync_apply::KeptField{*at, state.as_array()[2]});
    }
  }
  return fields;
}

// A delete stamp as a list of none or one, so that a none is kept as it is where notes of a row
// are merged.
fin_json::Value tomb_json(const std::optional<std::string>& tomb) {
  return tomb ? fin_json::Value(fin_json::Value::Array{*tomb})
              : fin_json::Value(fin_json::Value::Array{});
}

std::optional<std::string> tomb_of(const fin_json::Value& json) {
  if (!json.is_array() || json.as_array().empty()) return std::nullopt;
  return fin_db::json_as_text(json.as_array()[0]);
}

}  // namespace

// The note to store for a row, or none when it was never kept here or nothing that is noted has
// changed.
std::optional<std::string> RowsBefore::text_of(std::string_view table, std::string_view gid,
                                               const KeptRow& now) const {
  const Kept* before = find(first_, table, gid);
  if (before == nullptr) return std::nullopt;
  const Noted* noted = find(earlier_, table, gid);
  fin_json::Object note;
  if (before->whole) {
    note.emplace("whole", fin_json::Value(fin_json::Value::Array{
                              tomb_json(before->whole->tomb), states_json(before->whole->fields)}));
  }
  // A row not deleted before and deleted now gives an empty list here. A delete stamp noted
  // earlier is older and stays the one that counts.
  if (before->tomb != now.tomb && !(noted != nullptr && noted->tomb)) {
    note.emplace("tomb", tomb_json(before->tomb));
  }
  if (before->weighing) {
    // Noted once a chunk changed one of them.
    const bool changed = std::any_of(now.fields.begin(), now.fields.end(), [&](const auto& state) {
      if (!weighs(state.first)) return false;
      const auto held = before->weighing->find(state.first);
      // Stamps are compared, not values: a field set again to the same value under a new stamp
      // counts as changed.
      return held == before->weighing->end() || held->second.at != state.second.at;
    });
    if (changed) note.emplace("weighing", states_json(*before->weighing));
  }
  if (note.empty()) return std::nullopt;
  return fin_json::json_value_to_string(fin_json::Value(std::move(note)));
}

// Loads the notes of earlier changes for these gids, which must come in ascending order, since
// only the first is held against the highest one noted. If that is "m" and the first gid is "p",
// no query is made.
std::expected<void, std::string> RowsBefore::read(const fin_db::DbConnection& db,
                                                  const std::string& table, int order,
                                                  const std::vector<std::string>& gids) {
  // Only gids up to the highest one noted can have been changed before.
  const auto highest = highest_.find(table);
  if (gids.empty() || highest == highest_.end() || highest->second < gids.front()) return {};
  APP_ASSIGN_OR_RETURN(
      auto noted,
      db.query_list("SELECT gid, before FROM temp.snapshot_touched WHERE ord = ?1 AND tbl = ?2 "
                    "AND gid IN (SELECT value FROM json_each(?3))",
                    {static_cast<std::int64_t>(order), table,
                     fin_json::json_value_to_string(
                         fin_json::Value(fin_json::Value::Array(gids.begin(), gids.end())))},
                    [](const fin_db::Row& r) { return std::pair(r.text(0), r.optional_text(1)); }));
  auto& rows = earlier_[table];
  for (auto& [gid, text] : noted) {
    Noted row;
    // Written by this program in this transaction: a note that doesn't read is none.
    auto read = fin_json::json_read_value(text.value_or("{}"));
    // The empty entry matters: of gives null for it, yet keep still sees the row as touched before
    // and won't take its present state for the whole earlier one.
    if (!read || !read->is_object()) {
      rows.insert_or_assign(std::move(gid), std::move(row));
      continue;
    }
    for (const auto& [key, value] : read->as_object()) {
      if (key.view() == "tomb") {
        row.tomb = tomb_of(value);
      } else if (key.view() == "weighing") {
        row.weighing = states_of(value);
      } else if (key.view() == "whole" && value.is_array() && value.as_array().size() == 2) {
        KeptRow whole;
        whole.tomb = tomb_of(value.as_array()[0]);
        whole.fields = states_of(value.as_array()[1]);
        row.whole = std::move(whole);
      }
    }
    rows.insert_or_assign(std::move(gid), std::move(row));
  }
  return {};
}

}  // namespace fin_app::take_in
