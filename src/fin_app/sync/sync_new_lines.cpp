#include "fin_app/sync/sync_new_lines.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/sync/sync_batch.h"
#include "fin_app/sync/sync_change_check.h"
#include "fin_app/sync/sync_ground.h"
#include "fin_app/sync/sync_kept.h"
#include "fin_app/sync/sync_line_twins.h"
#include "fin_app/sync/sync_marks.h"
#include "fin_app/sync/sync_reports.h"
#include "fin_app/sync/sync_setting_share.h"
#include "fin_app/sync/sync_settings.h"
#include "fin_app/sync/sync_write_rows.h"
#include "fin_core/days.h"
#include "fin_db/connection.h"
#include "fin_db/gids.h"
#include "fin_db/sync_apply.h"
#include "fin_db/synced.h"
#include "fin_sync/setting_parts.h"

namespace fin_app::take_in {

bool new_lines_at_once = true;

std::expected<bool, std::string> NewLines::take(const std::string& gid, const KeptRow& kept,
                                                AfterRows& after, const LineMark* mark) {
  const auto& db = app_.db();
  if (!kept_alive(kept)) return false;
  // A line not here then can have come only by its own row's write, which this is (a restore
  // from the trash puts back one line, its own).
  if (mark == nullptr || mark->here) {
    APP_ASSIGN_OR_RETURN(const auto row, fin_db::row_of_gid(db, "txn", gid));
    if (row) return false;
  }
  // A line deleted here that comes back is named to its deleter.
  const auto tomb = sync::parse_hlc_text(kept.tomb);
  if (tomb && tomb->dev == own_id_) return false;
  auto values = values_of(kept);
  const auto account = values.find("account");
  const auto account_gid =
      account == values.end() ? std::nullopt : fin_db::json_as_text(account->second);
  if (!account_gid) return false;
  // The lines of a batch lie in a few accounts, and no row written after the accounts makes
  // or removes one.
  std::optional<std::int64_t> account_id;
  if (const auto known = accounts_.find(*account_gid); known != accounts_.end()) {
    account_id = known->second;
  } else {
    APP_ASSIGN_OR_RETURN(account_id, fin_db::row_of_gid(db, "account", *account_gid));
    if (account_id) accounts_.emplace(*account_gid, *account_id);
  }
  if (!account_id) return false;
  APP_ASSIGN_OR_RETURN(const auto unshared, unshared_account_of(db, *account_id, after));
  if (unshared) return false;
  APP_ASSIGN_OR_RETURN(const bool balance_only, partners_balance_only_of(app_, *account_id, after));
  if (balance_only) return false;
  APP_ASSIGN_OR_RETURN(const bool trashed, fin_db::sync_apply::private_line_in_trash(db, gid));
  if (trashed) return false;
  APP_ASSIGN_OR_RETURN(const auto sent_masked, sent_masked_entry(db, own_id_, gid, kept));
  if (sent_masked) return false;
  // One of this computer's own deleted here may come back from its trash (restore_own_line).
  if (!trash_empty_) {
    APP_ASSIGN_OR_RETURN(trash_empty_,
                         db.query_row("SELECT NOT EXISTS (SELECT 1 FROM txn_trash)", {},
                                      [](const fin_db::Row& r) { return r.flag(0); }));
  }
  if (!*trash_empty_) {
    APP_ASSIGN_OR_RETURN(const auto own_trashed, own_trash_entry(db, gid));
    if (own_trashed) return false;
  }
  APP_ASSIGN_OR_RETURN(auto line, fin_db::sync_apply::check_remote_line(db, gid, values));
  if (!line) return false;
  lines_.push_back(std::move(*line));
  waiting_.push_back(
      Waiting{std::move(values), tomb.has_value(), kept_mark_is_partners(kept, own_id_)});
  return true;
}

std::expected<void, std::string> NewLines::make(SyncApplyReport& report, AfterRows& after) {
  if (lines_.empty()) return {};
  const auto& db = app_.db();
  APP_ASSIGN_OR_RETURN(const auto ids, fin_db::sync_apply::make_remote_lines(db, lines_));
  after.sharing_moved = true;
  // A category here already is given to all the lines at once, before any other field is
  // written (it is a line's first field in their order, and nothing written of one line
  // changes another's): one by one, each update runs the store's triggers for that line alone.
  // A category not here yet is made as the line's fields are written, in their order.
  filed_.clear();
  filed_at_.assign(lines_.size(), false);
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const auto category = waiting_[i].values.find("category");
    if (category == waiting_[i].values.end()) continue;
    APP_ASSIGN_OR_RETURN(const auto id,
                         fin_db::sync_apply::made_line_category(db, category->second));
    if (!id) continue;
    filed_.emplace_back(ids[i], *id);
    filed_at_[i] = true;
  }
  APP_TRY(fin_db::sync_apply::file_made_lines(db, filed_));
  const bool any_closed = !closed_here_of(app_, after).empty();
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const std::string& gid = lines_[i].gid;
    const fin_db::FieldValues& values = waiting_[i].values;
    // As for any line write_row makes from the values: the sharing of the partner's account is
    // not this computer's, and what the line was made with is not written again.
    std::vector<std::string_view> written;
    for (const auto& [field, value] : values) {
      if (field == "visibility" || fin_db::sync_apply::made_with_field("txn", field, value) ||
          (filed_at_[i] && field == "category")) {
        continue;
      }
      written.push_back(field);
    }
    APP_TRY(write_fields(app_, "txn", gid, ids[i], values, in_write_order(std::move(written)),
                         false, nullptr, report));
    APP_TRY(note_made_line_mark(db, gid, waiting_[i].partners_mark));
    if (waiting_[i].resend) after.resend.push_back({"txn", ids[i]});
    if (any_closed) note_closed_add(app_, ids[i], fin_core::format_day(lines_[i].day), after);
    after.made_line(gid);
  }
  lines_.clear();
  waiting_.clear();
  return {};
}

