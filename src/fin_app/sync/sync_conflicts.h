#pragma once

// The JSON form of a household-sync conflict, as the conflict list replies it: kept and lost are
// passed through as the JSON values they are. Include this only where it is written or read.

#include "fin_db/sync_apply.h"
#include "fin_json/record.h"

namespace fin_db::sync_apply {

inline auto json_record(fin_json::Tag<SyncConflict>) {
  using namespace fin_json::fields;
  return fin_json::record<SyncConflict>(
      "SyncConflict", required("id", &SyncConflict::id), required("table", &SyncConflict::table),
      required("gid", &SyncConflict::gid), required("field", &SyncConflict::field),
      required("kept", &SyncConflict::kept), required("lost", &SyncConflict::lost));
}

}  // namespace fin_db::sync_apply
