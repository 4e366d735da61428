// Deleting lines to "Recently deleted" and restoring them: the checks before anything moves, the
// netted partners freed, the 30 days the trash keeps, and the author of a restore.

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/books/business.h"
#include "fin_app/lookups.h"
#include "fin_app/sync/sync_privacy.h"
#include "fin_core/days.h"
#include "fin_db/dupes.h"
#include "fin_db/history.h"
#include "fin_db/ledger.h"
#include "fin_db/trash.h"

namespace fin_app {
namespace {

using fin_db::ledger::Txn;

// 2,592,000 seconds.
constexpr std::int64_t kTrashKeepDays = 30;

bool opposite(fin_core::Cents a, fin_core::Cents b) {
  return static_cast<__int128>(a) + static_cast<__int128>(b) == 0;
}

std::int64_t day_distance(fin_core::Day a, fin_core::Day b) {
  const std::int64_t days = fin_core::days_between(a, b);
  return days < 0 ? -days : days;
}

// The netted line that was paired with `line`: netted, not being deleted, not chosen already,
// in the same account, of the opposite amount and the same party; the nearest in days, then the
// smaller id.
const Txn* partner_of(const Txn& line, const std::vector<Txn>& lines,
                      const std::unordered_set<std::int64_t>& netted,
                      const std::unordered_set<std::int64_t>& deleting,
                      const std::unordered_set<std::int64_t>& chosen) {
  const Txn* best = nullptr;
  for (const auto& other : lines) {
    if (!netted.contains(other.id) || deleting.contains(other.id) || chosen.contains(other.id)) {
      continue;
    }
    if (other.account_id != line.account_id || !opposite(other.cents, line.cents)) continue;
    if (!fin_db::dupes::payees_match(line.payee, other.payee)) continue;
    if (best == nullptr) {
      best = &other;
      continue;
    }
    const auto distance = day_distance(line.day, other.day);
    const auto best_distance = day_distance(line.day, best->day);
    if (distance < best_distance || (distance == best_distance && other.id < best->id)) {
      best = &other;
    }
  }
  return best;
}

}  // namespace

std::expected<std::int64_t, std::string> App::delete_transactions(
    const std::vector<std::int64_t>& ids) {
  std::vector<Txn> listed;
  listed.reserve(ids.size());
  std::unordered_set<std::int64_t> deleting;
  for (const std::int64_t id : ids) {
    APP_ASSIGN_OR_RETURN(auto line, fin_db::ledger::txn_by_id(db_, id));
    APP_TRY(ensure_month_open(line.day, line.account_id));
    // A line listed twice is deleted once and frees one partner.
    if (deleting.insert(id).second) listed.push_back(std::move(line));
  }

  APP_ASSIGN_OR_RETURN(const auto netted_list, fin_db::ledger::netted_ids(db_));
  std::unordered_set<std::int64_t> netted;
  extend_id_set(netted, netted_list);
  std::vector<std::int64_t> partners;
  if (std::any_of(listed.begin(), listed.end(),
                  [&](const Txn& line) { return netted.contains(line.id); })) {
    APP_ASSIGN_OR_RETURN(
        const auto lines,
        fin_db::ledger::txns_between(db_, business::far_past_date(), business::far_last_date()));
    std::unordered_set<std::int64_t> chosen;
    for (const auto& line : listed) {
      if (!netted.contains(line.id)) continue;
      if (const Txn* partner = partner_of(line, lines, netted, deleting, chosen)) {
        chosen.insert(partner->id);
        partners.push_back(partner->id);
      }
    }
  }

  std::vector<std::int64_t> unique_ids;
  unique_ids.reserve(listed.size());
  for (const auto& line : listed) unique_ids.push_back(line.id);
  APP_ASSIGN_OR_RETURN(const auto moved,
                       fin_db::delete_txn_to_trash(db_, unique_ids, fin_core::format_day(today())));
  if (!partners.empty()) {
    APP_TRY(fin_db::ledger::set_netted(db_, partners, false));
    APP_TRY(classify_refunds());
  }
  APP_TRY(purge_trash());
  return moved;
}

std::expected<std::vector<fin_db::trash::DeletedTxn>, std::string> App::recently_deleted() {
  APP_TRY(purge_trash());
  APP_ASSIGN_OR_RETURN(auto entries, fin_db::trash::list(db_));
  return entries;
}

std::expected<void, std::string> App::restore_transaction(std::int64_t id) {
  // Put back into an account the partner shares as its balance only, the line would be one
  // typed there, which the partner's computer refuses.
  auto account = fin_db::trash::restore_account(db_, id);
  if (!account) return std::unexpected(fin_db::db_error_text(account.error()));
  if (*account) APP_TRY(sync_privacy::refuse_partners_balance_only(*this, **account));
  std::expected<void, fin_db::DbError> restored;
  {
    fin_db::history::ActorScope as_restore(db_, "restore");
    restored = fin_db::trash::restore(db_, id);
  }
  if (!restored) {
    // The trash's own sentences reach the user without the store's prefix.
    const auto& error = restored.error();
    if (error.kind == fin_db::DbError::Kind::Sqlite) return std::unexpected(error.text());
    return std::unexpected(error.message);
  }
  APP_TRY(fin_db::ledger::set_netted(db_, {id}, false));
  APP_TRY(fin_db::ledger::set_refund(db_, {id}, false));
  APP_TRY(classify_refunds());
  return {};
}

std::expected<void, std::string> App::purge_trash() {
  const auto cut_off = fin_core::add_days(today(), -kTrashKeepDays);
  APP_TRY(fin_db::trash::purge_before(db_, fin_core::format_day(cut_off)));
  APP_TRY(fin_db::history::prune(db_));
  return {};
}

}  // namespace fin_app
