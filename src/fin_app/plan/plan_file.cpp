#include "fin_app/plan/plan_file.h"

#include <utility>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/household/holdings.h"
#include "fin_db/connection.h"

namespace fin_app {

std::expected<std::string, std::string> App::export_plan_file() const {
  // The base household: a saved plan's own changes stay with the plan.
  PlanFile file;
  file.format = std::string(kPlanFileFormat);
  file.version = kPlanFileVersion;
  APP_ASSIGN_OR_RETURN(file.household, load_household());
  APP_ASSIGN_OR_RETURN(file.holdings, holdings());
  return fin_json::json_to_pretty_text(file);
}

std::expected<PlanFileImport, std::string> App::import_plan_file(std::string_view text) {
  // Every check comes before the first write.
  auto file = fin_json::json_from_text<PlanFile>(text);
  if (!file || file->format != kPlanFileFormat) {
    return std::unexpected(std::string("That isn't a Vantry plan file."));
  }
  if (file->version > kPlanFileVersion) {
    return std::unexpected(
        std::string("That plan file is from a newer Vantry. Update the app to open it."));
  }
  APP_TRY(Household::validate(file->household, today()));
  APP_TRY(check_holdings(file->holdings));

  // The household and the holdings are replaced together or not at all: a holdings write that
  // fails must not leave the file's household over the old holdings.
  const auto written = [&]() -> std::expected<void, std::string> {
    APP_ASSIGN_OR_RETURN(auto transaction, fin_db::Transaction::begin_joinable_write(db_));
    APP_TRY(write_household(file->household));
    // A file without holdings keeps the ones already saved.
    if (!file->holdings.empty()) APP_TRY(save_holdings(file->holdings));
    APP_TRY(transaction.commit());
    return {};
  }();
  if (!written) {
    // The household write refreshed the caches from what the rollback has since undone.
    refresh_caches();
    return std::unexpected(written.error());
  }
  return PlanFileImport{file->household.people.size(), file->holdings.size()};
}

}  // namespace fin_app
