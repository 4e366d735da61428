#pragma once

// The JSON forms of a sync pass's reports, as the command replies them. Include this only where
// they are written.

#include "fin_app/sync/sync_reports.h"
#include "fin_json/record.h"

namespace fin_app {

inline auto json_record(fin_json::Tag<SyncApplyReport>) {
  using namespace fin_json::fields;
  return fin_json::record<SyncApplyReport>(
      "SyncApplyReport", required("applied", &SyncApplyReport::applied),
      required("ignored", &SyncApplyReport::ignored),
      required("conflicts", &SyncApplyReport::conflicts),
      required("too_new", &SyncApplyReport::too_new),
      required("waiting", &SyncApplyReport::waiting),
      required("settings_changed", &SyncApplyReport::settings_changed));
}

inline auto json_record(fin_json::Tag<SyncRunReport>) {
  using namespace fin_json::fields;
  return fin_json::record<SyncRunReport>("SyncRunReport", required("sent", &SyncRunReport::sent),
                                         required("files_read", &SyncRunReport::files_read),
                                         required("merge", &SyncRunReport::merge),
                                         required("problems", &SyncRunReport::problems));
}

}  // namespace fin_app
