#include "fin_app/sync/sync_decide.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/sync/sync_batch.h"
#include "fin_app/sync/sync_ground.h"
#include "fin_app/sync/sync_kept.h"
#include "fin_app/sync/sync_marks.h"
#include "fin_app/sync/sync_privacy.h"
#include "fin_app/sync/sync_reports.h"
#include "fin_db/gids.h"
#include "fin_db/sync_apply.h"
#include "fin_db/synced.h"
#include "fin_sync/setting_parts.h"

namespace fin_app::take_in {

namespace {

// Whether the partner's change of the field (none: a deletion) lands on the row, with a line's
// mark as the batch leaves it.
std::expected<bool, std::string> lands(const App& app, const LineMarks& marks,
                                       std::string_view table, std::string_view gid,
                                       std::optional<std::string_view> field,
                                       const fin_json::Value& value) {
  std::optional<bool> private_after;
  if (table == "txn") {
    if (const LineMark* mark = marks.of(gid); mark != nullptr && mark->here) {
      if (field && mark->keeps_off(*field, value)) return false;
      private_after = mark->private_after && !(field && mark->masks_field(*field));
    }
  }
  return sync_privacy::accepts_partner_change(app, table, gid, field, private_after);
}

}  // namespace

std::expected<bool, std::string> record_clash(const App& app, const LineMarks& marks,
                                              const std::string& table, const std::string& gid,
                                              const std::string& field,
                                              const fin_json::Value& value, const Hlc& at,
                                              const fin_json::Value& kept, const Hlc& kept_at,
                                              std::optional<std::int64_t> row) {
  const auto& db = app.db();
  fin_json::Value winner = value;
  fin_json::Value lost = kept;
  bool repeats = false;
  if (row) {
    APP_ASSIGN_OR_RETURN(const bool accepted, lands(app, marks, table, gid, field, value));
    if (!accepted) {
      const std::array<std::string_view, 1> fields{field};
      APP_ASSIGN_OR_RETURN(const auto current, fin_db::synced_field_value(db, table, *row, fields));
      winner = fin_json::Value();
      if (current) {
        if (const auto held = current->find(field); held != current->end()) winner = held->second;
      }
      repeats = value == lost;
      lost = value;
    }
  }
  if (repeats || winner == lost) return false;
  APP_TRY(fin_db::sync_apply::record_conflict(db, table, gid, field, winner, lost,
                                              sync::hlc_text(kept_at), sync::hlc_text(at)));
  return true;
}

std::expected<void, std::string> decide(const App& app, std::string_view own_id, const Op& op,
                                        int order, const BatchSource& source, BatchKept& batch,
                                        const LineMarks& marks, TouchedRows& touched,
                                        SyncApplyReport& report, RowsBefore* before,
                                        std::vector<Clash>* clashes) {
  const auto& db = app.db();
  KeptRow& kept = batch.of(op.table, op.gid);
  if (op.kind == OpKind::delete_) {
    const auto stored = sync::parse_hlc_text(kept.tomb);
    if (stored && !(*stored < op.at)) {
      ++report.ignored;
      return {};
    }
    if (before != nullptr) before->keep(op, kept);
    APP_TRY(batch.put_tomb(kept, op));
    touched_fields(touched, order, op);
    ++report.applied;
    return {};
  }
  const auto kept_field = kept.fields.find(op.field);
  const auto stored =
      kept_field == kept.fields.end() ? std::nullopt : sync::parse_hlc_text(kept_field->second.at);
  if (stored && !(*stored < op.at)) {
    ++report.ignored;
    return {};
  }
  if (!stored && op.table != "setting") {
    // Nothing kept of the field under a later delete stamp: the row was withdrawn here and its
    // values forgotten, or deleted before the field arrived. An older value can't bring the row
    // back, and keeping it would let a file delivered again rebuild a row that is gone. The stamp
    // is the one kept before the batch: a delete the batch brings itself comes after its older
    // values in stamp order, which keeps them under it, whatever order a snapshot sends them in.
    const auto tomb = sync::parse_hlc_text(before != nullptr ? before->tomb(op, kept) : kept.tomb);
    if (tomb && op.at < *tomb) {
      ++report.ignored;
      return {};
    }
  }
  // Refused alone: nothing of it is kept, so the rest of the batch lands as if it weren't there
  // (a line not here keeps it aside, to be weighed again).
  APP_ASSIGN_OR_RETURN(const bool refused, batch.refuse(op, kept, report));
  if (refused) {
    ++report.ignored;
    return {};
  }
  if (op.table == "txn" && op.field == "private") {
    if (const LineMark* mark = marks.of(op.gid); mark != nullptr && mark->here && mark->own_mark) {
      if (mark->refused) {
        // The partner clears a mark set here: kept as the exchanged value, so that the mark
        // sent back lands above it, but the line stays private, and the owner is told.
        APP_ASSIGN_OR_RETURN(const auto held,
                             fin_db::synced_field_value(
                                 db, "txn", mark->id, std::array<std::string_view, 1>{"private"}));
        fin_json::Value mine(true);
        if (held) {
          if (const auto value = held->find("private"); value != held->end()) mine = value->second;
        }
        APP_TRY(fin_db::sync_apply::record_conflict(
            db, "txn", op.gid, "private", mine, op.value, sync::hlc_text(op.at),
            stored ? sync::hlc_text(*stored) : std::string()));
        ++report.conflicts;
        if (before != nullptr) before->keep(op, kept);
        APP_TRY(batch.put_field(kept, op));
        touched_fields(touched, order, op);
        ++report.ignored;
        return {};
      }
    }
  }
  if (stored) {
    // A conflict: the writer had not seen the value it replaces, another device wrote that
    // value, and the row here holds something else. A snapshot's change has no base: its
    // writer had seen what it read of this computer's files. Nor has a change a computer
    // coming back hands on under the stamp it was first made with: it was seen there.
    bool unseen = true;
    if (op.base) {
      unseen = *op.base != *stored;
    } else if (source.sight == SnapshotSight::none) {
      unseen = source.device.empty() || op.at.dev == source.device;
    } else {
      unseen = source.sight == SnapshotSight::all_but_own && stored->dev == own_id;
    }
    // What an import gave a line is no edit: it clashes with nothing, and nothing with it. Nor
    // does the first place a computer gives an item of a list: it places what it first sends
    // where it stands there.
    if (unseen && stored->dev != op.at.dev && !sync::is_first_value_stamp(*stored) &&
        !sync::is_first_value_stamp(op.at) &&
        !(op.table == "setting" && !op.base && fin_sync::setting_parts::is_place(op.field))) {
      std::optional<std::int64_t> row;
      if (op.table != "setting") {
        APP_ASSIGN_OR_RETURN(row, fin_db::row_of_gid(db, op.table, op.gid));
      }
      if (op.table == "setting" || row) {
        if (clashes != nullptr && row && op.table == "txn") {
          clashes->push_back(
              Clash{op.gid, op.field, op.value, op.at, kept_field->second.value, *stored, *row});
        } else {
          APP_ASSIGN_OR_RETURN(const bool recorded,
                               record_clash(app, marks, op.table, op.gid, op.field, op.value, op.at,
                                            kept_field->second.value, *stored, row));
          if (recorded) ++report.conflicts;
        }
      }
    }
  }
  if (before != nullptr) before->keep(op, kept);
  APP_TRY(batch.put_field(kept, op));
  touched_fields(touched, order, op).insert(op.table, op.field);
  ++report.applied;
  return {};
}

}  // namespace fin_app::take_in
