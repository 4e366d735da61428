// Applying one partner batch: deciding change by change which stamps win, then bringing the
// rows and shared settings those changes touched in line with what is kept.

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/books/business.h"
#include "fin_app/books/follow_up.h"
#include "fin_app/sync/sync.h"
#include "fin_app/sync/sync_privacy.h"
#include "fin_app/sync/sync_setting_share.h"
#include "fin_app/sync/sync_settings.h"
#include "fin_db/connection.h"
#include "fin_db/gids.h"
#include "fin_db/history.h"
#include "fin_db/outbox.h"
#include "fin_db/partner_amounts.h"
#include "fin_db/settings.h"
#include "fin_db/sync_apply.h"
#include "fin_db/synced.h"
#include "fin_json/reader.h"
#include "fin_json/writer.h"

namespace fin_app {
namespace {

using fin_sync::Hlc;
using fin_sync::Op;
using fin_sync::OpKind;

// The tables a partner's change may name, in the order their rows are written: accounts before
// the lines that need them, lines before the documents that point at them.
std::optional<int> table_order(std::string_view table) {
  if (table == "account") return 0;
  if (table == "txn") return 1;
  if (table == "document") return 2;
  if (table == "setting") return 3;
  return std::nullopt;
}

using RowKey = std::tuple<int, std::string, std::string>;
using TouchedRows = std::map<RowKey, std::set<std::string>>;

std::unexpected<SyncApplyFailure> store_failure(std::string text) {
  return std::unexpected(SyncApplyFailure{std::move(text), false});
}

using fin_db::sync_apply::KeptRow;

// What is kept of the rows and settings a batch names: read for all of them at once before the
// batch is decided, and then kept in step with every stamp and value the batch stores (nothing
// else writes them while it is applied), so that no change reads them again.
class BatchKept {
 public:
  explicit BatchKept(const fin_db::DbConnection& db) : db_(db), amounts_(db) {}

  // Reads what is kept of the gids of the table not read yet.
  std::expected<void, std::string> read(const std::string& table, std::vector<std::string> gids) {
    auto& rows = rows_[table];
    std::erase_if(gids, [&](const std::string& gid) { return rows.contains(gid); });
    if (gids.empty()) return {};
    APP_ASSIGN_OR_RETURN(auto read, fin_db::sync_apply::kept_rows(db_, table, gids));
    rows.merge(read);
    return {};
  }

  // What is kept of a gid read before.
  KeptRow& of(const std::string& table, const std::string& gid) {
    return rows_.find(table)->second.find(gid)->second;
  }

  std::expected<void, std::string> put_field(KeptRow& row, const Op& op) {
    std::string at = sync::hlc_text(op.at);
    APP_TRY(fin_db::sync_apply::put_field(db_, op.table, op.gid, op.field, at, op.value));
    // As it reads back from its stored text.
    auto stored = fin_json::json_read_value(fin_json::json_value_to_string(op.value));
    row.fields.insert_or_assign(
        op.field, fin_db::sync_apply::KeptField{std::move(at), stored ? std::move(*stored)
                                                                       : fin_json::Value()});
    return {};
  }

  std::expected<void, std::string> put_tomb(KeptRow& row, const Op& op) {
    std::string at = sync::hlc_text(op.at);
    APP_TRY(fin_db::sync_apply::put_tomb(db_, op.table, op.gid, at));
    row.tomb = std::move(at);
    return {};
  }

  // Why a line's change can't land here (an amount that would take a balance past the range of
  // cents); none when it can.
  std::expected<std::optional<std::string>, std::string> refusal(const Op& op, const KeptRow& row) {
    if (op.table != "txn") return std::nullopt;
    APP_ASSIGN_OR_RETURN(auto why, amounts_.refusal(op.gid, op.field, op.value, row));
    if (!why) return std::nullopt;
    return fmt::format("{}.{} of {}: {}", op.table, op.field, op.gid, *why);
  }

