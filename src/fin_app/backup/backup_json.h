#pragma once

// The JSON form of the restore's report: every key always written, in the report's order.
// Include this only where it is written.

#include "fin_app/backup/backup.h"
#include "fin_json/record.h"

namespace fin_app {

inline auto json_record(fin_json::Tag<RestoreReport>) {
  using namespace fin_json::fields;
  return fin_json::record<RestoreReport>(
      "RestoreReport", required("accounts", &RestoreReport::accounts),
      required("added", &RestoreReport::added),
      required("skippedDuplicates", &RestoreReport::skipped_duplicates),
      required("skippedClosed", &RestoreReport::skipped_closed),
      required("settingsRestored", &RestoreReport::settings_restored),
      required("documentsRestored", &RestoreReport::documents_restored),
      required("unmatchedPeople", &RestoreReport::unmatched_people),
      optional("refused", &RestoreReport::refused).skip_if_empty());
}

}  // namespace fin_app
