#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/sync/sync_privacy.h"
#include "fin_app/sync/sync_setting_share.h"
#include "fin_db/ledger.h"
#include "fin_db/settings.h"
#include "fin_json/record.h"

namespace fin_app {

std::expected<std::vector<std::string>, std::string> App::closed_months() const {
  auto stored = fin_db::settings::get(db_, "closed_months");
  if (!stored) return std::unexpected(fin_db::db_error_text(stored.error()));
  if (!stored->has_value()) return std::vector<std::string>();
  auto months = fin_json::json_from_text<std::vector<std::string>>(**stored);
  if (!months) return std::unexpected(fin_json::json_error_text(months.error()));
  return std::move(*months);
}

std::expected<bool, std::string> App::is_month_closed(fin_core::Day day) const {
  auto months = closed_months();
  if (!months) return std::unexpected(months.error());
  const std::string key = fin_core::format_month(fin_core::Month{day.year(), day.month()});
  return std::find(months->begin(), months->end(), key) != months->end();
}

namespace {

// Whether the month of the day is one that only a partner closed, by the list noted as the
// partner's closings arrive. A list that can't be read counts as none.
std::expected<bool, std::string> closed_by_partner_alone(const fin_db::DbConnection& db,
                                                         fin_core::Day day) {
  APP_ASSIGN_OR_RETURN(const auto noted, fin_db::settings::get(db, sync::kPartnersClosedMonths));
  if (!noted) return false;
  const auto partners = fin_json::json_from_text<std::vector<std::string>>(*noted);
  const std::string key = fin_core::format_month(fin_core::Month{day.year(), day.month()});
  return partners && std::find(partners->begin(), partners->end(), key) != partners->end();
}

std::string closed_text(fin_core::Day day, bool by_partner) {
  // English month names whatever the user's locale.
  const auto month = fin_core::month_name(static_cast<unsigned>(day.month()));
  const int year = static_cast<int>(day.year());
  // Nobody closed it on this computer: the refusal says who did.
  if (by_partner) {
    return fmt::format(
        "{} {:04} was closed by your partner. Reopen it on the Close page to change it.", month,
        year);
  }
  return fmt::format("{} {:04} is closed. Reopen it on the Close page to change it.", month, year);
}

}  // namespace

std::expected<bool, std::string> App::is_month_closed(fin_core::Day day,
                                                      std::int64_t account_id) const {
  APP_ASSIGN_OR_RETURN(const bool closed, is_month_closed(day));
  if (!closed) return false;
  // A month closed by the partner alone: the partner's close reaches only what the partner sees
  // in full. A list that can't be read counts as none, so every closed month locks all.
  APP_ASSIGN_OR_RETURN(const bool partners, closed_by_partner_alone(db_, day));
  if (!partners) return true;
  return account_visibility_lookup(db_, account_id);
}

std::expected<void, std::string> App::ensure_month_open(fin_core::Day day) const {
  auto closed = is_month_closed(day);
  if (!closed) return std::unexpected(closed.error());
  if (!*closed) return {};
  APP_ASSIGN_OR_RETURN(const bool partners, closed_by_partner_alone(db_, day));
  return std::unexpected(closed_text(day, partners));
}

std::expected<void, std::string> App::ensure_month_open(fin_core::Day day,
                                                        std::int64_t account_id) const {
  APP_ASSIGN_OR_RETURN(const bool closed, is_month_closed(day, account_id));
  if (!closed) return {};
  APP_ASSIGN_OR_RETURN(const bool partners, closed_by_partner_alone(db_, day));
  return std::unexpected(closed_text(day, partners));
}

std::expected<void, std::string> App::ensure_txn_month_open(std::int64_t txn_id) const {
  auto txn = fin_db::ledger::txn_by_id(db_, txn_id);
  if (!txn) return std::unexpected(std::string("No such transaction."));
  return ensure_month_open(txn->day, txn->account_id);
}

}  // namespace fin_app
