// Settling the conflicts that household sync recorded between the two partners' changes.

#include "fin_app/sync/sync_conflicts.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/sync/sync_setting_parts.h"
#include "fin_app/sync/sync_setting_share.h"
#include "fin_core/money.h"
#include "fin_db/connection.h"
#include "fin_db/gids.h"
#include "fin_db/settings.h"
#include "fin_db/sync_apply.h"
#include "fin_json/writer.h"

namespace fin_app {

namespace sync {
namespace {

// The name of an account or document here, else the name kept of it.
std::expected<std::optional<std::string>, std::string> name_of(const fin_db::DbConnection& db,
                                                               std::string_view table,
                                                               std::string_view gid) {
  // The table is one of the two names below, never the caller's text.
  const std::string_view sql = table == "account" ? "SELECT name FROM account WHERE gid = ?1"
                                                  : "SELECT name FROM document WHERE gid = ?1";
  APP_ASSIGN_OR_RETURN(
      auto here, db.query_optional(sql, {gid}, [](const fin_db::Row& r) { return r.text(0); }));
  if (here) return here;
  APP_ASSIGN_OR_RETURN(const auto kept, fin_db::sync_apply::field_values(db, table, gid));
  const auto name = kept.find("name");
  if (name == kept.end()) return std::optional<std::string>();
  return fin_db::json_as_text(name->second);
}

std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    if (!text.empty()) text += ", ";
    text += part;
  }
  return text;
}

}  // namespace

std::expected<std::string, std::string> row_label(const fin_db::DbConnection& db,
                                                  std::string_view table, std::string_view gid,
                                                  const fin_db::FieldValues& also) {
  if (table == "setting") return std::string(gid);
  if (table == "account" || table == "document") {
    APP_ASSIGN_OR_RETURN(auto name, name_of(db, table, gid));
    if (!name) {
      if (const auto given = also.find("name"); given != also.end()) {
        name = fin_db::json_as_text(given->second);
      }
    }
    return name && !name->empty() ? std::move(*name) : std::string(gid);
  }
  if (table != "txn") return std::string(gid);
  APP_ASSIGN_OR_RETURN(
      const auto here,
      db.query_optional("SELECT t.day, a.name, CAST(t.cents AS INTEGER), t.payee, t.private "
                        "FROM txn t JOIN account a ON a.id = t.account_id WHERE t.gid = ?1",
                        {gid}, [](const fin_db::Row& r) {
                          return joined({r.text(0), r.text(1),
                                         fin_core::money::format_cents(r.int64(2)),
                                         r.flag(4) ? std::string("Private") : r.text(3)});
                        }));
  if (here) return *here;
  // A line not in the books here: what was kept of it, with what the caller adds.
  APP_ASSIGN_OR_RETURN(auto kept, fin_db::sync_apply::field_values(db, "txn", gid));
  for (const auto& [field, value] : also) kept.insert_or_assign(field, value);
  const auto text_of = [&](std::string_view field) {
    const auto found = kept.find(field);
    return found == kept.end() ? std::string()
                               : fin_db::json_as_text(found->second).value_or(std::string());
  };
  std::string account;
  if (const auto account_gid = text_of("account"); !account_gid.empty()) {
    APP_ASSIGN_OR_RETURN(const auto name, name_of(db, "account", account_gid));
    account = name.value_or(std::string());
  }
  std::string amount;
  if (const auto cents = kept.find("cents"); cents != kept.end()) {
    if (const auto whole = fin_db::json_as_i64(cents->second)) {
      amount = fin_core::money::format_cents(*whole);
    }
  }
  const bool hidden = [&] {
    const auto mark = kept.find("private");
    return mark != kept.end() && fin_db::json_as_i64(mark->second).value_or(0) != 0;
  }();
  auto label =
      joined({text_of("day"), account, amount, hidden ? std::string("Private") : text_of("payee")});
  return label.empty() ? std::string(gid) : label;
}

}  // namespace sync

namespace {

// A shared setting's lost value, written back as a local edit so that it reaches the partner:
// a part of the setting (or a field of the form an earlier version sends) goes into what of
// the local text travels, the whole text replaces it; what stays here is put back.
std::expected<void, std::string> write_lost_setting(App& app,
                                                    const fin_db::sync_apply::SyncConflict& c) {
  sync::SettingShare share(app);
  return sync::write_lost_part(std::as_const(app).db(), share, c.gid, c.field, c.lost);
}

}  // namespace

std::expected<std::vector<fin_db::sync_apply::SyncConflict>, std::string> App::household_conflicts()
    const {
  APP_ASSIGN_OR_RETURN(auto conflicts, fin_db::sync_apply::open_conflicts(db_));
  for (auto& conflict : conflicts) {
    if (conflict.table == "setting") {
      // Named for a person: the setting and its part, with no separator showing.
      APP_ASSIGN_OR_RETURN(
          conflict.label, sync::setting_part_label(db_, conflict.gid, conflict.field, conflict.kept,
                                                   conflict.lost));
      conflict.field = sync::readable_part_name(conflict.field);
      continue;
    }
    APP_ASSIGN_OR_RETURN(conflict.label, sync::row_label(db_, conflict.table, conflict.gid));
  }
  return conflicts;
}

std::expected<void, std::string> App::settle_household_conflict(std::int64_t id, bool use_lost) {
  // As recorded: the field as the conflict list shows it is named for a person.
  APP_ASSIGN_OR_RETURN(const auto conflicts, fin_db::sync_apply::open_conflicts(db_));
  const auto found =
      std::find_if(conflicts.begin(), conflicts.end(), [&](const auto& c) { return c.id == id; });
  if (found == conflicts.end()) {
    return std::unexpected(std::string("That conflict is already settled."));
  }
  if (use_lost) {
    if (found->table == "setting") {
      // The setting key is the conflict's gid.
      if (auto written = write_lost_setting(*this, *found); !written) return written;
    } else {
      APP_ASSIGN_OR_RETURN(const auto row, fin_db::row_of_gid(db_, found->table, found->gid));
      // A row deleted since keeps nothing to write into; the conflict is settled all the same.
      if (row) {
        APP_TRY(
            fin_db::sync_apply::apply_field(db_, found->table, *row, found->field, found->lost));
      }
    }
  }
  APP_TRY(fin_db::sync_apply::settle_conflict(db_, id));
  return {};
}

}  // namespace fin_app
