#include "fin_app/sync/sync_line_twins.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/sync/sync_batch.h"
#include "fin_app/sync/sync_ground.h"
#include "fin_app/sync/sync_privacy.h"
#include "fin_app/sync/sync_reports.h"
#include "fin_db/connection.h"
#include "fin_db/gids.h"
#include "fin_db/history.h"
#include "fin_db/outbox.h"
#include "fin_db/sync_apply.h"
#include "fin_db/synced.h"
#include "fin_json/writer.h"
#include "fin_sync/records.h"

namespace fin_app::sync {

namespace {

using fin_db::sync_apply::KeptRow;
using fin_sync::Hlc;

constexpr std::size_t kUndatedSize = 2 + 32;         // "h:" and the digest
constexpr std::size_t kDatedSize = 2 + 10 + 1 + 32;  // "h:", the day, ':' and the digest

bool hex_digest(std::string_view text) {
  return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

bool day_text(std::string_view text) {
  if (text.size() != 10) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 4 || i == 7;
    if (dash ? text[i] != '-' : (text[i] < '0' || text[i] > '9')) return false;
  }
  return true;
}

bool undated(std::string_view gid) {
  return gid.size() == kUndatedSize && gid.starts_with("h:") && hex_digest(gid.substr(2));
}

bool dated(std::string_view gid) {
  return gid.size() == kDatedSize && gid.starts_with("h:") && day_text(gid.substr(2, 10)) &&
         gid[12] == ':' && hex_digest(gid.substr(13));
}

std::string dated_gid(std::string_view undated_gid, std::string_view day) {
  return fmt::format("h:{}:{}", day, undated_gid.substr(2));
}

bool truthy(const fin_json::Value& value) {
  return fin_db::json_as_i64(value).value_or(0) != 0;
}

// One of two twins as this computer holds it: its row, or only what is kept of it (changes of it
// that wait for a row).
struct Twin {
  std::string gid;
  std::optional<std::int64_t> row;
  KeptRow kept;
  fin_db::FieldValues values;  // the row's, when there is one
  bool partners_line = false;  // made here by a partner's change
  bool partners_mark = false;  // private by a partner's mark
  std::uint32_t edited = 0;    // of a line never exchanged: the fields edited since its import
};

// What one twin holds of a field, with how it came to hold it.
struct Held {
  const fin_json::Value* value = nullptr;
  Hlc at;              // its stamp; a change here not sent yet takes `local`
  bool local = false;  // changed here since it was last exchanged
  bool edit = false;   // not what an import gave the line
  bool own = false;    // this computer's
};

std::optional<Held> held(const Twin& twin, std::string_view field, const Hlc& local,
                         std::string_view own) {
  const auto kept = twin.kept.fields.find(field);
  if (!twin.row) {
    if (kept == twin.kept.fields.end()) return std::nullopt;
    const auto at = parse_hlc_text(kept->second.at);
    if (!at) return std::nullopt;
    return Held{&kept->second.value, *at, false, !is_first_value_stamp(*at), at->dev == own};
  }
  const auto value = twin.values.find(field);
  if (value == twin.values.end()) return std::nullopt;
  if (kept != twin.kept.fields.end() && kept->second.value == value->second) {
    if (const auto at = parse_hlc_text(kept->second.at)) {
      return Held{&value->second, *at, false, !is_first_value_stamp(*at), at->dev == own};
    }
  }
  // A line never exchanged holds what its import gave it, but for what was edited since.
  const auto bit = fin_db::outbox::field_bit("txn", field).value_or(0);
  if (twin.kept.fields.empty() && !twin.kept.tomb && (twin.edited & bit) == 0) {
    return Held{&value->second, first_value_stamp(own, value->second), false, false, true};
  }
  return Held{&value->second, local, true, true, true};
}

bool outweighs(const Held& a, const Held& b) {
  if (a.local != b.local) return a.local;
  return b.at < a.at;
}

std::expected<Twin, std::string> read_twin(const fin_db::DbConnection& db, std::string gid,
                                           std::optional<std::int64_t> row, KeptRow kept,
                                           std::string_view own) {
  Twin twin;
  twin.gid = std::move(gid);
  twin.row = row;
  twin.kept = std::move(kept);
  if (row) {
    APP_ASSIGN_OR_RETURN(auto values,
                         fin_db::synced_field_value(db, "txn", *row, fin_db::kSyncedTxnFields));
    if (values) twin.values = std::move(*values);
    if (twin.kept.fields.empty()) {
      APP_ASSIGN_OR_RETURN(
          const auto fields,
          db.query_list("SELECT DISTINCT field FROM sync_outbox WHERE tbl = 'txn' AND rid = ?1 "
                        "AND del = 0 AND field <> '*'",
                        {*row}, [](const fin_db::Row& r) { return r.text(0); }));
      for (const auto& field : fields) {
        twin.edited |= fin_db::outbox::field_bit("txn", field).value_or(0);
      }
    }
  }
  APP_ASSIGN_OR_RETURN(twin.partners_line,
                       fin_db::sync_apply::is_partner_origin(db, "txn", twin.gid));
  if (row) {
    APP_ASSIGN_OR_RETURN(twin.partners_mark, fin_db::sync_apply::is_partners_mark(db, twin.gid));
  } else if (const auto mark = twin.kept.fields.find("private");
             mark != twin.kept.fields.end() && truthy(mark->second.value)) {
    const auto at = parse_hlc_text(mark->second.at);
    twin.partners_mark = at && at->dev != own;
  }
  return twin;
}

bool is_private(const Twin& twin) {
  if (twin.row) {
    const auto value = twin.values.find("private");
    return value != twin.values.end() && truthy(value->second);
  }
  const auto kept = twin.kept.fields.find("private");
  return kept != twin.kept.fields.end() && truthy(kept->second.value);
}

// Whether the kept fields outlive the delete stamp (a delete wins a tie).
bool kept_alive(const KeptRow& kept) {
  std::optional<Hlc> newest;
  for (const auto& [field, state] : kept.fields) {
    auto at = parse_hlc_text(state.at);
    if (at && (!newest || *newest < *at)) newest = std::move(at);
  }
  if (!newest) return false;
  const auto tomb = parse_hlc_text(kept.tomb);
  return !tomb || *tomb < *newest;
}

std::optional<Hlc> newest_kept(const KeptRow& kept) {
  std::optional<Hlc> newest = parse_hlc_text(kept.tomb);
  for (const auto& [field, state] : kept.fields) {
    auto at = parse_hlc_text(state.at);
    if (at && (!newest || *newest < *at)) newest = std::move(at);
  }
  return newest;
}

// Makes the twins one line: `undated_twin` holds the id without the day, `dated_twin` the other.
// At least one of them is a row here.
std::expected<void, std::string> merge(App& app, std::string_view own, fin_sync::Clock& clock,
                                       std::uint64_t now, Twin& undated_twin, Twin& dated_twin,
                                       SyncApplyReport& report, std::vector<std::string>& settled) {
  const auto& db = app.db();
  // The line stays the row of this computer's own where the other came from the partner: its
  // history, receipts and place in the books are this computer's.
  Twin* keep = &undated_twin;
  Twin* other = &dated_twin;
  if (!undated_twin.row ||
      (dated_twin.row && undated_twin.partners_line && !dated_twin.partners_line)) {
    keep = &dated_twin;
    other = &undated_twin;
  }
  const Hlc local = clock.tick(now);
  const bool own_mark = (is_private(undated_twin) && !undated_twin.partners_mark) ||
                        (is_private(dated_twin) && !dated_twin.partners_mark);
  const bool partners_mark =
      !own_mark && ((is_private(undated_twin) && undated_twin.partners_mark) ||
                    (is_private(dated_twin) && dated_twin.partners_mark));
  const bool masked = own_mark || partners_mark;

  // Field by field, what either twin edited stands: the later edit where both did.
  struct Merged {
    std::string_view field;
    fin_json::Value value;
    bool partners = false;  // the value came from a partner's change
  };
  std::vector<Merged> merged;
  for (const std::string_view field : fin_db::kSyncedTxnFields) {
    const auto from_undated = held(undated_twin, field, local, own);
    const auto from_dated = held(dated_twin, field, local, own);
    if (!from_undated && !from_dated) continue;
    const Held* winner = nullptr;
    const Held* loser = nullptr;
    if (!from_undated || !from_dated) {
      winner = from_undated ? &*from_undated : &*from_dated;
    } else if (field == "private" && masked) {
      winner = truthy(*from_undated->value) ? &*from_undated : &*from_dated;
      loser = winner == &*from_undated ? &*from_dated : &*from_undated;
    } else if (masked && private_field_value(field) && from_undated->own != from_dated->own) {
      // A private line keeps the texts this computer holds: the partner holds its placeholders.
      winner = from_undated->own ? &*from_undated : &*from_dated;
      loser = winner == &*from_undated ? &*from_dated : &*from_undated;
    } else {
      const bool dated_wins = outweighs(*from_dated, *from_undated);
      winner = dated_wins ? &*from_dated : &*from_undated;
      loser = dated_wins ? &*from_undated : &*from_dated;
      if (winner->edit && loser->edit && winner->at.dev != loser->at.dev &&
          *winner->value != *loser->value) {
        APP_TRY(fin_db::sync_apply::record_conflict(db, "txn", undated_twin.gid, field,
                                                    *winner->value, *loser->value,
                                                    hlc_text(loser->at), hlc_text(winner->at)));
        ++report.conflicts;
      }
    }
    (void)loser;
    merged.push_back(Merged{field, *winner->value, !winner->own});
  }

  // The row that stays takes the id without the day; the other row goes (its receipts move to
  // the one that stays).
  const std::int64_t row = *keep->row;
  if (other->row) {
    APP_TRY(
        db.execute("UPDATE receipt_link SET txn_id = ?1 WHERE txn_id = ?2", {row, *other->row}));
    APP_ASSIGN_OR_RETURN(const auto receipts,
                         db.query_list("SELECT document_id FROM receipt_link WHERE txn_id = ?1",
                                       {row}, [](const fin_db::Row& r) { return r.int64(0); }));
    for (const auto document : receipts) {
      APP_TRY(fin_db::sync_apply::queue_resend(db, "document", document));
    }
    APP_TRY(fin_db::sync_apply::delete_row(db, "txn", *other->row));
  }
  if (keep == &dated_twin) {
    APP_TRY(db.execute("UPDATE txn SET gid = ?1 WHERE id = ?2",
                       {std::string_view(undated_twin.gid), row}));
  }
  APP_ASSIGN_OR_RETURN(const auto actor, fin_db::history::actor(db));
  const auto write = [&](const Merged& field) -> std::expected<void, std::string> {
    const auto now_held = keep->values.find(field.field);
    if (now_held != keep->values.end() && now_held->second == field.value) return {};
    APP_TRY(fin_db::history::set_actor(
        db, field.partners ? std::optional<std::string>("partner") : std::nullopt));
    auto written = fin_db::sync_apply::apply_field(db, "txn", row, field.field, field.value);
    if (!written && written.error().is_refused_value()) return {};
    APP_TRY(written);
    return {};
  };
  // Its mark last, as a partner's batch writes a line.
  for (const auto& field : merged) {
    if (field.field != "private") APP_TRY(write(field));
  }
  for (const auto& field : merged) {
    if (field.field == "private") APP_TRY(write(field));
  }
  APP_TRY(fin_db::history::set_actor(db, actor));

  // Whose the line and its mark are: the partner's only where both twins were.
  APP_TRY(db.execute("DELETE FROM sync_origin WHERE tbl = 'txn' AND gid = ?1",
                     {std::string_view(dated_twin.gid)}));
  if (!(undated_twin.partners_line && dated_twin.partners_line)) {
    APP_TRY(db.execute("DELETE FROM sync_origin WHERE tbl = 'txn' AND gid = ?1",
                       {std::string_view(undated_twin.gid)}));
  } else {
    APP_TRY(db.execute("INSERT OR IGNORE INTO sync_origin(tbl, gid) VALUES ('txn', ?1)",
                       {std::string_view(undated_twin.gid)}));
  }
  APP_TRY(fin_db::sync_apply::note_partners_mark(db, dated_twin.gid, false));
  APP_TRY(fin_db::sync_apply::note_partners_mark(db, undated_twin.gid, partners_mark));
  APP_TRY(db.execute("UPDATE sync_conflict SET gid = ?1 WHERE tbl = 'txn' AND gid = ?2",
                     {std::string_view(undated_twin.gid), std::string_view(dated_twin.gid)}));

  // The partner is told to delete the other id where it may hold it: what it held of it the line
  // now holds, and goes out under the id that stays.
  if (!dated_twin.kept.fields.empty() && kept_alive(dated_twin.kept)) {
    const auto stamp = stamp_above(clock, now, newest_kept(dated_twin.kept));
    APP_TRY(fin_db::sync_apply::put_tomb(db, "txn", dated_twin.gid, hlc_text(stamp)));
    APP_TRY(fin_db::sync_apply::queue_withdrawal(db, "txn", dated_twin.gid));
  }
  settled.push_back(undated_twin.gid);
  settled.push_back(dated_twin.gid);
  APP_TRY(fin_db::sync_apply::queue_resend(db, "txn", row));
  return {};
}

// A line whose changes wait for a row while its twin lies in this computer's trash was deleted
// here under the other id: the store keeps it out (its trash entry holds the statement key both
// ids come from, as for any line of that key under another id), and the partner is told to delete
// it under the id it came with. Putting the line back from the trash sends it again.
std::expected<void, std::string> leave_deleted_twins(
    const fin_db::DbConnection& db, fin_sync::Clock& clock, std::uint64_t now,
    const std::vector<std::pair<std::string, std::string>>& pairs,
    const std::unordered_map<std::string, std::int64_t>& rows,
    const std::set<std::string, std::less<>>& rowless, std::vector<std::string>& settled) {
  std::vector<std::pair<std::string, std::string>> waiting;  // the line, its twin
  for (const auto& [plain, with_day] : pairs) {
    if (rows.contains(plain) || rows.contains(with_day)) continue;
    if (rowless.contains(plain)) waiting.emplace_back(plain, with_day);
    if (rowless.contains(with_day)) waiting.emplace_back(with_day, plain);
  }
  if (waiting.empty()) return {};
  std::vector<std::string> twins;
  std::vector<std::string> both;
  for (const auto& [line, twin] : waiting) {
    twins.push_back(twin);
    both.push_back(line);
    both.push_back(twin);
  }
  APP_ASSIGN_OR_RETURN(const auto trashed, fin_db::trashed_txn_gids(db, twins));
  if (trashed.empty()) return {};
  APP_ASSIGN_OR_RETURN(auto kept, fin_db::sync_apply::kept_rows(db, "txn", both));
  for (const auto& [line, twin] : waiting) {
    if (!trashed.contains(twin)) continue;
    const KeptRow& line_kept = kept[line];
    if (!kept_alive(line_kept)) continue;
    const auto stamp = stamp_above(clock, now, newest_kept(line_kept));
    APP_TRY(fin_db::sync_apply::put_tomb(db, "txn", line, hlc_text(stamp)));
    APP_TRY(fin_db::sync_apply::queue_withdrawal(db, "txn", line));
    settled.push_back(line);
  }
  return {};
}

// The twins among the pairs (the id without the day, the id with it) that are both rows here, or
// one a row and the other one of `rowless` (changes that wait for a row) kept alive; each made
// one. Most pairs a batch names are a line it made and an id no line has: only the ids are looked
// up for them.
std::expected<std::size_t, std::string> merge_pairs(
    App& app, std::string_view own, fin_sync::Clock& clock, std::uint64_t now,
    std::vector<std::pair<std::string, std::string>> pairs,
    const std::set<std::string, std::less<>>& rowless, SyncApplyReport& report,
    std::vector<std::string>& settled) {
  if (pairs.empty()) return 0;
  const auto& db = app.db();
  std::ranges::sort(pairs);
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  std::vector<std::string> gids;
  gids.reserve(pairs.size() * 2);
  for (const auto& [plain, with_day] : pairs) {
    gids.push_back(plain);
    gids.push_back(with_day);
  }
  APP_ASSIGN_OR_RETURN(const auto rows, fin_db::txn_ids_of_gids(db, gids));
  APP_TRY(leave_deleted_twins(db, clock, now, pairs, rows, rowless, settled));
  std::erase_if(pairs, [&](const auto& pair) {
    const bool first = rows.contains(pair.first);
    const bool second = rows.contains(pair.second);
    if (first && second) return false;
    return !((first && rowless.contains(pair.second)) || (second && rowless.contains(pair.first)));
  });
  if (pairs.empty()) return 0;
  std::vector<std::string> kept_gids;
  for (const auto& [plain, with_day] : pairs) {
    kept_gids.push_back(plain);
    kept_gids.push_back(with_day);
  }
  APP_ASSIGN_OR_RETURN(auto kept, fin_db::sync_apply::kept_rows(db, "txn", kept_gids));
  std::size_t made = 0;
  for (const auto& [plain, with_day] : pairs) {
    const auto row_of = [&](const std::string& gid) -> std::optional<std::int64_t> {
      const auto found = rows.find(gid);
      if (found == rows.end()) return std::nullopt;
      return found->second;
    };
    const auto plain_row = row_of(plain);
    const auto dated_row = row_of(with_day);
    KeptRow& plain_kept = kept[plain];
    KeptRow& dated_kept = kept[with_day];
    // A twin that is no row here stands only while its kept fields outlive its delete.
    if (!plain_row && !kept_alive(plain_kept)) continue;
    if (!dated_row && !kept_alive(dated_kept)) continue;
    APP_ASSIGN_OR_RETURN(auto undated_twin, read_twin(db, plain, plain_row, plain_kept, own));
    APP_ASSIGN_OR_RETURN(auto dated_twin, read_twin(db, with_day, dated_row, dated_kept, own));
    APP_TRY(merge(app, own, clock, now, undated_twin, dated_twin, report, settled));
    ++made;
  }
  return made;
}

}  // namespace

std::optional<std::string> undated_line_gid(std::string_view gid) {
  if (undated(gid)) return std::string(gid);
  if (dated(gid)) return "h:" + std::string(gid.substr(13));
  return std::nullopt;
}

std::expected<std::optional<std::int64_t>, std::string> twin_line_here(
    const fin_db::DbConnection& db, std::string_view gid, const fin_db::FieldValues& values) {
  if (as_earlier_version()) return std::nullopt;
  std::string twin;
  if (dated(gid)) {
    twin = "h:" + std::string(gid.substr(13));
  } else if (undated(gid)) {
    const auto day = values.find("day");
    const auto text = day == values.end() ? std::nullopt : fin_db::json_as_text(day->second);
    if (!text || !day_text(*text)) return std::nullopt;
    twin = dated_gid(gid, *text);
  } else {
    return std::nullopt;
  }
  APP_ASSIGN_OR_RETURN(const auto row, fin_db::row_of_gid(db, "txn", twin));
  return row;
}

std::expected<bool, std::string> deleted_for_its_twin(const fin_db::DbConnection& db,
                                                      std::string_view gid) {
  if (as_earlier_version() || !dated(gid)) return false;
  const std::string plain = "h:" + std::string(gid.substr(13));
  APP_ASSIGN_OR_RETURN(const auto row, fin_db::row_of_gid(db, "txn", plain));
  if (row) return true;
  APP_ASSIGN_OR_RETURN(const auto kept, fin_db::sync_apply::kept_rows(db, "txn", {plain}));
  const auto found = kept.find(plain);
  return found != kept.end() && kept_alive(found->second);
}

std::expected<void, std::string> merge_line_twins(App& app, std::string_view own_id,
                                                  fin_sync::Clock& clock, std::uint64_t now,
                                                  const std::vector<std::string>& made,
                                                  const std::vector<std::string>& waiting,
                                                  SyncApplyReport& report,
                                                  std::vector<std::string>& settled) {
  if (as_earlier_version() || (made.empty() && waiting.empty())) return {};
  const auto& db = app.db();
  std::vector<std::pair<std::string, std::string>> pairs;
  std::vector<std::string> plain_gids;
  std::set<std::string, std::less<>> rowless;
  for (const auto& gid : waiting) {
    if (dated(gid) || undated(gid)) rowless.insert(gid);
  }
  std::vector<std::string> gids = made;
  gids.insert(gids.end(), rowless.begin(), rowless.end());
  for (const auto& gid : gids) {
    if (dated(gid)) {
      pairs.emplace_back("h:" + gid.substr(13), gid);
    } else if (undated(gid)) {
      plain_gids.push_back(gid);
    }
  }
  // A line of the id without the day finds its twin by the day it holds: the day its import
  // gave it, unless it was edited since.
  if (!plain_gids.empty()) {
    APP_ASSIGN_OR_RETURN(const auto kept, fin_db::sync_apply::kept_rows(db, "txn", plain_gids));
    for (const auto& [gid, row] : kept) {
      if (const auto day = row.fields.find("day"); day != row.fields.end()) {
        if (const auto text = fin_db::json_as_text(day->second.value); text && day_text(*text)) {
          pairs.emplace_back(gid, dated_gid(gid, *text));
        }
      }
    }
    APP_ASSIGN_OR_RETURN(const auto rows, fin_db::txn_ids_of_gids(db, plain_gids));
    for (const auto& [gid, row] : rows) {
      APP_ASSIGN_OR_RETURN(const auto day,
                           db.query_optional("SELECT day FROM txn WHERE id = ?1", {row},
                                             [](const fin_db::Row& r) { return r.text(0); }));
      if (day && day_text(*day)) pairs.emplace_back(gid, dated_gid(gid, *day));
    }
  }
  APP_ASSIGN_OR_RETURN(const auto merged, merge_pairs(app, own_id, clock, now, std::move(pairs),
                                                      rowless, report, settled));
  (void)merged;
  return {};
}

std::expected<std::size_t, std::string> merge_every_line_twin(App& app, std::string_view own_id,
                                                              fin_sync::Clock& clock,
                                                              std::uint64_t now,
                                                              SyncApplyReport& report) {
  if (as_earlier_version()) return 0;
  const auto& db = app.db();
  // Every line of the dated id whose twin is a line here too; the index of ids finds each twin.
  APP_ASSIGN_OR_RETURN(
      auto pairs,
      db.query_list(
          "SELECT u.gid, d.gid FROM txn d JOIN txn u ON u.gid = 'h:' || substr(d.gid, 14) "
          "WHERE d.gid >= 'h:' AND d.gid < 'h;' AND length(d.gid) = 45 AND "
          "substr(d.gid, 13, 1) = ':'",
          {}, [](const fin_db::Row& r) { return std::pair(r.text(0), r.text(1)); }));
  std::erase_if(pairs,
                [](const auto& pair) { return !undated(pair.first) || !dated(pair.second); });
  std::vector<std::string> settled;
  APP_ASSIGN_OR_RETURN(const auto made,
                       merge_pairs(app, own_id, clock, now, std::move(pairs), {}, report, settled));
  if (!settled.empty()) {
    APP_TRY(fin_db::sync_apply::note_rowless(db, "txn", {}, settled));
  }
  return made;
}

std::expected<void, std::string> note_line_twins_due(const fin_db::DbConnection& db) {
  APP_TRY(db.execute("INSERT OR IGNORE INTO sync_once_due(what) VALUES ('line twins')", {}));
  return {};
}

}  // namespace fin_app::sync
