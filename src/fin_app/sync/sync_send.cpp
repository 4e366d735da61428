// What a pass sends: the outbox read once, its rows taken a piece at a time under the sharing
// rules, each piece stamped above what is kept, recorded and trimmed from the outbox.

#include "fin_app/sync/sync_send.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/sync/sync_ground.h"
#include "fin_app/sync/sync_setting_parts.h"
#include "fin_app/sync/sync_setting_share.h"
#include "fin_app/sync/sync_settings.h"
#include "fin_db/outbox.h"
#include "fin_db/settings.h"
#include "fin_json/reader.h"
#include "fin_log/log.h"
#include "fin_sync/records_json.h"
#include "fin_sync/setting_parts.h"

namespace fin_app {
namespace sync {

using fin_sync::Hlc;
using fin_sync::Op;

namespace {

// The bound of every change file a pass writes; tests lower it.
std::atomic<std::size_t> file_changes{kFileChanges};
std::atomic<std::size_t> file_bytes{kFileBytes};

}  // namespace

FileBoundForTests::FileBoundForTests(std::size_t changes, std::size_t bytes)
    : changes_(file_changes.exchange(changes)), bytes_(file_bytes.exchange(bytes)) {}

FileBoundForTests::~FileBoundForTests() {
  file_changes = changes_;
  file_bytes = bytes_;
}

namespace {

// Once after moving to another household: the field states kept from the one before, taken out
// of the store, so that the book goes out whole, under the sharing rules as to a partner never
// met, but with the stamps both computers of a household moving together already hold. Empty
// otherwise.
std::expected<AgreedStates, std::string> take_agreed_states(const fin_db::DbConnection& db) {
  AgreedStates agreed;
  APP_ASSIGN_OR_RETURN(const auto moved, fin_db::settings::get(db, sync::kMovedKey));
  if (!moved) return agreed;
  APP_ASSIGN_OR_RETURN(const auto states, fin_db::sync_apply::all_field_states(db));
  for (const auto& field : states.fields) {
    auto stamp = sync::parse_hlc_text(field.at);
    auto value = fin_json::json_read_value(field.value);
    if (!stamp || !value) continue;
    agreed.emplace(std::tuple(field.table, field.gid, field.field),
                   Agreed{std::move(*stamp), std::move(*value)});
  }
  APP_TRY(fin_db::sync_apply::forget_field_states(db));
  APP_TRY(fin_db::settings::delete_key(db, sync::kMovedKey));
  return agreed;
}

// Whether a pending change can change what of the shared settings stays on this computer: a row
// that went, any change of an account (its sharing among them), a line's mark, account or the
// texts it is known by, a receipt's line.
bool moves_sharing(const fin_db::outbox::PendingOutbox& pending) {
  const auto deleted = [](const fin_db::outbox::PendingTable& table) {
    return std::any_of(table.rows.begin(), table.rows.end(),
                       [](const fin_db::outbox::PendingRow& row) { return row.deleted; });
  };
  const auto named = [](const fin_db::outbox::PendingTable& table, std::string_view tbl,
                        std::initializer_list<std::string_view> fields) {
    return std::any_of(fields.begin(), fields.end(), [&](std::string_view field) {
      return (table.named & fin_db::outbox::field_bit(tbl, field).value_or(0)) != 0;
    });
  };
  return pending.other_deletions || !pending.account.rows.empty() || deleted(pending.txn) ||
         deleted(pending.document) ||
         named(pending.txn, "txn", {"private", "account", "payee", "merchant"}) ||
         named(pending.document, "document", {"txn"});
}

}  // namespace

std::expected<void, std::string> Sender::set_change(
    const std::string& table, const std::string& gid, const std::string& field,
    const fin_json::Value& value, fin_sync::Clock& clock, fin_db::sync_apply::KeptRow* kept,
    std::vector<Op>& ops, std::optional<std::uint64_t> made_ms) {
  const auto& db = app_.db();
  const auto record = [&](const Hlc& stamp) -> std::expected<void, std::string> {
    auto at = sync::hlc_text(stamp);
    if (kept == nullptr) {
      APP_TRY(fin_db::sync_apply::put_field(db, table, gid, field, at, value));
      return {};
    }
    writes_.push_back(fin_db::sync_apply::FieldWrite{table, gid, field, at,
                                                     fin_json::json_value_to_string(value)});
    kept->fields.insert_or_assign(field, fin_db::sync_apply::KeptField{std::move(at), value});
    return {};
  };
  // Moved here from another household: a value still as it was last exchanged there goes
  // out under the stamp it had (a partner who moved along has it and passes over it), and a
  // value changed since is weighed against that stamp.
  const auto held = agreed_.empty() ? agreed_.end() : agreed_.find({table, gid, field});
  if (held != agreed_.end() && held->second.value == value) {
    APP_TRY(record(held->second.at));
    ops.push_back(Op::set(table, gid, field, value, held->second.at));
    return {};
  }
  std::optional<std::string> kept_text;
  if (kept == nullptr) {
    APP_ASSIGN_OR_RETURN(kept_text, fin_db::sync_apply::field_clock(db, table, gid, field));
  } else if (const auto found = kept->fields.find(field); found != kept->fields.end()) {
    kept_text = found->second.at;
  }
  const auto base =
      held != agreed_.end() ? std::optional<Hlc>(held->second.at) : sync::parse_hlc_text(kept_text);
  // A row sent again after its withdrawal must come back to life at the partner: above its
  // delete stamp as well.
  auto floor = base;
  if (kept != nullptr) {
    const auto tomb = sync::parse_hlc_text(kept->tomb);
    if (tomb && (!floor || *floor < *tomb)) floor = tomb;
  }
  // An act is never stamped later than the pass that sends it.
  const auto stamp = made_ms ? sync::stamp_made(clock.last.dev, std::min(*made_ms, now_), floor)
                             : sync::stamp_above(clock, now_, floor);
  APP_TRY(record(stamp));
  ops.push_back(Op::set(table, gid, field, value, stamp).with_base(base));
  return {};
}

std::expected<bool, std::string> Sender::read_outbox(fin_sync::Clock& clock, std::vector<Op>& ops) {
  const auto& db = app_.db();
  if (!agreed_taken_) {
    APP_ASSIGN_OR_RETURN(agreed_, take_agreed_states(db));
    agreed_taken_ = true;
    // What both agreed on is held here until the whole book went out: in one file.
    if (!agreed_.empty()) bound_ = {};
  }
  // The partner learns which accounts it sees as their balance only with this pass's changes.
  APP_TRY(sync_privacy::note_balance_only_accounts(app_));
  APP_ASSIGN_OR_RETURN(auto pending, fin_db::outbox::read_pending(db));
  if (pending.settings.max_seq == 0) return false;
  max_seq_ = pending.settings.max_seq;
  APP_ASSIGN_OR_RETURN(clock, app_.load_sync_clock());

  // A pending change that can change what of the settings stays here weighs them all again.
  std::set<std::string> keys(pending.settings.keys.begin(), pending.settings.keys.end());
  if (moves_sharing(pending)) {
    for (const auto& setting : fin_sync::settings::SYNCED_SETTINGS) {
      if (!sync::SettingShare::weighs(setting.key)) continue;
      APP_ASSIGN_OR_RETURN(const auto local, fin_db::settings::get(db, setting.key));
      if (local) keys.emplace(setting.key);
    }
  }
  sync::SettingShare share(app_);
  // Moved here from another household, the setting is weighed against what both agreed on
  // there: an entry as this computer made it from that (a smart rule's account not here named
  // as none) is still what was agreed, not an edit of this computer's that outweighs the
  // partner's, nor one that stays here in place of the partner's.
  const auto agreed_of = [&](const std::string& gid) {
    fin_db::FieldValues fields;
    for (auto held = agreed_.lower_bound({"setting", gid, ""});
         held != agreed_.end() && std::get<0>(held->first) == "setting" &&
         std::get<1>(held->first) == gid;
         ++held) {
      fields.emplace(std::get<2>(held->first), held->second.value);
    }
    return fields;
  };
  for (const auto& key : keys) {
    if (sync::shared_setting_rule(key) == nullptr) continue;
    APP_ASSIGN_OR_RETURN(auto changes,
                         sync::outgoing_setting_changes(
                             db, share, key, agreed_of(key),
                             agreed_of(fin_sync::setting_parts::parts_gid(key)), max_seq_));
    for (auto& change : changes) {
      APP_TRY(set_change("setting", change.gid, change.field, change.value, clock, nullptr, ops,
                         change.made_ms));
    }
  }
  APP_TRY(fin_db::outbox::trim_outbox_rows(db, pending.setting_seqs));

  APP_ASSIGN_OR_RETURN(rows_, sync_privacy::OutgoingRows::start(app_, std::move(pending)));
  return true;
}

std::expected<std::optional<Hlc>, std::string> Sender::newest_kept() {
  // A withdrawal forgets the row's kept fields, and the partner weighs its delete stamp against
  // them: it must land above every stamp kept here, also those from a clock running far ahead.
  // Read once a pass, and only by a pass that withdraws: it goes over every kept state.
  if (!newest_read_) {
    APP_ASSIGN_OR_RETURN(
        const auto newest,
        app_.db().query_list(
            "SELECT at FROM sync_field ORDER BY CAST(json_extract(at, '$.ms') AS INTEGER) "
            "DESC, CAST(json_extract(at, '$.n') AS INTEGER) DESC LIMIT 1",
            {}, [](const fin_db::Row& r) { return r.text(0); }));
    newest_ = newest.empty() ? std::nullopt : sync::parse_hlc_text(newest[0]);
    newest_read_ = true;
  }
  return newest_;
}

std::expected<std::vector<Op>, std::string> Sender::next() {
  // Stamps, recorded values, the trim and the clock go together: a failure part way leaves the
  // outbox rows of this piece for the next pass.
  APP_ASSIGN_OR_RETURN(auto tx, fin_db::Transaction::begin_write(app_.db()));
  APP_ASSIGN_OR_RETURN(auto ops, collect());
  if (keep_) APP_TRY(tx.commit());
  return ops;
}

std::expected<std::vector<Op>, std::string> Sender::collect() {
  std::vector<Op> ops;
  keep_ = false;
  if (done_) return ops;
  writes_.clear();
  const auto& db = app_.db();
  if (db.is_autocommit()) {
    return std::unexpected(std::string("The sending pass collects only inside a transaction."));
  }
  const fin_db::KeptStatements kept_statements(db);
  fin_sync::Clock clock;
  if (!rows_) {
    APP_ASSIGN_OR_RETURN(const bool pending, read_outbox(clock, ops));
    if (!pending) {
      keep_ = !agreed_.empty();
      done_ = true;
      return ops;
    }
  } else {
    APP_ASSIGN_OR_RETURN(clock, app_.load_sync_clock());
  }

  std::vector<sync_privacy::RowChange> changes;
  APP_TRY(rows_->next(changes, bound_));
  ops.reserve(ops.size() + changes.size());
  writes_.reserve(changes.size());
  std::vector<fin_db::sync_apply::SyncTomb> tombs;
  for (auto& change : changes) {
    auto& kept = rows_->kept(change.table, change.gid);
    if (change.kind == sync_privacy::RowChange::Kind::Withdraw) {
      auto floor = sync::parse_hlc_text(kept.tomb);
      APP_ASSIGN_OR_RETURN(const auto newest, newest_kept());
      if (!floor || (newest && *floor < *newest)) floor = newest;
      const auto stamp = sync::stamp_above(clock, now_, floor);
      kept.tomb = sync::hlc_text(stamp);
      tombs.push_back(fin_db::sync_apply::SyncTomb{change.table, change.gid, *kept.tomb});
      ops.push_back(Op::delete_(std::move(change.table), std::move(change.gid), stamp));
      continue;
    }
    // (A computer that moved here from another household sends what both agreed on under the
    // stamps it had there instead; and a field this pass already sent, a line of an account
    // shared again, say, keeps the stamp it went out under: the line was never exchanged, so
    // whatever is kept of it now was recorded by this pass.)
    const auto sent = kept.fields.find(change.field);
    const bool sent_before =
        sent != kept.fields.end() &&
        !sync::is_first_value_stamp(sync::parse_hlc_text(sent->second.at).value_or(Hlc{0, 0, {}}));
    if (change.first &&
        (agreed_.empty() || !agreed_.contains({change.table, change.gid, change.field})) &&
        !sent_before) {
      // What an import gave a line is stamped below every edit, by any computer: the same line
      // imported on the partner's computer too weighs only against what was done to it.
      const auto stamp = sync::first_value_stamp(clock.last.dev, change.value);
      auto at = first_stamp_text(stamp);
      writes_.push_back(
          fin_db::sync_apply::FieldWrite{change.table, change.gid, change.field, at,
                                         fin_json::json_value_to_string(change.value)});
      kept.fields.insert_or_assign(change.field,
                                   fin_db::sync_apply::KeptField{std::move(at), change.value});
      ops.push_back(Op::set(std::move(change.table), std::move(change.gid), std::move(change.field),
                            std::move(change.value), stamp));
      continue;
    }
    APP_TRY(set_change(change.table, change.gid, change.field, change.value, clock, &kept, ops));
  }
  changes.clear();
  // What the withdrawals forgot goes before what the piece records.
  APP_ASSIGN_OR_RETURN(const auto handled, rows_->end_piece());
  // Every row written here is in the books (it was read in this transaction), so the store's
  // check for fields of rows gone, made for each field written, is left out meanwhile, as when a
  // partner's changes are written.
  APP_TRY(fin_db::outbox::set_applying(db, true));
  APP_TRY(fin_db::sync_apply::put_fields(db, writes_));
  APP_TRY(fin_db::outbox::set_applying(db, false));
  writes_.clear();
  APP_TRY(fin_db::sync_apply::put_tombs(db, tombs));
  if (rows_->done()) {
    // Rows of rows gone since, of deletions of other tables: all read, none left to send.
    APP_TRY(fin_db::outbox::trim_outbox(db, max_seq_));
    done_ = true;
  } else {
    APP_TRY(fin_db::outbox::trim_outbox_rows(db, handled));
  }
  if (auto saved = app_.save_sync_clock(clock); !saved) return std::unexpected(saved.error());
  keep_ = true;
  return ops;
}

std::expected<void, std::string> Sender::after_break() {
  if (done_ || !rows_) return {};
  APP_ASSIGN_OR_RETURN(
      const bool added,
      app_.db().query_row("SELECT EXISTS (SELECT 1 FROM sync_outbox WHERE seq > ?1)", {max_seq_},
                          [](const fin_db::Row& r) { return r.flag(0); }));
  if (added) rows_.reset();
  return {};
}

sync_privacy::PieceBound file_bound() {
  return sync_privacy::PieceBound{std::max<std::size_t>(sync::file_changes, 1),
                                  std::max<std::size_t>(sync::file_bytes, 1)};
}

}  // namespace sync

std::expected<std::vector<fin_sync::Op>, std::string> App::collect_outgoing_ops(std::uint64_t now) {
  sync::Sender sender(*this, now, sync_privacy::PieceBound{});
  return sender.next();
}

}  // namespace fin_app
