// Taking in one partner batch, stage by stage. Its changes are sorted by stamp; what is kept of
// the rows they name is read at once (sync_kept) and each line's mark weighed against it
// (sync_marks); the shared settings' parts are taken (sync_setting_in); each change is admitted
// (sync_new_lines) and decided against the stamps kept here (sync_decide). The rows are then
// written from what is kept (sync_write_rows), the new lines made together (sync_new_lines), and
// what a partner's mark or withdrawal masks taken out (sync_masked); the settings, the rows still
// waiting and refunds and transfers follow (sync_settle), and the lines refused for the balance
// wait aside for a later pass (sync_waiting). A snapshot goes through the same stages a chunk of
// rows at a time (sync_take_in_snapshot).

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/books/follow_up.h"
#include "fin_app/sync/sync_batch.h"
#include "fin_app/sync/sync_decide.h"
#include "fin_app/sync/sync_files.h"
#include "fin_app/sync/sync_kept.h"
#include "fin_app/sync/sync_line_twins.h"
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
#include "fin_db/settings.h"
#include "fin_db/sync_apply.h"
#include "fin_sync/setting_parts.h"

namespace fin_app {

using take_in::admitted;
using take_in::AfterRows;
using take_in::BatchKept;
using take_in::CrossedDelete;
using take_in::decide;
using take_in::ExchangedBefore;
using take_in::forget_partners_categories;
using take_in::kept_alive;
using take_in::kRowTables;
using take_in::kWaitingAmounts;
using take_in::leave_newly_balance_only;
using take_in::LineMarks;
using take_in::merge_twins_of_made_lines;
using take_in::name_crossed_deletes;
using take_in::names_of;
using take_in::new_lines_at_once;
using take_in::NewLines;
using take_in::note_crossed_deletes;
using take_in::Op;
using take_in::queue_after;
using take_in::read_waiting_amounts;
using take_in::RowKey;
using take_in::settle_rows;
using take_in::split_before_accounts;
using take_in::SplitsBefore;
using take_in::store_failure;
using take_in::table_order;
using take_in::TouchedRows;
using take_in::write_row;
using take_in::write_setting;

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
  {
    // By stamp, changes of one stamp in their order. The devices are few and a file's changes
    // many: each change is sorted by its stamp's numbers and its device's place among them,
    // which spares comparing the device's id again and again.
    std::vector<std::string_view> devices;
    for (const Op* op : sorted) {
      if (devices.empty() || devices.back() != op->at.dev) {
        if (std::find(devices.begin(), devices.end(), op->at.dev) == devices.end()) {
          devices.push_back(op->at.dev);
        }
      }
    }
    std::ranges::sort(devices);
    struct Key {
      std::uint64_t ms;
      std::uint32_t n;
      std::uint32_t device;
      std::uint32_t place;
      const Op* op;
    };
    std::vector<Key> keys;
    keys.reserve(sorted.size());
    for (std::size_t i = 0; i < sorted.size(); ++i) {
      const Op* op = sorted[i];
      const auto device = std::lower_bound(devices.begin(), devices.end(), op->at.dev);
      keys.push_back(Key{op->at.ms, op->at.n, static_cast<std::uint32_t>(device - devices.begin()),
                         static_cast<std::uint32_t>(i), op});
    }
    const auto earlier = [](const Key& a, const Key& b) {
      return std::tie(a.ms, a.n, a.device, a.place) < std::tie(b.ms, b.n, b.device, b.place);
    };
    if (!std::is_sorted(keys.begin(), keys.end(), earlier)) {
      std::sort(keys.begin(), keys.end(), earlier);
      for (std::size_t i = 0; i < keys.size(); ++i) sorted[i] = keys[i].op;
    }
  }

