// Settling the conflicts that household sync recorded between the two partners' changes.

#include "fin_app/sync/sync_conflicts.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/sync/sync_setting_share.h"
#include "fin_db/gids.h"
#include "fin_db/settings.h"
#include "fin_db/sync_apply.h"
#include "fin_json/writer.h"

namespace fin_app {
namespace {

// A shared setting's lost value. Only the field that stands for the whole setting text can be
// written back: the value of any other field is one key or item of the setting, and storing it
// as the whole text would wipe the rest. The write is a local edit, so it reaches the partner.
// The lost text is in the form that travels: what stays here is put back into it.
std::expected<void, std::string> write_lost_setting(App& app,
                                                    const fin_db::sync_apply::SyncConflict& c) {
  if (!c.field.empty()) {
    return std::unexpected(std::string("That part of a setting can't be written back yet."));
  }
  std::optional<std::string> text;
  if (!c.lost.is_null()) {
    text = c.lost.is_string() ? c.lost.as_string() : fin_json::json_value_to_string(c.lost);
  }
  const auto& db = std::as_const(app).db();
  if (sync::SettingShare::weighs(c.gid)) {
    APP_ASSIGN_OR_RETURN(const auto local, fin_db::settings::get(db, c.gid));
    APP_ASSIGN_OR_RETURN(const auto exchanged,
                         fin_db::sync_apply::field_values(db, "setting", c.gid));
    sync::SettingShare share(app);
    APP_ASSIGN_OR_RETURN(
        const auto split,
        share.split(c.gid, local ? std::optional<std::string_view>(*local) : std::nullopt,
                    exchanged));
    APP_ASSIGN_OR_RETURN(text, share.join(c.gid, std::move(text), split));
  }
  APP_TRY(fin_db::sync_apply::apply_setting(db, c.gid, text));
  return {};
}

}  // namespace

std::expected<std::vector<fin_db::sync_apply::SyncConflict>, std::string> App::household_conflicts()
    const {
  APP_ASSIGN_OR_RETURN(auto conflicts, fin_db::sync_apply::open_conflicts(db_));
  return conflicts;
}

std::expected<void, std::string> App::settle_household_conflict(std::int64_t id, bool use_lost) {
  APP_ASSIGN_OR_RETURN(const auto conflicts, household_conflicts());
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
