#pragma once

// The JSON form of a household-sync conflict, as the conflict list replies it: kept and lost are
// passed through as the JSON values they are. Include this only where it is written or read, or
// where a row is named for a person.

#include <expected>
#include <string>
#include <string_view>

#include "fin_db/sync_apply.h"
#include "fin_json/record.h"

namespace fin_app::sync {

// A row as this computer shows it, for the words a person reads: a line by its day, account,
// amount and payee ("2026-03-02, Checking, -$42.00, PHARMACY"; "Private" for the payee of a line
// private here), an account or a document by its name, a setting by its key. A row that is not
// in the books here is named by what was kept of it, `also` (a change not kept) over that; the
// gid names one of which nothing else is known.
[[nodiscard]] std::expected<std::string, std::string> row_label(
    const fin_db::DbConnection& db, std::string_view table, std::string_view gid,
    const fin_db::FieldValues& also = {});

}  // namespace fin_app::sync

namespace fin_db::sync_apply {

inline auto json_record(fin_json::Tag<SyncConflict>) {
  using namespace fin_json::fields;
  return fin_json::record<SyncConflict>(
      "SyncConflict", required("id", &SyncConflict::id), required("table", &SyncConflict::table),
      required("gid", &SyncConflict::gid), required("label", &SyncConflict::label),
      required("field", &SyncConflict::field), required("kept", &SyncConflict::kept),
      required("lost", &SyncConflict::lost));
}

}  // namespace fin_db::sync_apply