  BatchKept batch(db_);
  {
    std::map<std::string, std::vector<std::string>> named;
    const Op* before = nullptr;  // a row's changes mostly come one after another
    for (const Op* op : sorted) {
      if (before != nullptr && before->gid == op->gid && before->table == op->table) continue;
      before = op;
      if (table_order(op->table)) named[op->table].push_back(op->gid);
    }
    for (auto& [table, gids] : named) {
      std::ranges::sort(gids);
      gids.erase(std::unique(gids.begin(), gids.end()), gids.end());
      if (table == "txn") {
        if (auto read = batch.read_lines(gids); !read) return store_failure(read.error());
      }
      if (auto read = batch.read(table, std::move(gids)); !read) return store_failure(read.error());
    }
  }

  batch.deciding(sorted);
  LineMarks marks;
  if (auto weighed = marks.weigh(db_, sorted, batch, *own_id); !weighed) {
    return store_failure(weighed.error());
  }
  const auto seen = sync::seen_own(db_, *own_id, source.read_own);
  if (!seen) return store_failure(seen.error());
  std::vector<CrossedDelete> crossed;
  note_crossed_deletes(sorted, batch, *own_id, *seen, crossed);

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
  if (auto given = sync::take_partner_parts(*this, source); !given) return stop(given.error());
  SyncApplyReport report;
  TouchedRows touched;
  ExchangedBefore exchanged;
  for (const Op* op : sorted) {
    // What was exchanged of a setting is read from the store.
    if (op->table == "setting") {
      if (auto flushed = batch.flush(); !flushed) return stop(flushed.error());
    }
    auto order = admitted(db_, *op, now, *clock, exchanged, batch, report, source.setting_parts);
    if (!order) return stop(std::move(order).error());
    if (!*order) continue;
    if (auto decided = decide(*this, *own_id, *op, **order, source, batch, marks, touched, report);
        !decided) {
      return stop(decided.error());
    }
  }
  if (auto flushed = batch.flush(); !flushed) return stop(flushed.error());
  // Rows kept earlier that could not be made yet are tried with every batch; those deleted for
  // good since are passed over from now on.
  AfterRows after;
  for (std::size_t i = 0; i < kRowTables.size(); ++i) {
    const std::string table(kRowTables[i]);
    auto waiting = fin_db::sync_apply::gids_without_row(db_, table);
    if (!waiting) return stop(error_text(waiting.error()));
    if (auto read = batch.read(table, *waiting); !read) return stop(read.error());
    for (auto& gid : *waiting) {
      RowKey key{static_cast<int>(i), table, std::move(gid)};
      // No row, and none to make: writing it would do nothing.
      if (!touched.rows.contains(key) && !kept_alive(batch.of(table, std::get<2>(key)))) {
        after.gone[i].push_back(std::move(std::get<2>(key)));
        continue;
      }
      touched.rows[std::move(key)];
    }
  }