 private:
  const fin_db::DbConnection& db_;
  fin_db::sync_apply::PartnerAmounts amounts_;
  std::map<std::string, std::map<std::string, KeptRow, std::less<>>, std::less<>> rows_;
};

fin_db::FieldValues values_of(const KeptRow& row) {
  fin_db::FieldValues values;
  for (const auto& [field, kept] : row.fields) values.emplace_hint(values.end(), field, kept.value);
  return values;
}

// Whether the kept fields outlive the delete stamp: the latest readable stamp among them is
// later (a delete wins a tie).
bool kept_alive(const KeptRow& row) {
  std::optional<Hlc> newest;
  for (const auto& [field, kept] : row.fields) {
    auto stamp = sync::parse_hlc_text(kept.at);
    if (stamp && (!newest || *newest < *stamp)) newest = std::move(stamp);
  }
  const auto tomb = sync::parse_hlc_text(row.tomb);
  return newest && (!tomb || *tomb < *newest);
}

// Decides one change; a store failure is its text.
std::expected<void, std::string> decide(const App& app, std::string_view own_id, const Op& op,
                                        int order, const BatchSource& source, BatchKept& batch,
                                        TouchedRows& touched, SyncApplyReport& report) {
  const auto& db = app.db();
  const RowKey key{order, op.table, op.gid};
  KeptRow& kept = batch.of(op.table, op.gid);
  if (op.kind == OpKind::delete_) {
    const auto stored = sync::parse_hlc_text(kept.tomb);
    if (stored && !(*stored < op.at)) {
      ++report.ignored;
      return {};
    }
    APP_TRY(batch.put_tomb(kept, op));
    touched[key];
    ++report.applied;
    return {};
  }
  const auto kept_field = kept.fields.find(op.field);
  const auto stored = kept_field == kept.fields.end() ? std::nullopt
                                                       : sync::parse_hlc_text(kept_field->second.at);
  if (stored && !(*stored < op.at)) {
    ++report.ignored;
    return {};
  }
  if (!stored && op.table != "setting") {
    // Nothing kept of the field under a later delete stamp: the row was withdrawn here and its
    // values forgotten, or deleted before the field arrived. An older value can't bring the row
    // back, and keeping it would let a file delivered again rebuild a row that is gone.
    const auto tomb = sync::parse_hlc_text(kept.tomb);
    if (tomb && op.at < *tomb) {
      ++report.ignored;
      return {};
    }
  }
  // Refused alone: nothing of it is kept, so the rest of the batch lands as if it weren't there.
  APP_ASSIGN_OR_RETURN(auto refused, batch.refusal(op, kept));
  if (refused) {
    ++report.ignored;
    report.refused.push_back(std::move(*refused));
    return {};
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
    if (unseen && stored->dev != op.at.dev) {
      std::optional<std::int64_t> row;
      if (op.table != "setting") {
        APP_ASSIGN_OR_RETURN(row, fin_db::row_of_gid(db, op.table, op.gid));
      }
      if (op.table == "setting" || row) {
        fin_json::Value winner = op.value;
        fin_json::Value lost = kept_field->second.value;
        // A change the sharing rules keep off the row (a hidden field of a line private here)
        // leaves the row's own value standing: that is what was kept. The partner handing back
        // the placeholder it was given (its whole book sent again) clashes with nothing.
        bool repeats = false;
        if (row) {
          APP_ASSIGN_OR_RETURN(const bool accepted, sync_privacy::accepts_partner_change(
                                                        app, op.table, op.gid, op.field));
          if (!accepted) {
            const std::array<std::string_view, 1> field{op.field};
            APP_ASSIGN_OR_RETURN(const auto current,
                                 fin_db::synced_field_value(db, op.table, *row, field));
            winner = fin_json::Value();
            if (current) {
              if (const auto value = current->find(op.field); value != current->end()) {
                winner = value->second;
              }
            }
            repeats = op.value == lost;
            lost = op.value;
          }
        }
        if (!repeats && winner != lost) {
          APP_TRY(fin_db::sync_apply::record_conflict(db, op.table, op.gid, op.field, winner,
                                                      lost, sync::hlc_text(*stored),
                                                      sync::hlc_text(op.at)));
          ++report.conflicts;
        }
      }
    }
  }
  APP_TRY(batch.put_field(kept, op));
  touched[key].insert(op.field);
  ++report.applied;
  return {};
}

void note_changed(SyncApplyReport& report, const std::string& key) {
  if (std::find(report.settings_changed.begin(), report.settings_changed.end(), key) ==
      report.settings_changed.end()) {
    report.settings_changed.push_back(key);
  }
}

// What was exchanged of each shared setting that keeps things here, before this batch.
using ExchangedBefore = std::map<std::string, fin_db::FieldValues, std::less<>>;

// Brings one shared setting in line with the fields kept for it: they are merged into what of
// the local text travels, and what stays here is put back.
std::expected<void, std::string> write_setting(const fin_db::DbConnection& db,
                                               sync::SettingShare& share, const std::string& key,
                                               const ExchangedBefore& before,
                                               SyncApplyReport& report) {
  const auto* rule = sync::shared_setting_rule(key);
  if (rule == nullptr) return {};
  APP_ASSIGN_OR_RETURN(const auto local, fin_db::settings::get(db, key));
  APP_ASSIGN_OR_RETURN(const auto values, fin_db::sync_apply::field_values(db, "setting", key));
  // A setting this batch didn't change was exchanged before it as it is kept now.
  const auto exchanged = before.find(key);
  APP_ASSIGN_OR_RETURN(
      const auto split,
      share.split(key, local ? std::optional<std::string_view>(*local) : std::nullopt,
                  exchanged == before.end() ? values : exchanged->second));
  APP_ASSIGN_OR_RETURN(
      const auto merged,
      share.join(key,
                 sync::merged_setting_text(
                     split.shared ? std::optional<std::string_view>(*split.shared) : std::nullopt,
                     values, *rule),
                 split));
  if (!merged) {
    if (!local) return {};
    APP_TRY(fin_db::sync_apply::apply_setting(db, key, std::nullopt));
    note_changed(report, key);
    return {};
  }
  if (local && *local == *merged) return {};
  APP_TRY(fin_db::sync_apply::apply_setting(db, key, merged));
  note_changed(report, key);
  return {};
}

// The fields of a row in the order they are written: a line's mark last, so that each of its
// other fields is weighed against the mark the line had before this batch. A partner that
// makes its own line private sends the placeholders with the mark, and they land here.
std::vector<std::string_view> in_write_order(std::vector<std::string_view> fields) {
  std::stable_partition(fields.begin(), fields.end(),
                        [](std::string_view field) { return field != "private"; });
  return fields;
}

// Writes the kept values of the fields to the local row, each one the sharing rules let land
// when `weighed`.
std::expected<void, std::string> write_fields(const App& app, const std::string& table,
                                              const std::string& gid, std::int64_t row,
                                              const fin_db::FieldValues& values,
                                              const std::vector<std::string_view>& fields,
                                              bool weighed) {
  for (const auto field : fields) {
    const auto value = values.find(field);
    if (value == values.end()) continue;
    if (weighed) {
      APP_ASSIGN_OR_RETURN(const bool accepted,
                           sync_privacy::accepts_partner_change(app, table, gid, field));
      if (!accepted) continue;
    }
    APP_TRY(fin_db::sync_apply::apply_field(app.db(), table, row, field, value->second));
  }
  return {};
}

// What writing the rows leaves to do once they are written.
struct AfterRows {
  std::vector<std::pair<std::string, std::int64_t>> resend;  // rows to send again whole
  // A row came or went, or a line's mark or account or a receipt's line changed: what of the
  // shared settings stays here may have changed with it.
  bool sharing_moved = false;
  // An account here became or stopped being a brokerage one, or was closed or opened again:
  // which of its lines are trades may have changed, wherever they lie.
  bool trade_accounts_moved = false;
  // By table (account, txn, document), the gids whose rows the batch could not make yet, and
  // those whose rows are gone for good: no later batch need try to make them.
  std::array<std::vector<std::string>, 3> waiting;
  std::array<std::vector<std::string>, 3> gone;
};

// Brings one row in line with its kept fields and delete stamp.
std::expected<void, std::string> write_row(const App& app, std::string_view own_id,
                                           const std::string& table, const std::string& gid,
                                           const std::set<std::string>& fields,
                                           const KeptRow& kept, SyncApplyReport& report,
                                           AfterRows& after) {
  const auto& db = app.db();
  const auto row_index = static_cast<std::size_t>(*table_order(table));
  const auto values = values_of(kept);
  const auto tomb = sync::parse_hlc_text(kept.tomb);
  const bool alive = kept_alive(kept);
  APP_ASSIGN_OR_RETURN(const auto row, fin_db::row_of_gid(db, table, gid));
  if (alive && row) {
    // The partner deleted or withdrew the row, but later edits made here keep it. The partner
    // forgot what it held of a withdrawn row, so a later edit could never rebuild it there:
    // the next pass sends the whole row again (see send_changed_fields).
    if (fields.empty() && tomb && tomb->dev != own_id) {
      after.resend.push_back({table, *row});
      return {};
    }
    after.sharing_moved |= fields.contains("private") || fields.contains("account") ||
                           (table == "document" && fields.contains("txn"));
    after.trade_accounts_moved |=
        table == "account" && (fields.contains("kind") || fields.contains("closed"));
    std::vector<std::string_view> written(fields.begin(), fields.end());
    return write_fields(app, table, gid, *row, values, in_write_order(std::move(written)), true);
  }
  if (alive) {
    APP_ASSIGN_OR_RETURN(const auto created,
                         fin_db::sync_apply::make_remote_row(db, table, gid, values));
    if (!created) {
      ++report.waiting;
      after.waiting[row_index].push_back(gid);
      return {};
    }
    after.sharing_moved = true;
    // A line that comes back private is one of this computer's from its trash, with its own
    // texts: what the partner sends of it is weighed as for any line here. A line made from the
    // values is not private.
    bool weighed = false;
    if (table == "txn" && created->from_trash) {
      APP_ASSIGN_OR_RETURN(const auto back, fin_db::sync_apply::txn_privacy_by_gid(db, gid));
      weighed = back && back->is_private;
    }
    // The partner's sharing of its own account never becomes this computer's. What the new row
    // was made with is not written again.
    std::vector<std::string_view> written;
    for (const auto& [field, value] : values) {
      if (field == "visibility") continue;
      if (!created->from_trash && fin_db::sync_apply::made_with_field(table, field, value)) {
        continue;
      }
      written.push_back(field);
    }
    APP_TRY(write_fields(app, table, gid, created->id, values, in_write_order(std::move(written)),
                         weighed));
    // Made again from what is kept here, past the partner's delete or withdrawal: the partner
    // holds only the edits that kept it, so it gets the whole row as well.
    if (tomb && tomb->dev != own_id) after.resend.push_back({table, created->id});
    return {};
  }
  // A row still here under a delete stamp of this computer's own was withdrawn from the
  // partner (made private, or its account's sharing narrowed), not deleted: a partner's change
  // older than the withdrawal must not delete it here.
  if (!row) {
    after.gone[row_index].push_back(gid);
  } else if (!(tomb && tomb->dev == own_id)) {
    APP_ASSIGN_OR_RETURN(const bool accepted,
                         sync_privacy::accepts_partner_change(app, table, gid, std::nullopt));
    if (accepted) {
      APP_TRY(fin_db::sync_apply::delete_row(db, table, *row));
      after.sharing_moved = true;
      after.gone[row_index].push_back(gid);
    }
  }
  return {};
}

}  // namespace

bool touches_rule_settings(const std::vector<std::string>& settings_changed) {
  return std::any_of(settings_changed.begin(), settings_changed.end(), [](const auto& key) {
    return key == "user_rules" || key == "categories.aliases";
  });
}

void App::rebuild_rules() {
  rules_ = fin_ledger::rules::default_rules();
  load_user_rules();
  apply_category_aliases();
}

// Only where lines changed since the refund check last ran, as the store noted them: this
// batch's lines (before and after each change) are among them. On books the passes went over
// before, that is all the passes over the whole ledger would change: a new refund or transfer
// holds a changed line, and the other line lies within the window of it. The refund check reads
// the notes itself (its own rules and the months reopened since widen it as ever); the transfers
// read every account over the days of the notes. A month list that can't be read, or accounts
// whose trades may have changed, take the pass concerned over the whole ledger.
std::expected<void, std::string> App::rematch_refunds_and_transfers(TradeAccounts trade_accounts) {
  APP_ASSIGN_OR_RETURN(const auto due, fin_db::follow_up::due(db_, FollowUpStep::Refunds));
  FollowUpScope refunds_scope;
  if (closed_months()) {
    refunds_scope = ChangedLines{business::far_past_date(), business::far_past_date(), {}};
  }
  FollowUpScope transfers_scope;
  bool transfers_due = trade_accounts == TradeAccounts::Moved;
  if (trade_accounts == TradeAccounts::Kept) {
    for (const auto& span : due.spans) {
      const auto first = fin_core::parse_day(span.first);
      const auto last = fin_core::parse_day(span.last);
      if (!first || !last) {
        transfers_scope.reset();
        transfers_due = true;
        break;
      }
      if (!transfers_scope) {
        transfers_scope = ChangedLines{*first, *last, {}};
      } else {
        transfers_scope->first = std::min(transfers_scope->first, *first);
        transfers_scope->last = std::max(transfers_scope->last, *last);
      }
      transfers_due = true;
    }
  }
  APP_TRY(classify_refunds(refunds_scope));
  if (transfers_due) APP_TRY(mark_transfers(transfers_scope));
  return {};
}

std::expected<SyncApplyReport, SyncApplyFailure> App::apply_batch_steps(
    const std::vector<fin_sync::Op>& ops, std::uint64_t now, const BatchSource& source) {
  // A batch of thousands of lines runs the same few dozen statements for each: each is
  // compiled once.
  const fin_db::KeptStatements kept_statements(db_);
  auto clock = load_sync_clock();
  if (!clock) return store_failure(clock.error());
  const auto own_id = device_id();
  if (!own_id) return store_failure(own_id.error());
  std::vector<const Op*> sorted;
  sorted.reserve(ops.size());
  for (const auto& op : ops) sorted.push_back(&op);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Op* a, const Op* b) { return a->at < b->at; });

  BatchKept batch(db_);
  {
    std::map<std::string, std::vector<std::string>> named;
    for (const Op* op : sorted) {
      if (table_order(op->table)) named[op->table].push_back(op->gid);
    }
    for (auto& [table, gids] : named) {
      std::ranges::sort(gids);
      gids.erase(std::unique(gids.begin(), gids.end()), gids.end());
      if (auto read = batch.read(table, std::move(gids)); !read) return store_failure(read.error());
    }
  }

  // From here on what the batch writes is not captured for sending, and the store leaves the
  // rows the batch can't make yet for the batch to note (the rows it makes are not noted first).
  if (auto on = fin_db::outbox::set_applying(db_, true); !on) {
    return store_failure(error_text(on.error()));
  }
  const auto stop = [&](std::string text) {
    (void)fin_db::history::set_actor(db_, std::nullopt);
    (void)fin_db::outbox::set_applying(db_, false);
    return store_failure(std::move(text));
  };
  SyncApplyReport report;
  TouchedRows touched;
  ExchangedBefore exchanged;
  for (const Op* op : sorted) {
    if (op->schema > 1) {
      ++report.too_new;
      continue;
    }
    const auto order = table_order(op->table);
    if (!order) {
      ++report.ignored;
      continue;
    }
    clock->observe(op->at, now);
    if (op->table == "setting" &&
        (op->kind == OpKind::delete_ || sync::shared_setting_rule(op->gid) == nullptr)) {
      ++report.ignored;
      continue;
    }
    if (op->table == "setting" && sync::SettingShare::weighs(op->gid) &&
        !exchanged.contains(op->gid)) {
      auto fields = fin_db::sync_apply::field_values(db_, "setting", op->gid);
      if (!fields) return stop(error_text(fields.error()));
      exchanged.emplace(op->gid, std::move(*fields));
    }
    if (auto decided = decide(*this, *own_id, *op, *order, source, batch, touched, report);
        !decided) {
      return stop(decided.error());
    }
  }
  // Rows kept earlier that could not be made yet are tried with every batch; those deleted for
  // good since are passed over from now on.
  AfterRows after;
  static constexpr std::array<std::string_view, 3> kRowTables{"account", "txn", "document"};
  for (std::size_t i = 0; i < kRowTables.size(); ++i) {
    const std::string table(kRowTables[i]);
    auto waiting = fin_db::sync_apply::gids_without_row(db_, table);
    if (!waiting) return stop(error_text(waiting.error()));
    if (auto read = batch.read(table, *waiting); !read) return stop(read.error());
    for (auto& gid : *waiting) {
      RowKey key{static_cast<int>(i), table, std::move(gid)};
      // No row, and none to make: writing it would do nothing.
      if (!touched.contains(key) && !kept_alive(batch.of(table, std::get<2>(key)))) {
        after.gone[i].push_back(std::move(std::get<2>(key)));
        continue;
      }
      touched[std::move(key)];
    }
  }

  if (auto actor = fin_db::history::set_actor(db_, std::string("partner")); !actor) {
    return stop(error_text(actor.error()));
  }
  std::optional<std::string> row_failure;
  sync::SettingShare share(*this);
  std::set<std::string, std::less<>> settings_written;
  for (const auto& [key, fields] : touched) {
    const auto& [order, table, gid] = key;
    if (table == "setting") settings_written.insert(gid);
    auto written = table == "setting"
                       ? write_setting(db_, share, gid, exchanged, report)
                       : write_row(*this, *own_id, table, gid, fields, batch.of(table, gid),
                                   report, after);
    if (!written) {
      row_failure = std::move(written).error();
      break;
    }
  }
  for (std::size_t i = 0; i < kRowTables.size() && !row_failure; ++i) {
    auto noted = fin_db::sync_apply::note_rowless(db_, kRowTables[i], after.waiting[i],
                                                  after.gone[i]);
    if (!noted) row_failure = error_text(noted.error());
  }
  // The rows a setting names by gid may have come here only now, and what of a setting stays
  // here may have changed: the settings that weigh rows are read again from what is kept.
  std::vector<std::string> weighed;
  if (!row_failure && after.sharing_moved) {
    for (const auto& setting : fin_sync::settings::SYNCED_SETTINGS) {
      if (!sync::SettingShare::weighs(setting.key)) continue;
      auto local = fin_db::settings::get(db_, setting.key);
      if (!local) {
        row_failure = error_text(local.error());
        break;
      }
      if (!*local) continue;
      weighed.emplace_back(setting.key);
      if (settings_written.contains(setting.key)) continue;
      if (auto written = write_setting(db_, share, weighed.back(), exchanged, report); !written) {
        row_failure = std::move(written).error();
        break;
      }
    }
  }
  (void)fin_db::history::set_actor(db_, std::nullopt);
  // Refunds and transfers are derived on each computer from the same rows, so what they change
  // is not sent: applying is still on.
  if (!row_failure) {
    if (auto matched = rematch_refunds_and_transfers(after.trade_accounts_moved
                                                         ? TradeAccounts::Moved
                                                         : TradeAccounts::Kept);
        !matched) {
      row_failure = matched.error();
    }
  }
  if (auto off = fin_db::outbox::set_applying(db_, false); !off) {
    return store_failure(error_text(off.error()));
  }
  if (row_failure) return std::unexpected(SyncApplyFailure{std::move(*row_failure), true});
  for (const auto& [table, row] : after.resend) {
    if (auto queued = fin_db::sync_apply::queue_resend(db_, table, row); !queued) {
      return store_failure(error_text(queued.error()));
    }
  }
  // The next pass weighs them again: an entry that stayed here may travel now.
  for (const auto& key : weighed) {
    if (auto queued = fin_db::sync_apply::queue_setting(db_, key); !queued) {
      return store_failure(error_text(queued.error()));
    }
  }
  if (auto saved = save_sync_clock(*clock); !saved) return store_failure(saved.error());
  return report;
}

std::expected<SyncApplyReport, std::string> App::apply_partner_batch(
    const std::vector<fin_sync::Op>& ops, std::uint64_t now) {
  // Inside a caller's transaction this is a savepoint, and the caller rebuilds the rules once
  // its own transaction is committed.
  const bool outermost = db_.is_autocommit();
  APP_ASSIGN_OR_RETURN(auto tx, fin_db::Transaction::begin_joinable_write(db_));
  auto report = apply_batch_steps(ops, now, BatchSource{});
  if (!report) return std::unexpected(std::move(report).error().text);
  APP_TRY(tx.commit());
  if (outermost && touches_rule_settings(report->settings_changed)) rebuild_rules();
  return std::move(*report);
}

}  // namespace fin_app
