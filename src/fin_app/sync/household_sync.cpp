#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_db/settings.h"

namespace fin_app {

std::expected<void, std::string> App::leave_household() {
  APP_ASSIGN_OR_RETURN(const auto state, fin_db::settings::get(db_, "sync.household"));
  if (!state) return {};
  // This build cannot take the device out of a shared household, and wiping the books while
  // the device still takes part would let the others' copies fill them again.
  return std::unexpected(
      std::string("This device is still in a shared household, which this version can't leave."));
}

}  // namespace fin_app