  if (auto noted = fin_db::follow_up::last_note(db_); noted) {
    after.notes_before = *noted;
  } else {
    return stop(error_text(noted.error()));
  }
  if (auto actor = fin_db::history::set_actor(db_, std::string("partner")); !actor) {
    return stop(error_text(actor.error()));
  }
  std::optional<std::string> row_failure;
  sync::SettingShare share(*this);
  std::set<std::string, std::less<>> settings_written;
  SplitsBefore splits;
  if (!touched.rows.empty() &&
      std::get<0>(touched.rows.begin()->first) == *table_order("account")) {
    auto held = split_before_accounts(*this, exchanged, source.setting_parts);
    if (!held) return stop(std::move(held).error());
    splits = std::move(*held);
  }
  // Which accounts the partner shows as their balance only is known before the rows are written:
  // a line the partner withdrew from one is weighed by it.
  std::optional<std::set<std::string>> balance_only_before;
  if (const std::string key(sync_privacy::kBalanceOnlyKey);
      touched.rows.contains(RowKey{*table_order("setting"), "setting", key}) ||
      touched.rows.contains(
          RowKey{*table_order("setting"), "setting", fin_sync::setting_parts::parts_gid(key)})) {
    auto before = sync_privacy::partners_balance_only_gids(*this);
    if (!before) {
      row_failure = std::move(before).error();
    } else if (auto written =
                   write_setting(db_, share, key, exchanged, report, source.setting_parts);
               !written) {
      row_failure = std::move(written).error();
    } else {
      balance_only_before = std::move(*before);
    }
  }
  // A batch's new lines are made together, as a snapshot's are, where the store lets them: one
  // by one, each insert runs the store's triggers for that line alone.
  std::optional<NewLines> new_lines;
  if (!row_failure && new_lines_at_once) {
    auto at_once = fin_db::sync_apply::makes_remote_lines_at_once(db_);
    if (!at_once) {
      row_failure = error_text(at_once.error());
    } else if (*at_once) {
      new_lines.emplace(*this, *own_id);
    }
  }
  for (const auto& [key, fields] : touched.rows) {
    if (row_failure) break;
    const auto& [order, table, gid] = key;
    if (new_lines && table == "txn") {
      auto taken = new_lines->take(gid, batch.of(table, gid), after, marks.of(gid));
      if (!taken) {
        row_failure = std::move(taken).error();
        break;
      }
      if (*taken) {
        if (!new_lines->full()) continue;
        if (auto made = new_lines->make(report, after); !made) {
          row_failure = std::move(made).error();
          break;
        }
        continue;
      }
    }
    // What is written next may read the lines taken so far.
    if (new_lines) {
      if (auto made = new_lines->make(report, after); !made) {
        row_failure = std::move(made).error();
        break;
      }
    }
    if (table == "setting") {
      const auto shared = sync::shared_setting_key(gid);
      // Its fields and its parts bring one setting in line once.
      if (shared && !settings_written.insert(std::string(*shared)).second) continue;
    }
    auto written =
        table == "setting"
            ? write_setting(db_, share, gid, exchanged, report, source.setting_parts, splits)
            : write_row(*this, *own_id, table, gid, names_of(table, fields), batch.of(table, gid),
                        marks, *seen, batch, report, after);
    if (!written) {
      row_failure = std::move(written).error();
      break;
    }
  }
  if (new_lines && !row_failure) {
    if (auto made = new_lines->make(report, after); !made) row_failure = std::move(made).error();
  }
  if (!row_failure && balance_only_before) {
    if (auto left = leave_newly_balance_only(*this, *balance_only_before, report, after); !left) {
      row_failure = std::move(left).error();
    }
  }
  if (!row_failure) {
    if (auto named = name_crossed_deletes(*this, crossed, report); !named) {
      row_failure = std::move(named).error();
    }
  }
  if (!row_failure) {
    if (auto merged = merge_twins_of_made_lines(*this, *own_id, *clock, now, after, report);
        !merged) {
      row_failure = std::move(merged).error();
    }
  }
  if (!row_failure && after.withdrew) {
    if (auto forgot = forget_partners_categories(db_); !forgot) {
      row_failure = std::move(forgot).error();
    }
  }
  const auto weighed =
      settle_rows(*this, db_, after, settings_written, share, exchanged, splits, report,
                  source.follow_up_later, source.setting_parts, row_failure);
  if (auto off = fin_db::outbox::set_applying(db_, false); !off) {
    return store_failure(error_text(off.error()));
  }
  if (row_failure) return std::unexpected(SyncApplyFailure{std::move(*row_failure), true});
  if (auto queued = queue_after(db_, after, weighed); !queued) {
    return store_failure(std::move(queued).error());
  }
  if (auto finished = batch.finish(report); !finished) return store_failure(finished.error());
  if (auto saved = save_sync_clock(*clock); !saved) return store_failure(saved.error());
  return report;
}