std::expected<std::optional<int>, std::string> admitted(
    const fin_db::DbConnection& db, const Op& op, std::uint64_t now, fin_sync::Clock& clock,
    ExchangedBefore& exchanged, BatchKept& batch, SyncApplyReport& report, bool parts) {
  if (op.schema > 1) {
    ++report.too_new;
    return std::nullopt;
  }
  const auto order = table_order(op.table);
  if (!order) {
    ++report.ignored;
    return std::nullopt;
  }
  clock.observe(op.at, now);
  // From a batch that sends its settings in parts, the parts decide: its fields of the earlier
  // form are this computer's partner's own numbering, only counted. A batch without them has
  // none of the parts.
  const bool part =
      op.table == "setting" && fin_sync::setting_parts::key_of_parts(op.gid).has_value();
  if (op.table == "setting" && (op.kind == OpKind::delete_ || part != parts ||
                                (!part && sync::shared_setting_rule(op.gid) == nullptr))) {
    ++report.ignored;
    return std::nullopt;
  }
  // Refused alone: nothing of it is kept, and the rest of the batch lands as if it weren't there.
  if (auto refused = sync::change_refusal(op)) {
    ++report.ignored;
    batch.note_refused(std::move(*refused), {}, report);
    return std::nullopt;
  }
  if (op.table == "setting" && (part || sync::SettingShare::weighs(op.gid)) &&
      !exchanged.contains(op.gid)) {
    auto fields = fin_db::sync_apply::field_values(db, "setting", op.gid);
    if (!fields) return std::unexpected(error_text(fields.error()));
    exchanged.emplace(op.gid, std::move(*fields));
  }
  return order;
}

std::expected<void, std::string> merge_twins_of_made_lines(App& app, std::string_view own_id,
                                                           fin_sync::Clock& clock,
                                                           std::uint64_t now, AfterRows& after,
                                                           SyncApplyReport& report) {
  if (after.many_made) return sync::note_line_twins_due(app.db());
  std::vector<std::string> settled;
  APP_TRY(sync::merge_line_twins(app, own_id, clock, now, after.made_lines, after.waiting[1],
                                 report, settled));
  if (settled.empty()) return {};
  const std::set<std::string, std::less<>> done(settled.begin(), settled.end());
  std::erase_if(after.waiting[1], [&](const std::string& gid) { return done.contains(gid); });
  after.gone[1].insert(after.gone[1].end(), settled.begin(), settled.end());
  return {};
}

}  // namespace fin_app::take_in

namespace fin_app::testing {

void set_new_lines_at_once(bool at_once) {
  take_in::new_lines_at_once = at_once;
}

}  // namespace fin_app::testing
