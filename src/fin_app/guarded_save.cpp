/*
 * Replaces a setting in one transaction: it reads the old text, sets it aside if the feature's
 * reader refuses it, then writes the new one. Any early return comes before the commit, so neither
 * write stays.
 */
#include "fin_app/guarded_save.h"

#include <fmt/format.h>

#include "fin_app/app_try.h"
#include "fin_db/connection.h"
#include "fin_db/settings.h"
#include "fin_log/log.h"

namespace fin_app {

std::string unreadable_key(std::string_view key) {
  return fmt::format("{}.unreadable", key);
}

std::expected<void, std::string> save_guarded_setting(const fin_db::DbConnection& db,
                                                      std::string_view key, std::string_view text,
                                                      SettingReadable readable) {
  APP_ASSIGN_OR_RETURN(auto transaction, fin_db::Transaction::begin(db));
  APP_ASSIGN_OR_RETURN(auto stored, fin_db::settings::get(db, key));
  const bool keep = stored.has_value() && !readable(*stored);
  if (keep) APP_TRY(fin_db::settings::set(db, unreadable_key(key), *stored));
  APP_TRY(fin_db::settings::set(db, key, text));
  APP_TRY(transaction.commit());
  // Logged after the commit, so the warning never speaks of a copy that was rolled back.
  if (keep) {
    fin_log::warn("fin_app",
                  fmt::format("the stored {} could not be read; its text is kept under {}", key,
                              unreadable_key(key)));
  }
  return {};
}

}  // namespace fin_app