std::expected<void, std::string> App::make_waiting_lines(std::uint64_t now, SyncRunReport& report) {
  APP_ASSIGN_OR_RETURN(const auto held, fin_db::settings::get(db_, kWaitingAmounts));
  // The rows kept that could not be made yet (a line waiting for its account, say) are tried
  // again at every pass too, not only with a partner's file: what they wait for may have come
  // about here. A batch of no changes tries them.
  bool rows_wait = false;
  for (std::size_t i = 0; i < kRowTables.size() && !rows_wait; ++i) {
    APP_ASSIGN_OR_RETURN(const auto waiting,
                         fin_db::sync_apply::gids_without_row(db_, kRowTables[i]));
    rows_wait = !waiting.empty();
  }
  if (!held && !rows_wait) return {};
  APP_ASSIGN_OR_RETURN(auto tx, fin_db::Transaction::begin_joinable_write(db_));
  APP_ASSIGN_OR_RETURN(auto ops, read_waiting_amounts(db_));
  // Weighed again as a batch of their own: those that still find no room are held again, those
  // that a later change or a delete outweighs are let go.
  APP_TRY(fin_db::settings::delete_key(db_, kWaitingAmounts));
  if (ops.empty() && !rows_wait) {
    APP_TRY(tx.commit());
    return {};
  }
  auto applied = apply_batch_steps(ops, now, BatchSource{});
  if (!applied) {
    if (!applied.error().row_refused) return std::unexpected(std::move(applied).error().text);
    // Nothing of it stays; the changes wait as they were.
    report.problems.push_back(
        held
            ? fmt::format(
                  "The partner lines waiting for room in their account's balance weren't made: {}.",
                  applied.error().text)
            : fmt::format("The partner lines waiting for their account weren't made: {}.",
                          applied.error().text));
    return {};
  }
  APP_TRY(tx.commit());
  // They were counted and named as they came; only what lands now counts again.
  applied->ignored = 0;
  applied->refused.clear();
  report.problems.insert(report.problems.end(), applied->notices.begin(), applied->notices.end());
  applied->notices.clear();
  report.merge.add(*applied);
  if (touches_rule_settings(applied->settings_changed)) rebuild_rules();
  return {};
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

std::expected<void, std::string> App::settle_taken_over(std::uint64_t now) {
  if (sync::as_earlier_version()) return {};
  APP_ASSIGN_OR_RETURN(const auto due,
                       db_.query_list("SELECT what FROM sync_once_due ORDER BY what", {},
                                      [](const fin_db::Row& r) { return r.text(0); }));
  if (due.empty()) return {};
  APP_ASSIGN_OR_RETURN(auto tx, fin_db::Transaction::begin_joinable_write(db_));
  APP_ASSIGN_OR_RETURN(auto clock, load_sync_clock());
  APP_ASSIGN_OR_RETURN(const auto own, device_id());
  // Written as a partner's batch writes: what goes out is queued by the steps themselves.
  APP_TRY(fin_db::outbox::set_applying(db_, true));
  bool changed = false;
  const auto settled = [&]() -> std::expected<void, std::string> {
    SyncApplyReport report;
    for (const auto& what : due) {
      if (what == "line twins") {
        APP_ASSIGN_OR_RETURN(const auto made,
                             sync::merge_every_line_twin(*this, own, clock, now, report));
        changed |= made > 0;
      } else if (what == "partner marks") {
        APP_ASSIGN_OR_RETURN(const bool masked, mask_marks_taken_earlier());
        changed |= masked;
      }
    }
    if (changed) APP_TRY(rematch_refunds_and_transfers(TradeAccounts::Kept));
    return {};
  }();
  (void)fin_db::history::set_actor(db_, std::nullopt);
  if (!settled) {
    (void)fin_db::outbox::set_applying(db_, false);
    return std::unexpected(settled.error());
  }
  APP_TRY(fin_db::outbox::set_applying(db_, false));
  APP_TRY(db_.execute("DELETE FROM sync_once_due", {}));
  if (changed) {
    APP_TRY(save_sync_clock(clock));
  }
  APP_TRY(tx.commit());
  return {};
}

}  // namespace fin_app
