/*
 * Erases the user's data after two checks that change nothing, the typed word and no linked banks;
 * the database is cleared first, then what App holds in memory.
 */
#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/bank/bank_items.h"
#include "fin_core/text.h"
#include "fin_db/settings.h"
#include "fin_db/sync_apply.h"
#include "fin_ledger/rules.h"

namespace fin_app {

std::expected<void, std::string> App::erase_all_data(std::string_view confirm) {
  constexpr std::string_view kWord = "DELETE";
  // Surrounding space is forgiven but case is not: " DELETE " passes, "delete" is refused.
  if (fin_core::text::trim(confirm) != kWord) {
    return std::unexpected(fmt::format("Type {} to confirm.", kWord));
  }
  APP_ASSIGN_OR_RETURN(const auto items, bank_items());
  if (!items.empty()) {
    return std::unexpected(std::string(
        "Unlink your banks on the Banks page first, so their sign-ins are removed too. Then "
        "erase."));
  }
  APP_TRY(leave_household());
  // Nothing of the household stays for coming back either.
  APP_TRY(fin_db::sync_apply::reset_sync(db_));
  APP_TRY(fin_db::settings::wipe_user_data(db_, {"terms_accepted"}));
  // The wipe is handed only the database, so a running App would otherwise keep the old rules and
  // library folder.
  rules_ = fin_ledger::rules::default_rules();
  library_folder_ = default_library_folder_;
  apply_ai_routing();
  return {};
}

}  // namespace fin_app
